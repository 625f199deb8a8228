/*
 * Carries out the main window's smaller commands: choosing the output folder, playing or locating
 * a listed file, and showing the program's details and web site. The two file commands act on the
 * first selected row in list order, however many are selected, and do nothing when there is none.
 * Both get the full path from GetItemPath, which joins the row's two columns.
 */
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "platform/folderbrowser.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "ui/main/appconstants.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"

namespace {
// Index of the first selected row in list order, or -1.
int firstSelectedRow(const QTreeWidget *List)
{
    for (int Row = 0; Row < List->topLevelItemCount(); ++Row) {
        if (List->topLevelItem(Row)->isSelected())
            return Row;
    }
    return -1;
}
} // namespace

void TMainForm::rbOutputFolderClick()
{
    const bool Other = rbOtherFolder->isChecked();
    edOutputFolder->setEnabled(Other);
    // The window colour while the edit can be typed in, the button face while it cannot.
    const QPalette Standard = QApplication::palette(edOutputFolder);
    QPalette Palette = edOutputFolder->palette();
    // Without a colour group this sets all groups at once, so the disabled edit shows the chosen
    // colour too.
    Palette.setColor(QPalette::Base, Standard.color(QPalette::Active, Other ? QPalette::Base : QPalette::Button));
    edOutputFolder->setPalette(Palette);
    btnBrowse->setEnabled(edOutputFolder->isEnabled());
}

void TMainForm::btnBrowseClick()
{
    const QString Text = edOutputFolder->text();
    // An empty text or one that names no existing folder gives the dialog no start folder.
    const QString StartFolder = !Text.isEmpty() && QFileInfo(Text).isDir() ? Text : QString();
    QString Chosen;
    if (BrowseForFolder(this, StartFolder, Chosen))
        edOutputFolder->setText(QDir::toNativeSeparators(Chosen));
}

void TMainForm::mniPlayClick()
{
    const int Row = firstSelectedRow(lstFilesToConvert);
    if (Row >= 0)
        ShellOpen(GetItemPath(Row));
}

void TMainForm::mniOpenFolderClick()
{
    const int Row = firstSelectedRow(lstFilesToConvert);
    if (Row < 0)
        return;
    const QString Path = GetItemPath(Row);
    // The cut keeps the delimiter: "C:\Clips\a.webm" gives "C:\Clips\".
    ShellExplore(Path.left(LastPathDelimiter(Path) + 1));
}

QString TMainForm::AboutText() const
{
    return windowTitle() + u' ' + ApplicationVersion + u'\n'
           + QStringLiteral("Copyright \u00A9 2026 Dunmarrow") + QStringLiteral("\n\n")
           + QStringLiteral("This software is based on FFmpeg.");
}

void TMainForm::btnAboutClick()
{
    ShowInformation(AboutText());
}

void TMainForm::btnWebSiteClick()
{
    ShellOpen(SiteAddress);
}
