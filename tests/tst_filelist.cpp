// The list of files to convert: which files enter it, drops, the error box for unreadable files,
// Remove and the keys, and the controls that follow the list.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include <memory>
#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/apperror.h"
#include "platform/fileaccess.h"
#include "platform/userfolders.h"
#include "testsupport.h"
#include "ui/main/imagelist.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"

namespace {

// A listening Unix socket bound at Path, closed (the name stays) when the object goes.
class TSocketFile
{
public:
    // A constructor has no result to return, so a path that is too long, or a socket() or bind()
    // that fails, shows only as isBound() being false. Check that before using the path. On
    // Windows nothing is made and isBound() stays false.
    explicit TSocketFile(const QString &Path)
    {
#ifdef Q_OS_WIN
        Q_UNUSED(Path);
#else
        // The limit of sun_path counts bytes in the file system's encoding, not QString
        // characters: an accented letter can take two bytes in UTF-8. So the path is encoded
        // before its length is checked.
        const QByteArray Native = QFile::encodeName(Path);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        // The path must fit together with its terminating zero. With the 108-byte sun_path of
        // Linux, 107 bytes is the longest path taken; one of 108 is turned away because qstrcpy
        // would write the zero past the array. Returning here leaves m_fd at -1, so the destructor
        // has nothing to close.
        if (size_t(Native.size()) >= sizeof(Address.sun_path))
            return;
        qstrcpy(Address.sun_path, Native.constData());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // It is bind() that creates the name in the file system, and that name is all a test needs
        // to meet a socket where a file is expected.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0)
            m_bound = true;
#endif
    }
    ~TSocketFile()
    {
#ifndef Q_OS_WIN
        // A descriptor may be open although bind() failed, so this asks m_fd and not m_bound.
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    // A copy would hold the same descriptor, and the second destructor would close a number that
    // may by then belong to something else.
    Q_DISABLE_COPY_MOVE(TSocketFile)
    bool isBound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

// Tests of the file list, run against a real TMainForm. Each one puts files in through addFiles(),
// drop() or OpenPaths(), then reads the result from the form's rows, from controlState() and from
// the recorded messages and shell calls. Plain files given to addFiles() are expected to be listed
// when it returns; drops and folders are waited for with the QTRY_ macros.
class TestFileList : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name. initTestCase() runs once; init() and cleanup() run around
    // every test function and, where a function has a _data partner, around each of its data rows.
    // So every data row starts with an empty list and an empty folder.
    void initTestCase();
    void init();
    void cleanup();

    void acceptance_data();
    void acceptance();
    void duplicates();
    void aPathNoLongerListedCanBeAddedAgain_data();
    void aPathNoLongerListedCanBeAddedAgain();
    void sizeIsReadAs64Bits();

    void dropKeepsOrderAndPassesOverOtherFiles();
    void dropStopsAtTheFirstUnreadableFile();
    void dropIsACopyNeverAMove();
    void folderBringsTheWebmFilesUnderIt_data();
    void folderBringsTheWebmFilesUnderIt();
    void dragOfNonFilesIsRefused();
    void aLargeFolderIsWalkedWhileTheWindowAnswers_data();
    void aLargeFolderIsWalkedWhileTheWindowAnswers();
    void convertWaitsForTheWalk();
    void closingTheWindowStopsTheWalk();

    void readErrors_data();
    void readErrors();
    void unreadableFileShowsTheErrorBoxAndKeepsNoRow();
    void fileWithoutReadPermission();
    void markupInAPathIsShownAsText_data();
    void markupInAPathIsShownAsText();
    void failedRowTellsItsReason();
    void failureTooltipShowsOnOneLine();

    void stateFollowsAddSelectAndRemove();
    void removeDeletesOnlySelectedRows_data();
    void removeDeletesOnlySelectedRows();
    void deleteKeys_data();
    void deleteKeys();
    void enterPlaysOnlyWithASelectedRow();
    void doubleClick_data();
    void doubleClick();
    void rightClickOnARowOffersItsCommands();
    void addDialogStartsWhereTheFilesAre();
    void cutCellsShowTheirWholeTextAsTooltip();

private:
    QString makeFile(const QString &Name, qint64 Size = 0);
    QString makeFolder(const QString &Name);
    QStringList makeLargeTree(const QString &Name);
    QStringList listed() const;
    void addFiles(const QStringList &FileNames);
    void drop(const QList<QUrl> &Urls);
    // Sums up the form's controls as one value, so that a test can compare them all at once with
    // NoRows, RowsNoneSelected or RowsSelected.
    TControlState controlState() const { return ControlState(*m_form); }

    // Declared before m_form, so that if both are still set when the object goes, the window is
    // destroyed before the folder its rows point into. cleanup() keeps the same order.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TMainForm> m_form;
};

void TestFileList::initTestCase()
{
    // Both calls come before init() creates the first window. The recorders stay in place for the
    // whole run; a test that takes one away has to put it back, as markupInAPathIsShownAsText()
    // does.
    IsolateSettings();
    InstallRecorders();
}

void TestFileList::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The recorded lists are shared by all tests, so they are emptied here. Otherwise a check such
    // as "no messages" would count what an earlier test left.
    RecordedMessages().clear();
    RecordedShellCalls().clear();
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    // Tests send clicks and keys and ask for the rectangles of rows, which needs a window that is
    // laid out and on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestFileList::cleanup()
{
    m_form.reset();
    // The hook is static, so it outlives the form. The one set in doubleClick() refers to local
    // variables of that test and must not be called after it. An empty hook also lets
    // addDialogStartsWhereTheFilesAre() get the real dialog.
    TMainForm::SetAskForFilesHook({});
    m_dir.reset();
}

// Name may contain folders, which are made as needed. Size is set with resize(), without writing
// any data. A failure ends the whole program through qFatal(), since a test without its files
// would prove nothing. A file that already exists is emptied and resized.
QString TestFileList::makeFile(const QString &Name, qint64 Size)
{
    const QString Path = m_dir->filePath(Name);
    // Opening a file for writing does not create the folders above it, so a name such as
    // "clips/older/a.webm" depends on this call.
    QDir().mkpath(QFileInfo(Path).path());
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly) || !File.resize(Size))
        qFatal("cannot make %s", qPrintable(Path));
    return QDir::toNativeSeparators(Path); // as the file dialog and drops give it
}

QString TestFileList::makeFolder(const QString &Name)
{
    const QString Path = m_dir->filePath(Name);
    if (!QDir().mkpath(Path))
        qFatal("cannot make %s", qPrintable(Path));
    return QDir::toNativeSeparators(Path);
}

