// The program's command line: files and folders to list, and the answers to --help and --version.
#include "app/commandline.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "ui/main/appconstants.h"

namespace {
// The options QApplication takes for itself; they reach Qt through argv and must not count as
// mistakes here.
const char *const QtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                          "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                                          "stylesheet", "display", "geometry", "session"};
// These take no value, so the word after one stays a path: in "-reverse a.webm" the file is still
// listed. Under the list above, the parser would swallow it as the option's value.
const char *const QtOptionsAlone[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Works on the text alone, so the path need not exist: "../a.webm" given in /home/b becomes
// /home/a.webm. Paths are made absolute here because they may be handed to a running copy, whose
// current folder can be another one.
QString absolutePath(const QString &Path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(Path)));
}

// Drops the folder and the last suffix, so "/opt/kestrova.exe" gives "kestrova". An empty argument
// list gives an empty name and falls back to the title in lower case.
QString programName(const QStringList &Arguments)
{
    const QString Name = QFileInfo(Arguments.value(0)).completeBaseName();
    return Name.isEmpty() ? ApplicationTitle.toLower() : Name;
}
} // namespace

TCommandLine ParseCommandLine(const QStringList &Arguments)
{
    QCommandLineParser Parser;
    // Qt's options are written with one dash ("-style fusion"), so "-style" is one word, not -s -t ...
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Parser.setApplicationDescription(
        QStringLiteral("Converts WebM videos to MP4 with FFmpeg. The files and folders given are added to\n"
                       "the list (a folder with the WebM files in it and in its subfolders); nothing is\n"
                       "converted until Convert to MP4 is clicked. When Kestrova already runs, they are\n"
                       "added to its list instead."));
    const QCommandLineOption Help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and ends."));
    const QCommandLineOption Version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and ends."));
    Parser.addOption(Help);
    Parser.addOption(Version);
    // Registered only so that parse() accepts them. StartBeforeWindow parses under a
    // QCoreApplication, which leaves these options among the arguments, and an unregistered one
    // would end the program as a mistake.
    for (const char *Name : QtOptionsWithValue) {
        QCommandLineOption Option(QString::fromLatin1(Name), QString(), QStringLiteral("value"));
        Option.setFlags(QCommandLineOption::HiddenFromHelp);
        Parser.addOption(Option);
    }
    for (const char *Name : QtOptionsAlone) {
        QCommandLineOption Option(QString::fromLatin1(Name));
        Option.setFlags(QCommandLineOption::HiddenFromHelp);
        Parser.addOption(Option);
    }
    Parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("WebM files and folders to add to the list."),
                                 QStringLiteral("[FILE|FOLDER...]"));

    TCommandLine Result;
    const QString Program = programName(Arguments);
    // parse() only reports a mistake, where process() would print it and exit by itself. It is
    // checked first, so "--help --bogus" answers with the mistake, and --help in turn wins over
    // --version.
    if (!Parser.parse(Arguments)) {
        Result.Answer = TCommandLine::TAnswer::Mistake;
        // Both values go in with one arg() call: a "%1" typed in a wrong option is then shown as
        // it is and not replaced.
        Result.Text = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(Program, Parser.errorText());
        return Result;
    }
    if (Parser.isSet(Help)) {
        Result.Answer = TCommandLine::TAnswer::Help;
        // The parser's own text names the program by the path it was started with.
        QString Text = Parser.helpText();
        // Only the first line, the parser's usage line, is replaced. The rest is kept from its
        // line break on, and without a line break nothing is kept.
        const qsizetype LineEnd = Text.indexOf(u'\n');
        Result.Text = QStringLiteral("Usage: %1 [options] [FILE|FOLDER...]").arg(Program)
                      + Text.mid(LineEnd < 0 ? Text.size() : LineEnd);
        return Result;
    }
    if (Parser.isSet(Version)) {
        Result.Answer = TCommandLine::TAnswer::Version;
        Result.Text = ApplicationTitle + u' ' + ApplicationVersion + u'\n';
        return Result;
    }
    for (const QString &Path : Parser.positionalArguments()) {
        // An empty argument would otherwise become the current folder and list everything in it.
        if (!Path.isEmpty())
            Result.Paths.append(absolutePath(Path));
    }
    return Result;
}

int PrintCommandLineAnswer(const TCommandLine &CommandLine)
{
    const QByteArray Text = CommandLine.Text.toLocal8Bit();
    const bool Mistake = CommandLine.Answer == TCommandLine::TAnswer::Mistake;
    std::FILE *Stream = Mistake ? stderr : stdout;
    // Written by length and not as a format string, since the text can hold a "%" from the user's
    // arguments.
    std::fwrite(Text.constData(), 1, std::size_t(Text.size()), Stream);
    std::fflush(Stream);
    return Mistake ? 2 : 0;
}
