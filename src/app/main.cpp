// The program's entry point: the named lock, the command line, the application and its window.
#include <QApplication>

#include "app/sessionending.h"
#include "app/startup.h"
#include "platform/namedlock.h"
#include "ui/main/appconstants.h"
#include "ui/main/imagelist.h"
#include "ui/main/mainform.h"

// Starts in two stages around the application object, either of which can end the program with its
// own exit code; CommandLine and HandOver carry the first stage's findings to the second.
int main(int argc, char *argv[])
{
    TCommandLine CommandLine;
    THandOverResult HandOver = THandOverResult::NobodyListens;
    if (const std::optional<int> ExitCode = StartBeforeWindow(argc, argv, CommandLine, HandOver))
        return *ExitCode;
    // Reached only by a copy that goes on to its window: one that printed an answer or handed its
    // files over has returned.
    AcquireNamedLock(MutexName);

    QApplication Application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setOrganizationName(OrganisationName);
    QApplication::setApplicationVersion(ApplicationVersion);
    QApplication::setWindowIcon(ProgramIcon());
    QApplication::setDesktopFileName(QStringLiteral("example.dunmarrow.Kestrova"));

    TMainForm Form;
    QuitWhenTheSessionEnds(&Form);
    // Declared here, not inside StartWindow, so that it lives through exec() and can pass later
    // copies' paths to Form.
    THandOverServer Server;
    if (const std::optional<int> ExitCode = StartWindow(Form, Server, CommandLine, HandOver))
        return *ExitCode;
    return QApplication::exec();
}