// A tree of some three thousand WebM files among other files, as found in a video folder;
// returns its WebM files in a file manager's order.
QStringList TestFileList::makeLargeTree(const QString &Name)
{
    // 12 sets of 5 takes of 50 clips make 3000 files, and one whole.webm per set brings that to
    // 3012. The 60 notes.txt files are made but not returned. The loops count upwards, so "set 2"
    // comes before "set 10", where sorting as plain text would turn them round.
    QStringList Expected;
    const QDir Root(makeFolder(Name));
    for (int Set = 1; Set <= 12; ++Set) {
        const QString SetName = QStringLiteral("set %1").arg(Set);
        for (int Take = 1; Take <= 5; ++Take) {
            const QString TakeName = SetName + QStringLiteral("/take %1").arg(Take);
            if (!Root.mkpath(TakeName))
                qFatal("cannot make %s", qPrintable(TakeName));
            for (int Clip = 1; Clip <= 50; ++Clip)
                Expected << makeFile(Name + u'/' + TakeName + QStringLiteral("/clip %1.webm").arg(Clip));
            makeFile(Name + u'/' + TakeName + QStringLiteral("/notes.txt"));
        }
        // Added after the takes of its set, because the walk is expected to list the subfolders of
        // a folder before the folder's own files.
        Expected << makeFile(Name + u'/' + SetName + QStringLiteral("/whole.webm"));
    }
    return Expected;
}

QStringList TestFileList::listed() const
{
    QStringList Rows;
    for (int Row = 0; Row < m_form->FileCount(); ++Row)
        Rows << m_form->GetItemPath(Row);
    return Rows;
}

// Adds files the way the Add... command does, with the dialog answered by FileNames.
void TestFileList::addFiles(const QStringList &FileNames)
{
    // FileNames is captured by value: the hook stays set after this function returns, until the
    // next call replaces it or cleanup() clears it, and a reference would then point at a list
    // that is gone.
    TMainForm::SetAskForFilesHook([FileNames](QWidget *) { return FileNames; });
    m_form->btnAddFilesClick();
}

