// The program's command line: files and folders to list, and the answers to --help and --version.
#pragma once

#include <QString>
#include <QStringList>

struct TCommandLine {
    enum class TAnswer {
        OpenWindow, // no option that ends the program here: open the window with Paths
        Help,       // --help: Text goes to standard output, exit 0
        Version,    // --version: the same
        Mistake,    // an unknown option or a missing value: Text goes to standard error, exit 2
    };
    TAnswer Answer = TAnswer::OpenWindow;
    QString Text;
    // The files and folders given, as absolute native paths in the order given.
    QStringList Paths;
};

// Reads the arguments (the program's own name first). Relative paths are taken from the
// current folder. Qt's own options (-style, -platform, ...) are accepted and left to Qt.
TCommandLine ParseCommandLine(const QStringList &Arguments);

// Prints the text of an answer that ends the program and returns its exit code: 0 for --help
// and --version, 2 for a mistake.
int PrintCommandLineAnswer(const TCommandLine &CommandLine);
