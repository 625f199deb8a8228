// How long a folder handed over takes to be walked, and how long the window goes without
// answering meanwhile (the longest gap between two turns of its event loop). The folder is the
// first argument, "/" by default. Prints folderwalk_files=N, folderwalk_ms=N,
// folderwalk_longest_stall_ms=N and folderwalk_loop_turns=N.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "platform/shell.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    const QString Folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/");

    // Never the user's own settings, and never the first-run web page or a message box.
    QTemporaryDir SettingsFolder;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, SettingsFolder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsFolder.path());
    SetShellHook([](const QString &, const QString &) {});
    SetMessageHook([](TMessageKind, const QString &, const QString &Text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(Text));
    });

    TMainForm Form;
    Form.show();
    App.processEvents();

    QElapsedTimer Clock;
    qint64 LastTurn = 0;
    qint64 LongestStall = 0;
    long long Turns = 0;
    QTimer Ticker;
    Ticker.setInterval(0);
    QObject::connect(&Ticker, &QTimer::timeout, &Form, [&] {
        const qint64 Now = Clock.elapsed();
        LongestStall = qMax(LongestStall, Now - LastTurn);
        LastTurn = Now;
        ++Turns;
    });
    bool Done = false;
    QObject::connect(&Form, &TMainForm::FoldersAdded, &Form, [&] { Done = true; });
    Clock.start();
    Ticker.start();
    Form.OpenPaths({QDir::toNativeSeparators(Folder)});
    // The call itself counts as a stall too.
    LongestStall = qMax(LongestStall, Clock.elapsed());
    LastTurn = Clock.elapsed();
    while (!Done)
        App.processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 WalkMs = Clock.elapsed();

    std::printf("folderwalk_files=%d\n", Form.FileCount());
    std::printf("folderwalk_loop_turns=%lld\n", Turns);
    std::printf("folderwalk_longest_stall_ms=%lld\n", static_cast<long long>(LongestStall));
    std::printf("folderwalk_ms=%lld\n", static_cast<long long>(WalkMs));
    return 0;
}