// The new rows may appear only after this returns, so callers wait for them. A failing QVERIFY in
// here marks the test as failed but leaves only this helper; the calling test goes on.
void TestFileList::drop(const QList<QUrl> &Urls)
{
    // As a drag ends: the window is entered, then the files are let go.
    QMimeData Data;
    // Both events hold just a pointer to Data, so it has to live until the second one has been
    // sent.
    Data.setUrls(Urls);
    // Copy and move are both offered, so the form has a choice to make. The event goes straight to
    // the form, without a real drag or mouse movement.
    QDragEnterEvent Enter(QPoint(100, 100), Qt::CopyAction | Qt::MoveAction, &Data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(m_form.get(), &Enter);
    QVERIFY(Enter.isAccepted());
    QDropEvent Drop(QPointF(100, 100), Qt::CopyAction | Qt::MoveAction, &Data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(m_form.get(), &Drop);
    QVERIFY(Drop.isAccepted());
}

void TestFileList::acceptance_data()
{
    QTest::addColumn<QString>("Name"); // made as a file in the test folder, unless Missing
    QTest::addColumn<bool>("Missing");
    QTest::addColumn<bool>("Accepted");

    QTest::newRow("extension in capitals") << "Trip.WEBM" << false << true;
    QTest::newRow("extension in mixed case") << "clip.WeBm" << false << true;
    QTest::newRow("extension in lower case, spaces in name") << "my clip.webm" << false << true;
    QTest::newRow("webm followed by another extension") << "movie.webm.txt" << false << false;
    QTest::newRow("no extension") << "movie" << false << false;
    QTest::newRow("bare trailing dot") << "movie." << false << false;
    QTest::newRow("shorter extension") << "movie.web" << false << false;
    // The only dot in this path belongs to the folder. Looking for the extension in the whole path
    // instead of in the file name would find one that is not there.
    QTest::newRow("dot in a folder name only") << "a.webm/clip" << false << false;
    // The extension decides before the file is looked at: no error box for a missing text file.
    QTest::newRow("missing file of another kind") << "ghost.txt" << true << false;
}

void TestFileList::acceptance()
{
    QFETCH(QString, Name);
    QFETCH(bool, Missing);
    QFETCH(bool, Accepted);

    // Size 7 rather than 0, so that a size which was never read cannot pass the ItemSize() check
    // at the end. For a missing file only the path is put together.
    const QString Path = Missing ? QDir::toNativeSeparators(m_dir->filePath(Name)) : makeFile(Name, 7);
    addFiles({Path});

    // A file of another kind is passed over in silence: no row and no message.
    QCOMPARE(RecordedMessages().size(), 0);
    QCOMPARE(m_form->FileCount(), Accepted ? 1 : 0);
    // Adding a file does not select it, so the controls that need a selection stay off.
    QCOMPARE(controlState(), Accepted ? RowsNoneSelected : NoRows);
    if (!Accepted)
        return;
    const QString FileName = QFileInfo(Path).fileName();
    QCOMPARE(m_form->ItemName(0), FileName);
    // Column 1 holds the folder with its closing separator, so the texts of the two columns put
    // together give the path that GetItemPath() returns.
    QCOMPARE(m_form->lstFilesToConvert->topLevelItem(0)->text(1), QDir::toNativeSeparators(m_dir->path()) + QDir::separator());
    QCOMPARE(m_form->GetItemPath(0), Path);
    QCOMPARE(m_form->ItemImageIndex(0), int(iiVideoFile));
    QCOMPARE(m_form->ItemSize(0), qint64(7));
}

void TestFileList::duplicates()
{
    const QString Upper = makeFile(QStringLiteral("Clip.webm"));
    // Where the file system ignores case, this opens Clip.webm again and no second file comes into
    // being.
    const QString Lower = makeFile(QStringLiteral("clip.webm"));
    const QString Dotted = QDir::toNativeSeparators(m_dir->path() + QStringLiteral("/./Clip.webm"));

    // The same path twice in one call: a path is also compared with the rows added earlier in that
    // call, not only with those listed before it.
    addFiles({Upper, Upper});
    QCOMPARE(m_form->FileCount(), 1);

    addFiles({Upper, Lower});
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // One file under two spellings.
    QCOMPARE(m_form->FileCount(), 1);
#else
    // Two files.
    QCOMPARE(m_form->FileCount(), 2);
    QCOMPARE(m_form->GetItemPath(1), Lower);
#endif

    // Paths are compared as text: another spelling of a listed path makes a second row.
    const int Before = m_form->FileCount();
    // The list holds one or two rows by now, depending on the platform, so the checks count from
    // Before instead of from a fixed number.
    addFiles({Dotted});
    QCOMPARE(m_form->FileCount(), Before + 1);
    QCOMPARE(m_form->GetItemPath(Before), Dotted);
    QCOMPARE(RecordedMessages().size(), 0);
}

void TestFileList::aPathNoLongerListedCanBeAddedAgain_data()
{
    QTest::addColumn<bool>("ByBatch"); // deleted as the batch does, else removed by the user

    QTest::newRow("removed by the user") << false;
    QTest::newRow("deleted after its conversion") << true;
}

void TestFileList::aPathNoLongerListedCanBeAddedAgain()
{
    QFETCH(bool, ByBatch);
    const QString First = makeFile(QStringLiteral("first.webm"));
    const QString Second = makeFile(QStringLiteral("second.webm"));
    addFiles({First, Second});

    if (ByBatch) {
        // Removes the row by its index, with no selection involved, unlike the other branch, which
        // selects the row and uses the Remove command.
        m_form->DeleteItem(0);
    } else {
        m_form->lstFilesToConvert->topLevelItem(0)->setSelected(true);
        m_form->btnRemoveClick();
    }
    QCOMPARE(m_form->FileCount(), 1);

    // First is no longer listed, so it is taken again and goes to the end; Second is still listed
    // and is passed over. The order becomes Second, First. If either way of removing a row left
    // its path remembered, First would be refused here.
    addFiles({First, Second});
    QCOMPARE(m_form->FileCount(), 2);
    QCOMPARE(m_form->GetItemPath(0), Second);
    QCOMPARE(m_form->GetItemPath(1), First);
}

// The length is 5368709123 bytes. Cut to 32 bits it would read 1073741827, a believable but wrong
// size of about 1 GiB, so the test needs a file longer than 4 GiB. The cast to qint64 keeps the
// multiplication itself from overflowing an int.
void TestFileList::sizeIsReadAs64Bits()
{
    // A sparse file: 5 GiB of length without the disk space.
    const qint64 Size = 5 * (qint64(1) << 30) + 3;
    const QString Path = makeFile(QStringLiteral("large.webm"), Size);
    addFiles({Path});
    QCOMPARE(m_form->FileCount(), 1);
    QCOMPARE(m_form->ItemSize(0), Size);
}

void TestFileList::dropKeepsOrderAndPassesOverOtherFiles()
{
    const QString Zulu = makeFile(QStringLiteral("zulu.webm"), 1);
    const QString Alpha = makeFile(QStringLiteral("Alpha.WEBM"), 2);
    // Zulu is handed over before Alpha, so sorting by name would show up as a wrong order. The web
    // address ends in .webm but is no local file, and the other two have the wrong extension; none
    // of the three may bring a message.
    drop({QUrl::fromLocalFile(makeFile(QStringLiteral("notes.txt"))), QUrl::fromLocalFile(Zulu),
          QUrl(QStringLiteral("https://example.org/remote.webm")),
          QUrl::fromLocalFile(makeFile(QStringLiteral("clip.mp4"))), QUrl::fromLocalFile(Alpha)});

    QTRY_COMPARE(m_form->FileCount(), 2);
    QCOMPARE(m_form->GetItemPath(0), Zulu);
    QCOMPARE(m_form->GetItemPath(1), Alpha);
    QCOMPARE(controlState(), RowsNoneSelected);
    QCOMPARE(RecordedMessages().size(), 0);
}

void TestFileList::dropStopsAtTheFirstUnreadableFile()
{
    const QString One = makeFile(QStringLiteral("one.webm"));
    const QString Three = makeFile(QStringLiteral("three.webm"));
    // A path through a file, as if it were a folder: it cannot be read (a folder named x.webm
    // would be taken for the files in it).
    const QString Unreadable = One + QStringLiteral("/inner.webm");
    // The unreadable path ends in .webm, so it passes the check of the extension and fails only
    // when the file is read. Three is a good file but comes after the failure, so it must not be
    // listed.
    drop({QUrl::fromLocalFile(One), QUrl::fromLocalFile(Unreadable), QUrl::fromLocalFile(Three)});

    QTRY_COMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().at(0).Kind, int(TMessageKind::Error));
    QCOMPARE(RecordedMessages().at(0).Caption, QStringLiteral("Kestrova"));
    QCOMPARE(RecordedMessages().at(0).Text, QStringLiteral("Invalid file name - %1.").arg(QDir::toNativeSeparators(Unreadable)));
    QCOMPARE(m_form->FileCount(), 1);
    // One was listed before the failure and stays. The files before the bad one are kept, and
    // those from it onwards are given up.
    QCOMPARE(m_form->GetItemPath(0), One);

    // The program goes on: the next drop is handled as usual.
    drop({QUrl::fromLocalFile(Three)});
    // One is still there and Three joins it, which makes 2. The count of messages staying at 1
    // shows that the earlier failure is not reported again.
    QTRY_COMPARE(m_form->FileCount(), 2);
    QCOMPARE(RecordedMessages().size(), 1);
}

void TestFileList::folderBringsTheWebmFilesUnderIt_data()
{
    QTest::addColumn<bool>("Dropped");
    QTest::newRow("dropped") << true;
    QTest::newRow("chosen with Add...") << false;
}

void TestFileList::folderBringsTheWebmFilesUnderIt()
{
    QFETCH(bool, Dropped);
    const QString First = makeFile(QStringLiteral("first.webm"));
    const QString Folder = makeFolder(QStringLiteral("clips"));
    const QString Ten = makeFile(QStringLiteral("clips/Part 10.webm"));
    // Expected before "Part 10.webm", as 9 is less than 10 and case does not count. Compared
    // character by character, "Part 10" would come first, both for its capital P and because 1
    // sorts before 9.
    const QString Nine = makeFile(QStringLiteral("clips/part 9.WEBM"));
    const QString Inner = makeFile(QStringLiteral("clips/older/a.webm"));
    makeFile(QStringLiteral("clips/notes.txt"));
    makeFile(QStringLiteral("clips/older/a.mp4"));
    makeFolder(QStringLiteral("clips/empty.webm")); // a folder, whatever its name: nothing in it
    // A folder reached again through a link is not walked twice (nor for ever).
    QFile::link(m_dir->filePath(QStringLiteral("clips")), m_dir->filePath(QStringLiteral("clips/again")));
    const QString Last = makeFile(QStringLiteral("last.webm"));

    // The folder stands between two files. This shows that an item after a folder waits for the
    // folder's contents: if Last were added at once, it would come before Inner.
    const QStringList Items{First, Folder, Last};
    if (Dropped) {
        QList<QUrl> Urls;
        for (const QString &Item : Items)
            Urls << QUrl::fromLocalFile(Item);
        drop(Urls);
    } else {
        addFiles(Items);
    }
    // In the folder: its subfolders first, then its files, names in the order people read them.
    const QStringList Expected{First, Inner, Nine, Ten, Last};
    // Waits for the full count first, so that every index used in the loop below has a row.
    QTRY_COMPARE(m_form->FileCount(), int(Expected.size()));
    for (int Row = 0; Row < Expected.size(); ++Row)
        QCOMPARE(m_form->GetItemPath(Row), Expected.at(Row));
    QCOMPARE(RecordedMessages().size(), 0);
}

void TestFileList::aLargeFolderIsWalkedWhileTheWindowAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("dropped") << "drop";
    QTest::newRow("chosen with Add...") << "add";
    QTest::newRow("handed over (or on the command line)") << "open";
}

