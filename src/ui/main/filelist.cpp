// The list of files to convert: its rows, the ways files enter and leave it, and the commands
// that follow its content and selection.
#include "ui/main/mainform.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "platform/apperror.h"
#include "platform/fileaccess.h"
#include "platform/paths.h"
#include "platform/userfolders.h"
#include "ui/main/appconstants.h"
#include "ui/main/foldercontents.h"
#include "ui/main/imagelist.h"
#include "ui/main/messages.h"

namespace {

// A row is its own record: Name and Location are its two columns, the rest rides in item data.
constexpr int NameColumn = 0;
constexpr int LocationColumn = 1;
constexpr int SizeRole = Qt::UserRole;
constexpr int ImageIndexRole = Qt::UserRole + 1;

const QString OpenDialogName = QStringLiteral("OpenDialog");

TMainForm::TAskForFilesHook &askForFilesHook()
{
    static TMainForm::TAskForFilesHook Hook;
    return Hook;
}

// The row icons, made once per application and shared by every row: making an icon reads its
// picture again, which a drop of thousands of files would feel.
struct TRowIcons {
    std::array<QIcon, 3> Icons;
    bool Made = false;
};

TRowIcons &rowIcons()
{
    static TRowIcons Cache;
    return Cache;
}

const QIcon &rowIcon(int ImageIndex)
{
    TRowIcons &Cache = rowIcons();
    if (!Cache.Made) {
        for (int Index = 0; Index < int(Cache.Icons.size()); ++Index)
            Cache.Icons[std::size_t(Index)] = ImageListIcon(Index);
        Cache.Made = true;
        // Icons must not outlive the application object.
        qAddPostRoutine([] { rowIcons() = {}; });
    }
    return Cache.Icons.at(std::size_t(ImageIndex));
}

// A tooltip that shows Text to the letter: tooltips guess rich text, and the reason quotes file
// names and the tool's words ("a<br>b.webm: Invalid data ..."). Runs of spaces stay as they are,
// and the lines are never wrapped: a rich-text tooltip would otherwise be squeezed into a
// narrow column that breaks a path ("C:" / "\nope\sub\one.mp4:") wherever it can.
QString plainToolTip(const QString &Text)
{
    return QStringLiteral("<p style=\"white-space:pre\">") + Text.toHtmlEscaped()
           + QStringLiteral("</p>");
}

// The extension of a path: from its last dot to the end, provided no delimiter follows that dot.
QStringView extensionOf(QStringView FileName)
{
    for (qsizetype I = FileName.size() - 1; I >= 0; --I) {
        const QChar C = FileName[I];
        if (C == u'.')
            return FileName.mid(I);
        if (IsPathDelimiter(C))
            break;
    }
    return {};
}

// Stops the list from repainting while rows come and go in bulk; one repaint follows.
class TListUpdateBracket
{
public:
    explicit TListUpdateBracket(QWidget *List)
        : m_list(List), m_wasEnabled(List->updatesEnabled())
    {
        m_list->setUpdatesEnabled(false);
    }
    ~TListUpdateBracket() { m_list->setUpdatesEnabled(m_wasEnabled); }
    Q_DISABLE_COPY_MOVE(TListUpdateBracket)

private:
    QWidget *m_list;
    bool m_wasEnabled;
};

// The drop action that leaves the dragged files where they are, or none.
std::optional<Qt::DropAction> harmlessDropAction(Qt::DropActions Possible)
{
    if (Possible & Qt::CopyAction)
        return Qt::CopyAction;
    if (Possible & Qt::LinkAction)
        return Qt::LinkAction;
    return std::nullopt;
}

bool carriesLocalFiles(const QMimeData *Data)
{
    if (!Data || !Data->hasUrls())
        return false;
    const QList<QUrl> Urls = Data->urls();
    return std::any_of(Urls.cbegin(), Urls.cend(), [](const QUrl &Url) { return Url.isLocalFile(); });
}

} // namespace

int TMainForm::FileCount() const
{
    return lstFilesToConvert->topLevelItemCount();
}

QTreeWidgetItem *TMainForm::Item(int Index) const
{
    return lstFilesToConvert->topLevelItem(Index);
}

QString TMainForm::GetItemPath(int Index) const
{
    const QTreeWidgetItem *Row = Item(Index);
    return Row ? Row->text(LocationColumn) + Row->text(NameColumn) : QString();
}

