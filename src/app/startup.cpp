// The program's start around the window: the command line's answers, the hand-over of files to
// a copy that already runs, and listening for later copies. main() and the test driver share it.
#include "app/startup.h"

#include <QCoreApplication>

#include "ui/main/mainform.h"

const QString HandOverName = QStringLiteral("KestrovaHandOver");

std::optional<int> StartBeforeWindow(int &argc, char **argv, TCommandLine &CommandLine,
                                     THandOverResult &HandOver)
{
    // A core application of its own, gone before the window's: it reads the arguments as the
    // platform passes them (UTF-16 on Windows) and runs the socket without a display.
    const QCoreApplication Probe(argc, argv);
    CommandLine = ParseCommandLine(QCoreApplication::arguments());
    if (CommandLine.Answer != TCommandLine::TAnswer::OpenWindow)
        return PrintCommandLineAnswer(CommandLine);
    HandOver = THandOverResult::NobodyListens;
    if (!CommandLine.Paths.isEmpty()) {
        HandOver = HandOverToRunningCopy(HandOverName, CommandLine.Paths);
        if (HandOver == THandOverResult::Taken)
            return 0;
    }
    return std::nullopt;
}

std::optional<int> StartWindow(TMainForm &Form, THandOverServer &Server, const TCommandLine &CommandLine,
                               THandOverResult HandOver)
{
    const bool HaveFiles = !CommandLine.Paths.isEmpty();
    // A copy that did not answer in time loses its name to a copy that brings files, so that the
    // next files come here rather than wait on it as well. A name held by someone who is not this
    // user (Untrusted) is never told anything and is taken over where the platform allows.
    if (!Server.Listen(HandOverName, HaveFiles && HandOver == THandOverResult::NoAnswer) && HaveFiles
        && HandOverToRunningCopy(HandOverName, CommandLine.Paths) == THandOverResult::Taken) {
        // Another copy started listening since this one looked (two started at once).
        return 0;
    }
    QObject::connect(&Server, &THandOverServer::PathsReceived, &Form, &TMainForm::OpenPaths);
    Form.show();
    if (HaveFiles)
        Form.OpenPaths(CommandLine.Paths);
    return std::nullopt;
}