void TestFileList::aLargeFolderIsWalkedWhileTheWindowAnswers()
{
    QFETCH(QString, how);
    const QStringList Expected = makeLargeTree(QStringLiteral("videos"));
    const QString Root = QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("videos")));

    // A timer that fires whenever the event loop turns: a walk on the window's thread would let
    // it see the list only empty or full, never part-way.
    int PartWay = 0;
    QTimer Ticker;
    // With an interval of 0 the timer fires each time the event loop has worked through its
    // waiting events, which is as often as the list can be looked at from this thread.
    Ticker.setInterval(0);
    connect(&Ticker, &QTimer::timeout, this, [&] {
        const int Rows = m_form->FileCount();
        // Counts only the looks that find some of the 3012 files but not all of them. An empty or
        // a complete list adds nothing.
        PartWay += Rows > 0 && Rows < Expected.size() ? 1 : 0;
    });
    bool Done = false;
    // Connected before the walk is started, so the signal cannot come too early to be noticed.
    connect(m_form.get(), &TMainForm::FoldersAdded, this, [&] { Done = true; });
    Ticker.start();
    // Three ways into the list with the same outcome expected: the drop event, the Add... command
    // and OpenPaths().
    if (how == u"drop")
        drop({QUrl::fromLocalFile(Root)});
    else if (how == u"add")
        addFiles({Root});
    else
        m_form->OpenPaths({Root});
    // Runs the event loop while it waits, which is what lets both the results of the walk and the
    // ticker get their turn. The 60 seconds are an upper limit; the wait ends as soon as Done is
    // set.
    QTRY_VERIFY_WITH_TIMEOUT(Done, 60000);
    Ticker.stop();

    // One look at a half-filled list is enough to prove that the window kept handling events
    // during the walk.
    QVERIFY(PartWay > 0);
    QCOMPARE(listed(), Expected);
    QCOMPARE(controlState(), RowsNoneSelected);
    QCOMPARE(RecordedMessages().size(), 0);
}

void TestFileList::convertWaitsForTheWalk()
{
    // Decided: a batch converts the list as it stands, so Convert waits until every folder
    // handed in has been walked; what is listed before stays convertible afterwards.
    const QString First = makeFile(QStringLiteral("first.webm"));
    const QStringList Tree = makeLargeTree(QStringLiteral("videos"));
    addFiles({First});
    // Convert is available with one file listed, so its being disabled further down can only come
    // from the walk.
    QVERIFY(m_form->btnConvert->isEnabled());

    m_form->OpenPaths({QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("videos")))});
    // Checked right after OpenPaths(), before any event is handled: the form has to count as busy
    // from the call itself, not from the first result. Otherwise there would be a moment in which
    // Convert could start on a list still growing.
    QVERIFY(m_form->IsAddingFolders());
    QVERIFY(!m_form->btnConvert->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!m_form->IsAddingFolders(), 60000);
    QVERIFY(m_form->btnConvert->isEnabled());
    // The file listed earlier keeps its place at the top, and the whole tree follows it.
    QCOMPARE(listed(), QStringList{First} + Tree);
}

void TestFileList::closingTheWindowStopsTheWalk()
{
    const QStringList Tree = makeLargeTree(QStringLiteral("videos"));
    const QString After = makeFile(QStringLiteral("after.webm"));
    // After stands behind the folder, so it is still waiting its turn when the window closes.
    m_form->OpenPaths({QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("videos"))), After});
    QVERIFY(m_form->IsAddingFolders());

    // close() returns true only if the window agreed to close; a walk in progress must not make it
    // refuse.
    QVERIFY(m_form->close());
    QVERIFY(!m_form->IsAddingFolders());
    // Nothing joins the list any more: neither the rest of the folder nor the file after it.
    const QStringList Listed = listed();
    // Results that the walk had already queued for the window would be delivered by these two
    // calls. They get their chance to join the list before it is compared.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(listed(), Listed);
    // Confirms that the close came in the middle of the walk. With the whole tree already listed,
    // an unchanged list would prove nothing.
    QVERIFY(Listed.size() < Tree.size());
    QVERIFY(!Listed.contains(After));
}

void TestFileList::dropIsACopyNeverAMove()
{
    // A source that is told "moved" may delete its files.
    QMimeData Data;
    Data.setUrls({QUrl::fromLocalFile(makeFile(QStringLiteral("clip.webm")))});
    QDragEnterEvent Enter(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, &Data, Qt::LeftButton,
                          Qt::NoModifier);
    // Puts the event in the state of a drag that is about to move, so the form has to change the
    // action itself; merely accepting what is proposed would leave it at MoveAction.
    Enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(m_form.get(), &Enter);
    QVERIFY(Enter.isAccepted());
    QCOMPARE(Enter.dropAction(), Qt::CopyAction);

    QDropEvent Drop(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, &Data, Qt::LeftButton,
                    Qt::NoModifier);
    // The drop is a separate event with an action of its own, and its final action is what the
    // source is told. Choosing copy when the drag entered is therefore not enough.
    Drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(m_form.get(), &Drop);
    QVERIFY(Drop.isAccepted());
    QCOMPARE(Drop.dropAction(), Qt::CopyAction);
    QTRY_COMPARE(m_form->FileCount(), 1);
}

void TestFileList::dragOfNonFilesIsRefused()
{
    QMimeData Data;
    // The address ends in .webm, so only the check for a local file can refuse it.
    Data.setUrls({QUrl(QStringLiteral("https://example.org/clip.webm"))});
    QDragEnterEvent Enter(QPoint(50, 50), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_form.get(), &Enter);
    QVERIFY(!Enter.isAccepted());

    QMimeData Text;
    // Text that looks like a path is still text and not a list of files, so it is refused as well.
    Text.setText(QStringLiteral("/tmp/clip.webm"));
    QDragEnterEvent TextEnter(QPoint(50, 50), Qt::CopyAction, &Text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_form.get(), &TextEnter);
    QVERIFY(!TextEnter.isAccepted());
}

void TestFileList::readErrors_data()
{
    // Path first carries the name of a recipe, which readErrors() replaces with a real path. A
    // "%1" in Text stands for that path.
    QTest::addColumn<QString>("Path");
    QTest::addColumn<int>("Code");
    QTest::addColumn<QString>("Text");

    // Rows are built in readErrors from a fresh folder; here only their recipes.
    QTest::newRow("missing file") << "missing" << 2 << "The specified file was not found";
    // The link itself exists, but reading follows it, so the result is the same as for a missing
    // file. In this table, code 2 goes with a target that is absent, 3 with a path that cannot be
    // followed, and 5 with something that exists but is not a regular file.
    QTest::newRow("link to nothing") << "dangling" << 2 << "The specified file was not found";
    QTest::newRow("regular file used as a folder") << "notdir" << 3 << "Invalid file name - %1";
    QTest::newRow("name longer than the file system allows") << "toolong" << 3 << "Invalid file name - %1";
    QTest::newRow("links in a loop") << "loop" << 3 << "Invalid file name - %1";
    QTest::newRow("folder") << "folder" << 5 << "File access denied";
    QTest::newRow("FIFO without a writer") << "fifo" << 5 << "File access denied";
    QTest::newRow("socket") << "socket" << 5 << "File access denied";
    QTest::newRow("device") << "device" << 5 << "File access denied";
}

