// Runs the program's main window as the program does (named lock, application, window), under
// the control of a test that needs a whole process: one it can run twice or kill.
//   kestrova_driver run
//       prints "running <UseCount>" once the window is shown; a line "close" on standard input
//       closes the window, after which the driver prints "ended" and exits
//   kestrova_driver convert APPPATH FILE...
//       lists the files, takes the converter from APPPATH and starts converting at once
// Message boxes and shell calls are printed ("message <text>", "open <target>"), never shown.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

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
} // namespace

int main(int argc, char *argv[])
{
    AcquireNamedLock(MutexName);

    QApplication Application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setOrganizationName(OrganisationName);
    SetMessageHook([](TMessageKind, const QString &, const QString &Text) { say(QStringLiteral("message ") + Text); });
    SetShellHook([](const QString &, const QString &Target) { say(QStringLiteral("open ") + Target); });

    const QStringList Arguments = QApplication::arguments().mid(1);
    const QString Mode = Arguments.value(0);
    if (Mode != u"run" && !(Mode == u"convert" && Arguments.size() >= 3)) {
        say(QStringLiteral("usage: kestrova_driver run | convert APPPATH FILE..."));
        return 2;
    }

    {
        TMainForm Form;
        Form.show();
        if (Mode == u"run") {
            auto *Input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &Form);
            QObject::connect(Input, &QSocketNotifier::activated, &Form, [&Form, Input] {
                char Buffer[256];
                const ssize_t Count = ::read(STDIN_FILENO, Buffer, sizeof Buffer);
                if (Count <= 0 || QByteArray(Buffer, int(Count)).contains("close")) {
                    Input->setEnabled(false);
                    Form.close();
                }
            });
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
