#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>

#include "engine/conversion.h"
#include "ui/main/foldercontents.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

// The one main window: the list of files to convert, the output-folder choice and the commands.
class TMainForm final : public QWidget
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget *Parent = nullptr);
    ~TMainForm() override; // runs FormDestroy

    // Controls, named as the rest of the program refers to them.
    QLabel *lblFilesToConvert = nullptr;
    QTreeWidget *lstFilesToConvert = nullptr;
    QLabel *lblAddFiles = nullptr;
    QPushButton *btnAddFiles = nullptr;
    QPushButton *btnRemove = nullptr;
    QPushButton *btnWebSite = nullptr;
    QPushButton *btnAbout = nullptr;
    QGroupBox *gbOutputFolder = nullptr;
    QRadioButton *rbSameFolder = nullptr;
    QRadioButton *rbOtherFolder = nullptr;
    QLineEdit *edOutputFolder = nullptr;
    QPushButton *btnBrowse = nullptr;
    QPushButton *btnConvert = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *mniPlay = nullptr;
    QAction *mniOpenFolder = nullptr;
    QAction *mniSeparator = nullptr;
    QAction *mniRemove = nullptr;

    // Fields.
    QString AppPath;     // the program's folder, with a trailing separator
    QString RegistryKey; // "Software\Dunmarrow\Kestrova"
    qint32 UseCount = 0; // number of this run, counting from 1

    // Converting one file (see also the batch in ui/progress).
    bool ConvertFile(const QString &Source, const QString &Destination, TProgressProc ProgressProc);
    bool ConvertFile(const QString &Source, const QString &Destination, TProgressProc ProgressProc,
                     QString &FailureReason);

    // The file list. A row is addressed by its index.
    int FileCount() const;
    QString GetItemPath(int Index) const;
    QString ItemName(int Index) const;
    qint64 ItemSize(int Index) const;
    int ItemImageIndex(int Index) const;
    QString ItemFailureReason(int Index) const;
    // Adds one file; throws EInOutError when its size cannot be read (the row is then not kept).
    void AddFile(const QString &FileName);
    // Adds files in order, as the dialog and a drop do: stops at the first error and shows it.
    void AddFiles(const QStringList &FileNames);
    // Adds files and folders handed in from outside the window (the command line, another copy of
    // the program) as a drop of the same items, except that a path that does not exist is passed
    // over. During a batch they wait, and join the list when it ends. Brings the window to the front.
    void OpenPaths(const QStringList &Paths);
    // True while folders handed in, dropped or added are still being walked (off the window's
    // thread; their files join the list as they are found). Convert waits for the end.
    bool IsAddingFolders() const;
    // Removes a row (converted by the batch) and keeps the list's bookkeeping in step.
    void DeleteItem(int Index);
    // Marks a row as failed, keeping the reason as its tooltip and its accessible description.
    void MarkItemFailed(int Index, const QString &Reason);
    void UpdateControlsOnListChange();

    // Settings.
    void LoadSettings();
    void SaveSettings();

    // Event handlers.
    void btnAddFilesClick();
    void btnRemoveClick();
    void btnConvertClick(); // ui/progress/convertcommand.cpp
    void btnWebSiteClick();
    void btnAboutClick();
    void btnBrowseClick();
    void rbOutputFolderClick();
    void mniPlayClick();
    void mniOpenFolderClick();
    void lstFilesToConvertDblClick();
    void lstFilesToConvertKeyDown(int Key);
    void lstFilesToConvertSelectItem();

    // The About box's text, four lines.
    QString AboutText() const;

    // Where the Add Files dialog opens: the folder of the last file added in this run, or the
    // user's Videos folder before any.
    QString AddFilesStartFolder() const;

    // Tests supply the files "chosen" in the Add Files dialog.
    using TAskForFilesHook = std::function<QStringList(QWidget *Owner)>;
    static void SetAskForFilesHook(TAskForFilesHook Hook);

signals:
    // Every folder handed in, dropped or added so far has been walked (or its walk stopped).
    void FoldersAdded();

protected:
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void dragEnterEvent(QDragEnterEvent *Event) override;
    void dropEvent(QDropEvent *Event) override;

private:
    void CreateControls();
    void FormCreate();
    void FormDestroy();
    QStringList AskForFiles();
    QTreeWidgetItem *Item(int Index) const;

    // Lists the paths that were handed in while the batch ran.
    void OpenPathsHeldDuringBatch();

    // Paths that enter the list together (one drop, one Add, one hand-over), taken in order; a
    // folder among them is walked before the paths after it are taken.
    struct TIntake {
        QStringList Paths;
        qsizetype Next = 0;
        bool PassOverMissing = false;
    };
    void AddPaths(const QStringList &Paths, bool PassOverMissing);
    void ContinueIntake();
    bool AddFoundFiles(const QStringList &Files);
    void StopAddingFolders();

    QSet<QString> m_listedPaths; // PathCompareKey of every row, so adding never scans the rows
    QString m_lastAddedFolder;   // the folder of the last file added, with its separator
    bool m_batchRunning = false;
    QStringList m_pathsHeldDuringBatch;
    bool m_batchUnderWay = false; // from the click on Convert until its closing message is gone
    std::deque<TIntake> m_intake;    // the front one is being added
    bool m_intakeBusy = false;        // ContinueIntake is on the stack (an error box runs the loop)
    std::unique_ptr<TFolderWalk> m_walk; // the front intake's folder being walked; stops first
};

// The main window of the running program.
extern TMainForm *MainForm;