void TestFileList::readErrors()
{
    QFETCH(QString, Path);
    QFETCH(int, Code);
    QFETCH(QString, Text);

    // Path is overwritten below, so the name of the recipe is kept for the comparisons.
    const QString Recipe = Path;
#ifdef Q_OS_WIN
    if (QStringList{"dangling", "loop", "fifo", "socket", "device"}.contains(Recipe))
        QSKIP("symbolic links, FIFOs, sockets and devices in folders are POSIX things");
#endif
    if (Recipe == u"toolong" && RunningUnderWine())
        QSKIP("Wine reports a name too long as not found; Windows as an invalid name");
    // Declared outside the branches so that the socket stays open until ReadFileSize() has been
    // called.
    std::unique_ptr<TSocketFile> Socket;
    if (Recipe == u"missing") {
        Path = m_dir->filePath(QStringLiteral("missing.webm"));
    } else if (Recipe == u"dangling") {
        Path = m_dir->filePath(QStringLiteral("dangling.webm"));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("nowhere.webm")), Path));
    } else if (Recipe == u"notdir") {
        // plain.webm is a regular file, so the step into it fails, although the part before the
        // slash does exist.
        Path = makeFile(QStringLiteral("plain.webm")) + QStringLiteral("/inner.webm");
    } else if (Recipe == u"toolong") {
        // 300 letters and ".webm" make a name of 305 characters, more than the 255 that common
        // file systems allow for one name.
        Path = m_dir->filePath(QString(300, u'n') + QStringLiteral(".webm"));
    } else if (Recipe == u"loop") {
        Path = m_dir->filePath(QStringLiteral("a.webm"));
        // a.webm points to b.webm, which does not exist yet; a symbolic link may be made before
        // its target. The next line points b.webm back to a.webm and closes the loop.
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("b.webm")), Path));
        QVERIFY(QFile::link(Path, m_dir->filePath(QStringLiteral("b.webm"))));
    } else if (Recipe == u"folder") {
        Path = makeFolder(QStringLiteral("x.webm"));
    } else if (Recipe == u"fifo") {
        // Opening it for reading would wait for a writer for ever.
        Path = m_dir->filePath(QStringLiteral("pipe.webm"));
        QVERIFY(MakeFifo(Path));
    } else if (Recipe == u"socket") {
        Path = m_dir->filePath(QStringLiteral("socket.webm"));
        Socket = std::make_unique<TSocketFile>(Path);
        QVERIFY(Socket->isBound());
    } else if (Recipe == u"device") {
        Path = m_dir->filePath(QStringLiteral("null.webm"));
        // A link to an existing device serves as well as a device of its own, and creating one
        // normally needs root.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), Path));
    }

    try {
        ReadFileSize(Path);
        QFAIL("no error");
    } catch (const EInOutError &Error) {
        QCOMPARE(Error.code(), Code);
        // The path is quoted exactly as it was passed in. The message has no full stop here; the
        // tests of the error box expect the same sentences with one. arg() is called only where
        // there is a "%1" to fill, since Qt warns about an argument without a place.
        QCOMPARE(Error.message(), Text.contains(u"%1") ? Text.arg(Path) : Text);
    }
}

void TestFileList::unreadableFileShowsTheErrorBoxAndKeepsNoRow()
{
    const QString Missing = m_dir->filePath(QStringLiteral("gone.webm"));
    const QString After = makeFile(QStringLiteral("after.webm"));

    // The bad path comes first, so After is never reached and the list stays empty.
    addFiles({Missing, After});
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().at(0).Caption, QStringLiteral("Kestrova"));
    QCOMPARE(RecordedMessages().at(0).Text, QStringLiteral("The specified file was not found."));
    QCOMPARE(m_form->FileCount(), 0);
    QCOMPARE(controlState(), NoRows);

    // With rows before it, those stay and the controls match them.
    const QString Before = makeFile(QStringLiteral("before.webm"));
    const QString NotDir = After + QStringLiteral("/inner.webm");
    // Now the bad path is in the middle: Before is already listed and stays, while After is given
    // up although it can be read.
    addFiles({Before, NotDir, After});
    QCOMPARE(RecordedMessages().size(), 2);
    QCOMPARE(RecordedMessages().at(1).Text, QStringLiteral("Invalid file name - %1.").arg(QDir::toNativeSeparators(NotDir)));
    QCOMPARE(m_form->FileCount(), 1);
    QCOMPARE(m_form->GetItemPath(0), Before);
    QCOMPARE(controlState(), RowsNoneSelected);
}

void TestFileList::fileWithoutReadPermission()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no permission bits that take away reading");
#else
    if (::geteuid() == 0)
        QSKIP("root reads every file whatever its permission bits say");
    const QString Path = makeFile(QStringLiteral("locked.webm"));
    // The size of such a file can still be asked for, since that needs no read permission on the
    // file itself. The expected message therefore shows that the file is tested for reading and
    // not only for its size. The folder can still be deleted afterwards, because that depends on
    // the permissions of the folder.
    QVERIFY(QFile::setPermissions(Path, QFileDevice::WriteOwner));
    addFiles({Path});
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().at(0).Text, QStringLiteral("File access denied."));
    QCOMPARE(m_form->FileCount(), 0);
#endif
}

void TestFileList::markupInAPathIsShownAsText_data()
{
    QTest::addColumn<bool>("Dropped");
    QTest::newRow("added") << false;
    QTest::newRow("dropped") << true;
}

void TestFileList::markupInAPathIsShownAsText()
{
    QFETCH(bool, Dropped);
#ifdef Q_OS_WIN
    QSKIP("file names cannot hold < or > there");
#endif
    // "<b>clip</b>.webm" is the file "b>.webm" in the folder "<b>clip<"; used as a folder itself
    // it brings the error box that quotes the whole path.
    const QString Path = makeFile(QStringLiteral("a<br>b/<b>clip</b>.webm")) + QStringLiteral("/x.webm");
    const QString Expected = QStringLiteral("Invalid file name - %1.").arg(Path);

    SetMessageHook({}); // a real box this time
    // Runs however the test ends, including the early return of a failed check. Without it, later
    // tests would open real boxes and find nothing recorded.
    const auto Restore = qScopeGuard([] { InstallRecorders(); });
    TShownBox Box;
    // Has to be set up before the files go in: a box that waits for its answer inside addFiles()
    // would otherwise hold up the test.
    AnswerNextMessageBox(Box);
    if (Dropped)
        drop({QUrl::fromLocalFile(Path)});
    else
        addFiles({Path});

    QTRY_VERIFY(Box.Seen);
    QCOMPARE(Box.Caption, QStringLiteral("Kestrova"));
    QCOMPARE(Box.Text, Expected);
    // The format matters as much as the text. Left to guess, Qt would take the <br> and <b> in the
    // path for markup and draw a different name, while the stored text still compared as equal. So
    // the label inside the box is checked too.
    QCOMPARE(Box.TextFormat, int(Qt::PlainText));
    QCOMPARE(Box.LabelText, Expected);
    QCOMPARE(Box.LabelTextFormat, int(Qt::PlainText));
    QCOMPARE(m_form->FileCount(), 0);
}

