// How long the file list takes to take in one drop of 10,000 files and to remove them all again.
// Prints filelist_add_10000_ms=N and filelist_remove_10000_ms=N as its last two lines.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>

#include <cstdio>
#include <ctime>

#include "platform/shell.h"
#include "ui/main/mainform.h"

namespace {
constexpr int FileCount = 10000;
constexpr int TimeoutMs = 60000;
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);

    // Never the user's own settings, and never the first-run web page.
    QTemporaryDir SettingsFolder;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, SettingsFolder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsFolder.path());
    SetShellHook([](const QString &, const QString &) {});

    QTemporaryDir Folder;
    if (!Folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QList<QUrl> Urls;
    Urls.reserve(FileCount);
    for (int I = 0; I < FileCount; ++I) {
        const QString Path = Folder.filePath(QStringLiteral("clip %1.webm").arg(I, 5, 10, QLatin1Char('0')));
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(Path));
            return 1;
        }
        Urls.append(QUrl::fromLocalFile(Path));
    }

    TMainForm Form;
    Form.show();
    App.processEvents();

    QMimeData Data;
    Data.setUrls(Urls);

    // Wall-clock figures are the ones that count; the processor time beside them shows how much
    // of the wall clock went to other programs on a busy machine.
    QElapsedTimer Clock;
    std::clock_t Cpu = std::clock();
    Clock.start();
    QDragEnterEvent Enter(QPoint(100, 100), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Form, &Enter);
    QDropEvent Drop(QPointF(100, 100), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Form, &Drop);
    // The files are added right after the drop is answered; the list then paints once.
    while (Form.FileCount() < FileCount && Clock.elapsed() < TimeoutMs)
        App.processEvents();
    App.processEvents();
    const qint64 AddMs = Clock.elapsed();
    const long long AddCpuMs = (std::clock() - Cpu) * 1000LL / CLOCKS_PER_SEC;
    if (Form.FileCount() != FileCount) {
        std::fprintf(stderr, "only %d of %d files were added\n", Form.FileCount(), FileCount);
        return 1;
    }

    Form.lstFilesToConvert->selectAll();
    App.processEvents();
    Cpu = std::clock();
    Clock.restart();
    Form.btnRemoveClick();
    App.processEvents();
    const qint64 RemoveMs = Clock.elapsed();
    const long long RemoveCpuMs = (std::clock() - Cpu) * 1000LL / CLOCKS_PER_SEC;
    if (Form.FileCount() != 0) {
        std::fprintf(stderr, "%d rows were left after Remove\n", Form.FileCount());
        return 1;
    }

    std::printf("filelist_add_10000_cpu_ms=%lld\n", AddCpuMs);
    std::printf("filelist_remove_10000_cpu_ms=%lld\n", RemoveCpuMs);
    std::printf("filelist_add_10000_ms=%lld\n", static_cast<long long>(AddMs));
    std::printf("filelist_remove_10000_ms=%lld\n", static_cast<long long>(RemoveMs));
    return 0;
}