QString TMainForm::ItemName(int Index) const
{
    const QTreeWidgetItem *Row = Item(Index);
    return Row ? Row->text(NameColumn) : QString();
}

qint64 TMainForm::ItemSize(int Index) const
{
    const QTreeWidgetItem *Row = Item(Index);
    return Row ? Row->data(NameColumn, SizeRole).toLongLong() : 0;
}

int TMainForm::ItemImageIndex(int Index) const
{
    const QTreeWidgetItem *Row = Item(Index);
    return Row ? Row->data(NameColumn, ImageIndexRole).toInt() : -1;
}

QString TMainForm::ItemFailureReason(int Index) const
{
    const QTreeWidgetItem *Row = Item(Index);
    return Row ? Row->data(NameColumn, Qt::AccessibleDescriptionRole).toString() : QString();
}

void TMainForm::AddFile(const QString &FileName)
{
    const QStringView Extension = extensionOf(FileName);
    if (AsciiLowerCase(Extension) != u'.' + AsciiLowerCase(SourceFormatName))
        return;

    QString Key = PathCompareKey(FileName);
    if (m_listedPaths.contains(Key))
        return;

    // Measured before the row exists, so a file that cannot be read leaves no row behind.
    const qint64 Size = ReadFileSize(FileName);

    const qsizetype Delimiter = LastPathDelimiter(FileName);
    auto *Row = new QTreeWidgetItem;
    Row->setText(NameColumn, FileName.mid(Delimiter + 1));
    Row->setText(LocationColumn, FileName.left(Delimiter + 1));
    // The columns are narrower than many names and folders: the tooltip holds the whole text
    // (until a failure's reason takes its place).
    Row->setToolTip(NameColumn, plainToolTip(Row->text(NameColumn)));
    Row->setToolTip(LocationColumn, plainToolTip(Row->text(LocationColumn)));
    const int ImageIndex = IsAudioExtension(Extension) ? iiAudioFile : iiVideoFile;
    Row->setIcon(NameColumn, rowIcon(ImageIndex));
    Row->setData(NameColumn, ImageIndexRole, ImageIndex);
    Row->setData(NameColumn, SizeRole, Size);
    lstFilesToConvert->addTopLevelItem(Row);
    m_listedPaths.insert(std::move(Key));
    if (Delimiter >= 0)
        m_lastAddedFolder = FileName.left(Delimiter + 1);

    UpdateControlsOnListChange();
}

void TMainForm::AddFiles(const QStringList &FileNames)
{
    QString Error;
    bool Failed = false;
    {
        TListUpdateBracket Bracket(lstFilesToConvert);
        try {
            for (const QString &FileName : FileNames)
                AddFile(FileName);
        } catch (const EAppError &E) {
            Failed = true;
            Error = E.message();
        }
    }
    // The box comes after the bracket, so the list behind it shows the rows already added.
    if (Failed)
        ShowApplicationError(Error);
}