void TestFileList::failedRowTellsItsReason()
{
    // The second file is really named "&lt;b&gt;clip.webm". Decoded as HTML it would appear as
    // "<b>clip.webm", a name that is not on the disk.
    addFiles({makeFile(QStringLiteral("clip.webm")), makeFile(QStringLiteral("&lt;b&gt;clip.webm"))});
    // Markup, an entity and a run of spaces: all shown as written.
    const QString Reason = QStringLiteral("a<br>b.webm: Invalid data &amp;  found when processing input");
    m_form->MarkItemFailed(1, Reason);
    QCOMPARE(m_form->ItemFailureReason(1), Reason);

    // What a screen reader gets: the row's cells keep the file's name and location as their
    // names, and the reason is their description.
    QCoreApplication::processEvents(); // the list lays out its new rows on its next turn
    QAccessibleInterface *List = QAccessible::queryAccessibleInterface(m_form->lstFilesToConvert);
    QVERIFY(List);
    QAccessibleTableInterface *Table = List->tableInterface();
    QVERIFY(Table);
    const auto cellText = [Table](int Row, int Column, QAccessible::Text Kind) {
        // A missing cell gives a text that matches none of the expected ones, so the test fails
        // with a readable message instead of using a null pointer.
        const QAccessibleInterface *Cell = Table->cellAt(Row, Column);
        return Cell ? Cell->text(Kind) : QStringLiteral("(no cell)");
    };
    QCOMPARE(cellText(1, 0, QAccessible::Name), QStringLiteral("&lt;b&gt;clip.webm"));
    QCOMPARE(cellText(1, 1, QAccessible::Name), QDir::toNativeSeparators(m_dir->path() + u'/'));
    QCOMPARE(cellText(1, 0, QAccessible::Description), Reason);
    QCOMPARE(cellText(1, 1, QAccessible::Description), Reason);
    QCOMPARE(cellText(0, 0, QAccessible::Name), QStringLiteral("clip.webm"));
    // Row 0 has not failed. Its empty description shows that the reason stays with the row it was
    // given for.
    QCOMPARE(cellText(0, 0, QAccessible::Description), QString());

    // The tooltip, drawn the way tooltips are (as HTML when it looks like HTML), reads the same.
    for (const int Column : {0, 1}) {
        const QString Tip = m_form->lstFilesToConvert->topLevelItem(1)->toolTip(Column);
        QTextDocument Drawn;
        // Draws the tip by the same rule that Qt's tooltip label uses for its text. toPlainText()
        // then gives what a reader would see, and it turns no-break spaces into ordinary ones, so
        // a run of spaces may be kept in that way.
        if (Qt::mightBeRichText(Tip))
            Drawn.setHtml(Tip);
        else
            Drawn.setPlainText(Tip);
        QCOMPARE(Drawn.toPlainText(), Reason);
    }

    // The next batch's failure replaces the reason everywhere.
    m_form->MarkItemFailed(1, QStringLiteral("Conversion failed!"));
    // The cell is asked again through the interface obtained earlier, so the new reason has to
    // reach a screen reader that was already connected to the list.
    QCOMPARE(cellText(1, 0, QAccessible::Description), QStringLiteral("Conversion failed!"));
    QCOMPARE(m_form->ItemFailureReason(1), QStringLiteral("Conversion failed!"));
}

// The reason as the tooltip window shows it on hover: each of its lines in one piece, however
// long (a path is never broken into a narrow column), in the tooltip colours of the system.
void TestFileList::failureTooltipShowsOnOneLine()
{
    addFiles({makeFile(QStringLiteral("one.webm"))});
    // Contains "&" and "<two>", which would be lost or altered if they were put into HTML
    // unescaped, and spaces at which a line could be broken.
    const QString Reason = QDir::toNativeSeparators(
        QStringLiteral("C:/nope/sub/a folder with a long name/one & <two>.mp4: No such file or directory"));
    m_form->MarkItemFailed(0, Reason);
    QTreeWidget *List = m_form->lstFilesToConvert;
    QCoreApplication::processEvents(); // the list lays out its new row on its next turn
    const QPoint At = List->visualItemRect(List->topLevelItem(0)).center();
    // Sent straight to the viewport, so the test neither moves the mouse nor waits for the hover
    // delay. The event carries the point twice: relative to the viewport, to find the row, and on
    // the screen, to place the tip.
    QHelpEvent Hover(QEvent::ToolTip, At, List->viewport()->mapToGlobal(At));
    QCoreApplication::sendEvent(List->viewport(), &Hover);

    // The tooltip window is of a class private to Qt, so it is found by its class name among the
    // top-level windows and then used as the QLabel it derives from.
    const auto ShownTip = []() -> QLabel * {
        for (QWidget *Widget : QApplication::topLevelWidgets())
            if (Widget->inherits("QTipLabel") && Widget->isVisible())
                return qobject_cast<QLabel *>(Widget);
        return nullptr;
    };
    QLabel *Tip = nullptr;
    // The macro evaluates its expression again on every try, so the assignment inside it leaves
    // the label in Tip as soon as one is showing.
    QTRY_VERIFY((Tip = ShownTip()) != nullptr);
    const auto HideTip = qScopeGuard([] { QToolTip::hideText(); });
    QTextDocument Drawn;
    Drawn.setHtml(Tip->text());
    QCOMPARE(Drawn.toPlainText(), Reason);
    // As wide as the whole reason on one line, and one line high.
    const QFontMetrics Metrics(Tip->font());
    // A wrapped text would be narrower than the reason measured as one line in the tip's own font.
    QVERIFY2(Tip->width() >= Metrics.horizontalAdvance(Reason),
             qPrintable(QStringLiteral("%1 px wide for a reason of %2 px")
                            .arg(Tip->width()).arg(Metrics.horizontalAdvance(Reason))));
    // Less than two lines leaves room for the margins around one line, while a second line of text
    // would go over the limit.
    QVERIFY2(Tip->height() < 2 * Metrics.lineSpacing(),
             qPrintable(QStringLiteral("%1 px high for lines of %2 px").arg(Tip->height()).arg(Metrics.lineSpacing())));
    QCOMPARE(Tip->palette().color(Tip->backgroundRole()), QToolTip::palette().color(QPalette::ToolTipBase));
    QCOMPARE(Tip->palette().color(Tip->foregroundRole()), QToolTip::palette().color(QPalette::ToolTipText));
}

void TestFileList::stateFollowsAddSelectAndRemove()
{
    QCOMPARE(controlState(), NoRows);

    addFiles({makeFile(QStringLiteral("a.webm")), makeFile(QStringLiteral("b.webm"))});
    QCOMPARE(controlState(), RowsNoneSelected);

    // Selected through the item and not by a click, so the controls have to follow the selection
    // itself, however it is changed.
    m_form->lstFilesToConvert->topLevelItem(1)->setSelected(true);
    QCOMPARE(controlState(), RowsSelected);
    m_form->lstFilesToConvert->topLevelItem(1)->setSelected(false);
    QCOMPARE(controlState(), RowsNoneSelected);

    m_form->lstFilesToConvert->selectAll();
    QCOMPARE(controlState(), RowsSelected);
    m_form->mniRemove->trigger();
    QCOMPARE(m_form->FileCount(), 0);
    QCOMPARE(controlState(), NoRows);
}

void TestFileList::removeDeletesOnlySelectedRows_data()
{
    QTest::addColumn<QList<int>>("Selected"); // of five rows
    QTest::addColumn<QList<int>>("Remaining");

    // Shows whether indices are still right after a deletion. Once row 0 is gone, the former row 2
    // stands at index 1; deleting index 2 next would remove the former row 3 and leave 1, 2, 4
    // instead of 1, 3, 4.
    QTest::newRow("first and third") << QList<int>{0, 2} << QList<int>{1, 3, 4};
    QTest::newRow("a run in the middle and the last row") << QList<int>{1, 2, 4} << QList<int>{0, 3};
    QTest::newRow("a run at the start") << QList<int>{0, 1, 2} << QList<int>{3, 4};
    QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4} << QList<int>{};
}

