// Runs the program's main window as the program does (named lock, application, window), under
// the control of a test that needs a whole process: one it can run twice or kill.
//   kestrova_driver run
//       prints "running <UseCount>" once the window is shown; a line "close" on standard input
//       closes the window, after which the driver prints "ended" and exits
//   kestrova_driver convert APPPATH FILE...
//       lists the files, takes the converter from APPPATH and starts converting at once
//   kestrova_driver open [ARGUMENT...]
//       starts as the program does with these arguments (the answers to options, the hand-over
//       to a running copy); once its window is shown it prints "window", and "listed <path>"
//       for each row that enters its list; "close" on standard input ends it as in "run"
// Message boxes and shell calls are printed ("message <text>", "open <target>"), never shown.
#include <QAbstractItemModel>
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <QTreeWidget>

#include <cstdio>
#include <vector>
#include <unistd.h>

#include "app/sessionending.h"
#include "app/startup.h"
#include "platform/namedlock.h"
#include "platform/shell.h"
#include "ui/main/appconstants.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"

namespace {
void say(const QString &Line)
{
    std::fprintf(stdout, "%s\n", qPrintable(Line));
    std::fflush(stdout);
}

// Closes Form when standard input brings "close" (or ends).
void closeOnRequest(TMainForm &Form)
{
    auto *Input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &Form);
    QObject::connect(Input, &QSocketNotifier::activated, &Form, [&Form, Input] {
        char Buffer[256];
        const ssize_t Count = ::read(STDIN_FILENO, Buffer, sizeof Buffer);
        if (Count <= 0 || QByteArray(Buffer, int(Count)).contains("close")) {
            Input->setEnabled(false);
            Form.close();
        }
    });
}

// The "open" mode: argv without the word "open", as the program would get it.
int open(int argc, char *argv[])
{
    TCommandLine CommandLine;
    THandOverResult HandOver = THandOverResult::NobodyListens;
    if (const std::optional<int> ExitCode = StartBeforeWindow(argc, argv, CommandLine, HandOver))
        return *ExitCode;
    AcquireNamedLock(MutexName);
    QApplication Application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setOrganizationName(OrganisationName);
    SetMessageHook([](TMessageKind, const QString &, const QString &Text) { say(QStringLiteral("message ") + Text); });
    SetShellHook([](const QString &, const QString &Target) { say(QStringLiteral("open ") + Target); });
    {
        TMainForm Form;
        QuitWhenTheSessionEnds(&Form);
        QObject::connect(Form.lstFilesToConvert->model(), &QAbstractItemModel::rowsInserted, &Form,
                         [&Form](const QModelIndex &, int First, int Last) {
                             for (int Row = First; Row <= Last; ++Row)
                                 say(QStringLiteral("listed ") + Form.GetItemPath(Row));
                         });
        THandOverServer Server;
        if (const std::optional<int> ExitCode = StartWindow(Form, Server, CommandLine, HandOver))
            return *ExitCode;
        say(QStringLiteral("window"));
        closeOnRequest(Form);
        QApplication::exec();
    }
    say(QStringLiteral("ended"));
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && QByteArray(argv[1]) == "open") {
        std::vector<char *> Arguments(argv, argv + argc);
        Arguments.erase(Arguments.begin() + 1);
        Arguments.push_back(nullptr);
        int Count = argc - 1;
        return open(Count, Arguments.data());
    }

    AcquireNamedLock(MutexName);

    QApplication Application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setOrganizationName(OrganisationName);
    SetMessageHook([](TMessageKind, const QString &, const QString &Text) { say(QStringLiteral("message ") + Text); });
    SetShellHook([](const QString &, const QString &Target) { say(QStringLiteral("open ") + Target); });

    const QStringList Arguments = QApplication::arguments().mid(1);
    const QString Mode = Arguments.value(0);
    if (Mode != u"run" && !(Mode == u"convert" && Arguments.size() >= 3)) {
        say(QStringLiteral("usage: kestrova_driver run | convert APPPATH FILE... | open [ARGUMENT...]"));
        return 2;
    }

    {
        TMainForm Form;
        QuitWhenTheSessionEnds(&Form);
        Form.show();
        if (Mode == u"run") {
            closeOnRequest(Form);
            say(QStringLiteral("running %1").arg(Form.UseCount));
        } else {
            Form.AppPath = Arguments.at(1);
            Form.AddFiles(Arguments.mid(2));
            QTimer::singleShot(0, &Form, [&Form] { Form.btnConvertClick(); });
        }
        QApplication::exec();
    }
    say(QStringLiteral("ended"));
    return 0;
}