void TMainForm::OpenPaths(const QStringList &Paths)
{
    if (m_batchRunning) {
        m_pathsHeldDuringBatch += Paths;
    } else if (!Paths.isEmpty()) {
        AddPaths(Paths, true);
    }
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TMainForm::OpenPathsHeldDuringBatch()
{
    const QStringList Paths = std::exchange(m_pathsHeldDuringBatch, {});
    if (!Paths.isEmpty())
        AddPaths(Paths, true);
}

bool TMainForm::IsAddingFolders() const
{
    return !m_intake.empty();
}

// The paths join the list in their order, after those still being added. A folder is walked on
// a thread of its own, so that a large one (or "/") never stops the window from answering.
void TMainForm::AddPaths(const QStringList &Paths, bool PassOverMissing)
{
    m_intake.push_back(TIntake{Paths, 0, PassOverMissing});
    ContinueIntake();
}

// Takes the paths of the front intake, up to the next folder, whose walk then goes on while
// the window answers; called again when that walk ends.
void TMainForm::ContinueIntake()
{
    if (m_intakeBusy || m_walk)
        return;
    m_intakeBusy = true;
    const auto NotBusy = qScopeGuard([this] { m_intakeBusy = false; });
    while (!m_intake.empty() && !m_walk) {
        TIntake &Front = m_intake.front();
        QStringList Files;
        QString Folder;
        while (Front.Next < Front.Paths.size()) {
            const QString &Path = Front.Paths.at(Front.Next++);
            const QFileInfo Info(Path);
            if (Info.isDir()) {
                Folder = Path;
                break;
            }
            if (Info.exists() || !Front.PassOverMissing)
                Files.append(Path);
        }
        if (Folder.isEmpty()) {
            if (AddFoundFiles(Files))
                m_intake.pop_front();
            continue;
        }
        // A child of the window, so that one whose deletion is still to come ends with it.
        m_walk.reset(new TFolderWalk(Folder, u'.' + SourceFormatName, this));
        connect(m_walk.get(), &TFolderWalk::FilesFound, this, [this](const QStringList &Found) {
            RunGuarded([this, &Found] { AddFoundFiles(Found); });
        });
        connect(m_walk.get(), &TFolderWalk::Finished, this, [this] {
            // Deleted from the event loop, once its own signal has returned.
            m_walk.release()->deleteLater();
            RunGuarded([this] { ContinueIntake(); });
        });
        // The files before the folder go in before its walk starts, so the order holds.
        if (AddFoundFiles(Files))
            m_walk->Start();
    }
    UpdateControlsOnListChange();
    if (m_intake.empty())
        emit FoldersAdded();
}

// Adds files of the front intake. The first that cannot be read ends that intake, as it ends a
// drop: the rest of it is dropped (its walk stopped) before the error is shown, and false returned.
bool TMainForm::AddFoundFiles(const QStringList &Files)
{
    QString Error;
    bool Failed = false;
    {
        TListUpdateBracket Bracket(lstFilesToConvert);
        try {
            for (const QString &FileName : Files)
                AddFile(FileName);
        } catch (const EAppError &E) {
            Failed = true;
            Error = E.message();
        }
    }
    if (!Failed)
        return true;
    if (m_walk) {
        m_walk->Stop();
        m_walk.release()->deleteLater();
    }
    if (!m_intake.empty())
        m_intake.pop_front();
    UpdateControlsOnListChange();
    ShowApplicationError(Error);
    // The next intakes (handed in while the box was up, say) go on from the event loop.
    QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { ContinueIntake(); }); }, Qt::QueuedConnection);
    return false;
}

void TMainForm::StopAddingFolders()
{
    m_walk.reset();
    m_intake.clear();
    UpdateControlsOnListChange();
}

void TMainForm::closeEvent(QCloseEvent *Event)
{
    // A window that closes stops what it was still adding; the program does not wait for a walk.
    StopAddingFolders();
    QWidget::closeEvent(Event);
}

void TMainForm::DeleteItem(int Index)
{
    QTreeWidgetItem *Row = Item(Index);
    if (!Row)
        return;
    m_listedPaths.remove(PathCompareKey(GetItemPath(Index)));
    delete Row;
    UpdateControlsOnListChange();
}

void TMainForm::MarkItemFailed(int Index, const QString &Reason)
{
    QTreeWidgetItem *Row = Item(Index);
    if (!Row)
        return;
    Row->setIcon(NameColumn, rowIcon(iiFailedFile));
    Row->setData(NameColumn, ImageIndexRole, int(iiFailedFile));
    // The reason shows on hover, and a screen reader reads it after the row's name (which stays
    // the file name), so keyboard users hear it too. A row stays failed until it leaves the list;
    // a later failure replaces the reason.
    for (const int Column : {NameColumn, LocationColumn}) {
        Row->setToolTip(Column, plainToolTip(Reason));
        Row->setData(Column, Qt::AccessibleDescriptionRole, Reason);
    }
}

void TMainForm::UpdateControlsOnListChange()
{
    lblAddFiles->setVisible(FileCount() == 0);
    // A batch waits for the folders still being walked: it converts the list as it stands.
    btnConvert->setEnabled(lblAddFiles->isHidden() && !IsAddingFolders());
}

void TMainForm::SetAskForFilesHook(TAskForFilesHook Hook)
{
    askForFilesHook() = std::move(Hook);
}

QString TMainForm::AddFilesStartFolder() const
{
    // Not looked at here: a folder gone since opens the dialog where the toolkit falls back to.
    return m_lastAddedFolder.isEmpty() ? GetSpecialFolderPath(TSpecialFolder::Videos) : m_lastAddedFolder;
}