void TestFileList::removeDeletesOnlySelectedRows()
{
    QFETCH(QList<int>, Selected);
    QFETCH(QList<int>, Remaining);
    QStringList Files;
    for (int I = 0; I < 5; ++I)
        Files << makeFile(QStringLiteral("%1.webm").arg(I));
    addFiles(Files);
    for (int Row : Selected)
        m_form->lstFilesToConvert->topLevelItem(Row)->setSelected(true);

    // A real click on the button, which a disabled button would ignore, so the selection made
    // above must have enabled it.
    QTest::mouseClick(m_form->btnRemove, Qt::LeftButton);

    QCOMPARE(m_form->FileCount(), Remaining.size());
    for (int I = 0; I < Remaining.size(); ++I) {
        // Remaining holds the original row numbers. For "first and third" it is 1, 3, 4, so row 1
        // must now show Files[3], which is 3.webm.
        QCOMPARE(m_form->GetItemPath(I), Files.at(Remaining.at(I)));
        // The selection must not pass to a neighbour of a removed row, or pressing Remove again
        // would delete files nobody chose.
        QVERIFY(!m_form->lstFilesToConvert->topLevelItem(I)->isSelected());
    }
    QCOMPARE(controlState(), Remaining.isEmpty() ? NoRows : RowsNoneSelected);

    // The removed files can come back; the remaining ones are still listed once.
    addFiles(Files);
    // Back to five rows: only the removed paths were added, and those still listed were passed
    // over.
    QCOMPARE(m_form->FileCount(), Files.size());
}

void TestFileList::deleteKeys_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("Modifiers");
    QTest::addColumn<bool>("Select");

    QTest::newRow("Delete, nothing selected") << Qt::KeyboardModifiers() << false;
    QTest::newRow("Delete") << Qt::KeyboardModifiers() << true;
    QTest::newRow("Shift+Delete") << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    QTest::newRow("Ctrl+Delete") << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
}

void TestFileList::deleteKeys()
{
    QFETCH(Qt::KeyboardModifiers, Modifiers);
    QFETCH(bool, Select);
    addFiles({makeFile(QStringLiteral("a.webm")), makeFile(QStringLiteral("b.webm"))});
    if (Select)
        m_form->lstFilesToConvert->topLevelItem(0)->setSelected(true);

    QTest::keyClick(m_form->lstFilesToConvert, Qt::Key_Delete, Modifiers);

    // With a row selected, exactly that one goes, whatever the modifier; with none selected, both
    // stay. Either way at least one unselected row is left, so the same control state holds for
    // every data row.
    QCOMPARE(m_form->FileCount(), Select ? 1 : 2);
    QCOMPARE(controlState(), RowsNoneSelected);
    QCOMPARE(RecordedShellCalls().size(), 0);
}

void TestFileList::enterPlaysOnlyWithASelectedRow()
{
    const QString First = makeFile(QStringLiteral("a.webm"));
    const QString Second = makeFile(QStringLiteral("b.webm"));
    addFiles({First, Second});

    // The main key and the one on the number pad have different codes, so both are pressed.
    // Without a selected row neither may play anything.
    QTest::keyClick(m_form->lstFilesToConvert, Qt::Key_Return);
    QTest::keyClick(m_form->lstFilesToConvert, Qt::Key_Enter);
    QCOMPARE(RecordedShellCalls().size(), 0);

    m_form->lstFilesToConvert->topLevelItem(1)->setSelected(true);
    // Holding Shift does not stop the key from playing the selected row.
    QTest::keyClick(m_form->lstFilesToConvert, Qt::Key_Enter, Qt::ShiftModifier);
    QCOMPARE(RecordedShellCalls().size(), 1);
    // The second member of a recorded call is the path; the first is the verb, which doubleClick()
    // checks as "open".
    QCOMPARE(RecordedShellCalls().at(0).second, Second);
    QCOMPARE(m_form->FileCount(), 2);
}

void TestFileList::doubleClick_data()
{
    QTest::addColumn<int>("Rows");
    QTest::addColumn<int>("Selected"); // selected before the gesture; -1: none
    QTest::addColumn<QString>("Target"); // "hint", "below the rows", or "row N"
    QTest::addColumn<int>("Dialogs");
    QTest::addColumn<int>("Played"); // the row played; -1: none

    QTest::newRow("empty list") << 0 << -1 << "below the rows" << 1 << -1;
    QTest::newRow("hint text") << 0 << -1 << "hint" << 1 << -1;
    QTest::newRow("below the rows, none selected") << 2 << -1 << "below the rows" << 0 << -1;
    // The first press on empty space clears the selection, as in every list.
    QTest::newRow("below the rows, one selected") << 2 << 0 << "below the rows" << 0 << -1;
    QTest::newRow("on a row, none selected") << 3 << -1 << "row 1" << 0 << 1;
    // The gesture's own first press selects the row under it, and that row plays.
    QTest::newRow("on a row, another selected") << 3 << 2 << "row 1" << 0 << 1;
}

void TestFileList::doubleClick()
{
    QFETCH(int, Rows);
    QFETCH(int, Selected);
    QFETCH(QString, Target);
    QFETCH(int, Dialogs);
    QFETCH(int, Played);

    QStringList Files;
    for (int I = 0; I < Rows; ++I)
        Files << makeFile(QStringLiteral("%1.webm").arg(I));
    addFiles(Files);
    QTreeWidget *List = m_form->lstFilesToConvert;
    if (Selected >= 0)
        List->topLevelItem(Selected)->setSelected(true);

    // A file that is not yet listed, so each dialog opened adds exactly one row, and the expected
    // row count is Rows + Dialogs.
    const QString Chosen = makeFile(QStringLiteral("chosen.webm"));
    int Asked = 0;
    TMainForm::SetAskForFilesHook([&](QWidget *Owner) {
        ++Asked;
        // QCOMPARE leaves with a plain "return;" on failure, which does not compile in a function
        // that returns a list. The small inner function, called on the spot, gives it a place to
        // return from.
        [&] { QCOMPARE(Owner, m_form.get()); }();
        return QStringList{Chosen};
    });

    if (Target == u"hint") {
        DoubleClickAt(m_form->lblAddFiles, m_form->lblAddFiles->rect().center());
    } else if (Target.startsWith(u"row ")) {
        // Skips the four characters of "row ", so "row 1" gives index 1.
        const int Row = Target.mid(4).toInt();
        DoubleClickAt(List->viewport(), List->visualItemRect(List->topLevelItem(Row)).center());
    } else {
        // Below the last row, away from the hint that covers the middle of the list.
        DoubleClickAt(List->viewport(), QPoint(5, List->viewport()->height() - 5));
    }

    QCOMPARE(Asked, Dialogs);
    QCOMPARE(m_form->FileCount(), Rows + Dialogs);
    // At most one call: the two presses of a double click must not play the file twice.
    QCOMPARE(RecordedShellCalls().size(), Played < 0 ? 0 : 1);
    if (Played >= 0)
        QCOMPARE(RecordedShellCalls().at(0), qMakePair(QStringLiteral("open"), Files.at(Played)));
}

