/*
 * Asks for a folder in an application-modal dialog, unless a hook is installed: the hook, one
 * value shared by the whole program, then answers instead.
 */
#include "platform/folderbrowser.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
TFolderBrowserHook &browserHook()
{
    static TFolderBrowserHook Hook;
    return Hook;
}
} // namespace

void SetFolderBrowserHook(TFolderBrowserHook Hook)
{
    // An empty function brings the real dialog back.
    browserHook() = std::move(Hook);
}

bool BrowseForFolder(QWidget *Owner, const QString &StartFolder, QString &Chosen)
{
    if (browserHook())
        return browserHook()(StartFolder, Chosen);

    // Owned by no window but modal over the whole program, like the desktop's own folder picker.
    QFileDialog Dialog(nullptr, QStringLiteral("Output folder:"), StartFolder);
    Dialog.setFileMode(QFileDialog::Directory);
    Dialog.setOption(QFileDialog::ShowDirsOnly, true);
    Dialog.setWindowModality(Qt::ApplicationModal);

    const QScreen *Screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
    if (Screen) {
        const QRect Area = Screen->geometry();
        const QSize Size = Dialog.sizeHint();
        // Area.x() keeps the dialog on its own screen: with x 1920, width 1920 and a dialog 600
        // wide, left is 1920 + 660 = 2580.
        Dialog.move(Area.x() + (Area.width() - Size.width()) / 2,
                    Area.y() + (Area.height() - Size.height()) / 2);
    }

    if (Dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList Files = Dialog.selectedFiles();
    if (Files.isEmpty())
        return false;
    // Chosen is written only on this path, so cancelling the dialog leaves the caller's value
    // untouched.
    Chosen = Files.constFirst();
    return true;
}