QStringList TMainForm::AskForFiles()
{
    QStringList Chosen;
    if (askForFilesHook()) {
        Chosen = askForFilesHook()(this);
    } else {
        // A dialog of its own each time: it starts in the chosen folder, with no name left in
        // it from the last time.
        QFileDialog Dialog(this, QStringLiteral("Add Files"), AddFilesStartFolder());
        Dialog.setObjectName(OpenDialogName);
        Dialog.setAcceptMode(QFileDialog::AcceptOpen);
        Dialog.setFileMode(QFileDialog::ExistingFiles);
        Dialog.setNameFilter(OpenDialogFilter);
        Dialog.setSizeGripEnabled(true);
        if (Dialog.exec() != QDialog::Accepted)
            return {};
        Chosen = Dialog.selectedFiles();
    }
    for (QString &FileName : Chosen)
        FileName = QDir::toNativeSeparators(FileName);
    return Chosen;
}

void TMainForm::btnAddFilesClick()
{
    const QStringList FileNames = AskForFiles();
    if (!FileNames.isEmpty())
        AddPaths(FileNames, false);
}

void TMainForm::btnRemoveClick()
{
    {
        // Every deleted selected row would announce its own selection change; the state after
        // the removal is all that counts, so it is computed once below.
        const QSignalBlocker Blocker(lstFilesToConvert);
        TListUpdateBracket Bracket(lstFilesToConvert);
        QItemSelectionModel *Selection = lstFilesToConvert->selectionModel();
        const int Count = FileCount();
        std::vector<bool> Selected(std::size_t(Count), false);
        for (const QItemSelectionRange &Range : Selection->selection()) {
            for (int Row = std::max(Range.top(), 0); Row <= std::min(Range.bottom(), Count - 1); ++Row)
                Selected[std::size_t(Row)] = true;
        }
        Selection->clearSelection();

        // Runs of adjacent selected rows go in one step each, from the last run to the first.
        QAbstractItemModel *Rows = lstFilesToConvert->model();
        for (int Last = Count - 1; Last >= 0; --Last) {
            if (!Selected[std::size_t(Last)])
                continue;
            int First = Last;
            while (First > 0 && Selected[std::size_t(First - 1)])
                --First;
            for (int Row = First; Row <= Last; ++Row)
                m_listedPaths.remove(PathCompareKey(GetItemPath(Row)));
            Rows->removeRows(First, Last - First + 1);
            Last = First;
        }
    }
    lstFilesToConvertSelectItem();
    UpdateControlsOnListChange();
}

void TMainForm::lstFilesToConvertSelectItem()
{
    const bool AnySelected = lstFilesToConvert->selectionModel()->hasSelection();
    btnRemove->setEnabled(AnySelected);
    mniRemove->setEnabled(btnRemove->isEnabled());
    mniPlay->setEnabled(AnySelected);
    mniOpenFolder->setEnabled(mniPlay->isEnabled());
}

void TMainForm::lstFilesToConvertDblClick()
{
    if (!lblAddFiles->isHidden())
        btnAddFilesClick();
    else if (mniPlay->isEnabled())
        mniPlayClick();
}

void TMainForm::lstFilesToConvertKeyDown(int Key)
{
    switch (Key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mniPlay->isEnabled())
            mniPlayClick();
        break;
    case Qt::Key_Delete:
        btnRemoveClick();
        break;
    default:
        break;
    }
}

void TMainForm::dragEnterEvent(QDragEnterEvent *Event)
{
    const std::optional<Qt::DropAction> Action = harmlessDropAction(Event->possibleActions());
    if (Action && carriesLocalFiles(Event->mimeData())) {
        Event->setDropAction(*Action);
        Event->accept();
    } else {
        Event->ignore();
    }
}

void TMainForm::dropEvent(QDropEvent *Event)
{
    const std::optional<Qt::DropAction> Action = harmlessDropAction(Event->possibleActions());
    if (!Action || !Event->mimeData() || !Event->mimeData()->hasUrls()) {
        Event->ignore();
        return;
    }
    QStringList FileNames;
    for (const QUrl &Url : Event->mimeData()->urls()) {
        if (!Url.isLocalFile())
            continue; // a path that cannot be had is skipped
        const QString FileName = Url.toLocalFile();
        if (!FileName.isEmpty())
            FileNames.append(QDir::toNativeSeparators(FileName));
    }
    // A copy, never a move: the source must not delete the files it dragged here.
    Event->setDropAction(*Action);
    Event->accept();

    // The files are added once the drop has been answered: the program that dragged them waits
    // for that answer, and must not wait on an error box that adding may bring up.
    QMetaObject::invokeMethod(
        this, [this, FileNames] { RunGuarded([this, &FileNames] { AddPaths(FileNames, false); }); },
        Qt::QueuedConnection);
}