void TestFileList::rightClickOnARowOffersItsCommands()
{
    QStringList Files;
    for (int I = 0; I < 3; ++I)
        Files << makeFile(QStringLiteral("%1.webm").arg(I));
    addFiles(Files);
    QTreeWidget *List = m_form->lstFilesToConvert;
    // Another row is selected beforehand, so the check below shows that the right click moves the
    // selection instead of adding to it.
    List->topLevelItem(0)->setSelected(true);

    // The right button's press selects the row under it, then the menu opens with its commands.
    RightClickAt(List->viewport(), List->visualItemRect(List->topLevelItem(2)).center());
    QTRY_VERIFY(m_form->PopupMenu->isVisible());
    QCOMPARE(List->selectedItems(), QList<QTreeWidgetItem *>{List->topLevelItem(2)});
    QCOMPARE(controlState(), RowsSelected);

    // Clicks the entry at its place in the menu, as a user would, rather than triggering its
    // action directly.
    QTest::mouseClick(m_form->PopupMenu, Qt::LeftButton, {},
                      m_form->PopupMenu->actionGeometry(m_form->mniPlay).center());
    QTRY_VERIFY(!m_form->PopupMenu->isVisible());
    QCOMPARE(RecordedShellCalls().size(), 1);
    QCOMPARE(RecordedShellCalls().at(0), qMakePair(QStringLiteral("open"), Files.at(2)));
}

void TestFileList::addDialogStartsWhereTheFilesAre()
{
    // What each opening of the dialog shows; a name is typed into the first and left there.
    struct TSeen {
        // These defaults are what gets recorded when no dialog is open. They match none of the
        // expected values, so a dialog that failed to appear is noticed in the loop at the end.
        QWidget *Parent = nullptr;
        QString Title;
        int FileMode = -1;
        QStringList Filters;
        bool SizeGrip = false;
        QString Folder;
        QString TypedName;
    };
    QList<TSeen> Seen;
    // Has to be called before the dialog is opened, because btnAddFilesClick() does not return
    // until the dialog is closed. The timer fires inside the dialog's own event loop, looks at it,
    // types Type if there is any, and closes it.
    const auto answerDialog = [&Seen](const QString &Type) {
        QTimer::singleShot(0, [&Seen, Type] {
            auto *Dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!Dialog) {
                Seen.append(TSeen{});
                return;
            }
            // The object name of the name field in Qt's own file dialog. If there is no such
            // field, the text recorded below differs from the empty one expected.
            auto *Name = Dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // Recorded before anything is typed, so TypedName is what the dialog opened with. If
            // "stale.webm" came back from the first opening, it would be seen in the second.
            Seen.append(TSeen{Dialog->parentWidget(), Dialog->windowTitle(), int(Dialog->fileMode()), Dialog->nameFilters(),
                              Dialog->isSizeGripEnabled(), QDir(Dialog->directory()).absolutePath(),
                              Name ? Name->text() : QStringLiteral("(no name field)")});
            if (Name && !Type.isEmpty())
                Name->setText(Type);
            // Cancelling adds no files, so the list still has just the dropped one at the end.
            Dialog->reject();
        });
    };
    const QString Videos = GetSpecialFolderPath(TSpecialFolder::Videos);
    // With nothing added yet, the start is the user's folder for videos.
    QCOMPARE(m_form->AddFilesStartFolder(), Videos);
    answerDialog(QStringLiteral("stale.webm"));
    m_form->btnAddFilesClick();

    // A file added by any way (here a drop) moves the start to its folder.
    const QString Folder = makeFolder(QStringLiteral("my videos"));
    const QString Clip = makeFile(QStringLiteral("my videos/clip.webm"));
    drop({QUrl::fromLocalFile(Clip)});
    QTRY_COMPARE(m_form->FileCount(), 1);
    QCOMPARE(m_form->AddFilesStartFolder(), Folder + QDir::separator());
    answerDialog(QString());
    m_form->btnAddFilesClick();

    QCOMPARE(Seen.size(), 2);
    for (const TSeen &Dialog : Seen) {
        QCOMPARE(Dialog.Parent, m_form.get());
        QCOMPARE(Dialog.Title, QStringLiteral("Add Files"));
        QCOMPARE(Dialog.FileMode, int(QFileDialog::ExistingFiles));
        QCOMPARE(Dialog.Filters, QStringList{QStringLiteral("WebM Video (*.webm)")});
        QVERIFY(Dialog.SizeGrip);
        QCOMPARE(Dialog.TypedName, QString()); // never the name typed the time before
    }
    // A dialog cannot open in a folder that does not exist, and not every machine that runs the
    // tests has one for videos.
    if (QFileInfo(Videos).isDir())
        QCOMPARE(Seen[0].Folder, QDir(Videos).absolutePath());
    QCOMPARE(Seen[1].Folder, QDir(Folder).absolutePath());
    QCOMPARE(m_form->FileCount(), 1);
}

// A name or folder wider than its column can be read whole in its cell's tooltip, as plain text.
void TestFileList::cutCellsShowTheirWholeTextAsTooltip()
{
    // "&" would start an entity, were the text read as rich text.
    const QString Name = QStringLiteral("a recording of the whole afternoon's meeting, with questions &amp; answers.webm");
    const QString Folder = makeFolder(QStringLiteral("a folder whose name is longer than its column"));
    const QString Clip = makeFile(QStringLiteral("a folder whose name is longer than its column/") + Name);
    addFiles({Clip});
    QTreeWidget *List = m_form->lstFilesToConvert;
    QTreeWidgetItem *Row = List->topLevelItem(0);
    QVERIFY(Row);
    // In the order of the columns, so the number of the column serves as the index: the name in 0,
    // the folder with its closing separator in 1.
    const QString Texts[] = {Name, Folder + QDir::separator()};
    for (const int Column : {0, 1}) {
        // Cut where it is drawn.
        QVERIFY(List->fontMetrics().horizontalAdvance(Texts[Column]) > List->columnWidth(Column));
        // The check above makes sure that the text really is too wide for its column; only then
        // does the tip have something to show that the cell does not.
        const QString Tip = Row->toolTip(Column);
        QTextDocument Drawn;
        if (Qt::mightBeRichText(Tip))
            Drawn.setHtml(Tip);
        else
            Drawn.setPlainText(Tip);
        QCOMPARE(Drawn.toPlainText(), Texts[Column]);
    }

    // Shown on hover over the cell.
    const QRect Cell = List->visualRect(List->model()->index(0, 0));
    // Sent directly to the viewport, at the middle of the first cell, so no mouse has to rest
    // there.
    QHelpEvent Hover(QEvent::ToolTip, Cell.center(), List->viewport()->mapToGlobal(Cell.center()));
    QCoreApplication::sendEvent(List->viewport(), &Hover);
    QTRY_VERIFY(QToolTip::isVisible());
    // The name itself contains "&amp;". Escaped for a tip drawn as HTML it becomes "&amp;amp;",
    // which is read back as "&amp;". Left unescaped, it would be shown as a bare "&".
    QVERIFY2(QToolTip::text().contains(QStringLiteral("questions &amp;amp; answers")), qPrintable(QToolTip::text()));
    QToolTip::hideText();
}

// Creates main() with a QApplication and runs the slots of the class. The class is defined in this
// source file, so the output of moc for it has to be included below, after the definition.
QTEST_MAIN(TestFileList)
#include "tst_filelist.moc"
