// The main window as it comes up: every control where it belongs, with its caption and state,
// the values that start-up fills in, the popup menu, the tab order, and the wiring of the
// mouse and keyboard to the handlers.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "engine/conversion.h"
#include "engine/verdict.h"
#include "testsupport.h"
#include "ui/main/mainform.h"

namespace {
// The casts are tried in turn and the first match gives the caption. QAbstractButton covers push
// buttons and radio buttons alike, and a null pointer or a widget of another kind gives an empty
// string.
QString captionOf(const QWidget *Control)
{
    if (const auto *Button = qobject_cast<const QAbstractButton *>(Control))
        return Button->text();
    if (const auto *Label = qobject_cast<const QLabel *>(Control))
        return Label->text();
    if (const auto *Group = qobject_cast<const QGroupBox *>(Control))
        return Group->title();
    if (const auto *Edit = qobject_cast<const QLineEdit *>(Control))
        return Edit->text();
    return {};
}

// A home folder of the test's own, with or without a video folder; HOME points at it while the
// object lives.
class THome
{
public:
    // Both variables are saved in the initialiser list, before the body changes them. A value
    // other than "folder" or "file", such as "none", leaves the home without a Videos entry.
    explicit THome(const QString &VideoFolder)
        : m_saved(qgetenv("HOME")), m_savedConfig(qgetenv("XDG_CONFIG_HOME"))
    {
        if (VideoFolder == u"folder")
            QDir(m_dir.path()).mkdir(QStringLiteral("Videos"));
        else if (VideoFolder == u"file")
            QFile(m_dir.filePath(QStringLiteral("Videos"))).open(QIODevice::WriteOnly);
        // Outside Windows, Qt derives the user's standard folders from this variable, so a form
        // must be built after this object for its output folder to start in the temporary home.
        qputenv("HOME", QFile::encodeName(m_dir.path()));
        // No user-dirs.dirs of the real user may name another folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral(".config"))));
    }
    ~THome()
    {
        qputenv("HOME", m_saved);
        // A null value means the variable was not set at all, as opposed to set but empty. Writing
        // it back as an empty string would leave a variable that was not there before, so it is
        // removed instead.
        if (m_savedConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_savedConfig);
    }
    // A copy would put the environment back a second time, possibly while another object still
    // relies on its own home.
    Q_DISABLE_COPY_MOVE(THome)
    QString path() const { return m_dir.path(); }

private:
    // The folder is deleted with this member, after the destructor body has already pointed HOME
    // away from it.
    QTemporaryDir m_dir;
    QByteArray m_saved;
    QByteArray m_savedConfig;
};

// No-op converter progress callback.
void ignoreProgress(qint64, qint64, bool &) {}
} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every test function and every data
// row. Each row therefore meets a freshly built form that no earlier row has touched, while the
// home folder is shared by the whole run.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void captionsFitTheirControls();
    void window();
    void fileList();
    void popupMenu();
    void tabOrder();
    void startUpValues();
    void outputFolderStartsWithTheVideoFolderIfThere_data();
    void outputFolderStartsWithTheVideoFolderIfThere();
    void doubleClickOnHintOrEmptyListAsksForFiles_data();
    void doubleClickOnHintOrEmptyListAsksForFiles();
    void convertFileWithoutToolFails();
    void convertFileRunsTheTool();

private:
    // Declared before the form so that it is destroyed after it, since members go in reverse
    // order.
    std::unique_ptr<THome> Home; // with its video folder
    std::unique_ptr<TMainForm> Form;
};

// The home must exist before init builds the first form, because the form fills in its output
// folder while it is constructed. A home made later would not show up in the edit.
void TestMainWindow::initTestCase()
{
    IsolateSettings();
    InstallRecorders();
    Home = std::make_unique<THome>(QStringLiteral("folder"));
}

// Waiting for exposure matters to the tests that follow: isVisible() is true only once the window
// is shown, and simulated clicks need a window that is really up.
void TestMainWindow::init()
{
    Form = std::make_unique<TMainForm>();
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
}

// This runs after a failed test too. The hook is static and so outlives the form; clearing it here
// keeps a lambda that refers to a finished test's local counter from being called by a later test.
void TestMainWindow::cleanup()
{
    Form.reset();
    TMainForm::SetAskForFilesHook({});
}

// One row per control, looked up by object name. Positions are relative to the control's own
// parent, as pos() reports them, so those of the controls inside the group box count from the
// group box and not from the window. A width of -1 means that only the position is checked.
void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QRect>("geometry");

#ifdef Q_OS_WIN
    // HOME does not steer the user's folders there; the profile's own video folder is used.
    const QString Video = QDir::toNativeSeparators(
                              QStandardPaths::writableLocation(QStandardPaths::MoviesLocation))
                          + QDir::separator();
#else
    // The closing slash is part of the expected text, because the edit shows the folder with its
    // trailing separator.
    const QString Video = Home->path() + QStringLiteral("/Videos/");
#endif
    QTest::newRow("files label") << "lblFilesToConvert" << "WebM files to convert:" << true << true
                                 << QRect(8, 8, -1, -1); // sized to its text
    QTest::newRow("list") << "lstFilesToConvert" << "" << true << true << QRect(8, 27, 329, 217);
    QTest::newRow("hint") << "lblAddFiles" << "Please add the files you want to convert" << true << true
                          << QRect(24, 130, 297, 23);
    QTest::newRow("add") << "btnAddFiles" << "Add..." << true << true << QRect(343, 27, 90, 25);
    QTest::newRow("remove") << "btnRemove" << "Remove" << false << true << QRect(343, 58, 90, 25);
    QTest::newRow("web site") << "btnWebSite" << "Ferrowyn" << true << true << QRect(343, 97, 90, 25);
    QTest::newRow("about") << "btnAbout" << "About" << true << true << QRect(343, 128, 90, 25);
    QTest::newRow("output group") << "gbOutputFolder" << "Output folder" << true << true
                                  << QRect(8, 250, 425, 61);
    QTest::newRow("same folder") << "rbSameFolder" << "Same" << true << true << QRect(12, 24, 56, 17);
    QTest::newRow("other folder") << "rbOtherFolder" << "Other:" << true << true << QRect(71, 24, 55, 17);
    QTest::newRow("output folder edit starts with the video folder")
        << "edOutputFolder" << Video << false << true << QRect(132, 22, 254, 21);
    QTest::newRow("browse") << "btnBrowse" << "..." << false << true << QRect(392, 22, 18, 21);
    QTest::newRow("convert") << "btnConvert" << "Convert to MP4" << false << true << QRect(321, 317, 112, 25);
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    QFETCH(QRect, geometry);

    // The search goes through all descendants, so controls nested in the group box are found as
    // well. The check comes first because everything below dereferences the pointer.
    const auto *Control = Form->findChild<QWidget *>(name);
    QVERIFY2(Control, qPrintable(name));
    if (!qobject_cast<const QTreeWidget *>(Control))
        QCOMPARE(captionOf(Control), caption);
    QCOMPARE(Control->isEnabled(), enabled);
    QCOMPARE(Control->isVisible(), visible);
    QCOMPARE(Control->pos(), geometry.topLeft());
    // The label that is sized to its text has a font-dependent size, so its row carries no usable
    // width and stops at the position check.
    if (geometry.width() >= 0)
        QCOMPARE(Control->size(), geometry.size());
}

void TestMainWindow::captionsFitTheirControls()
{
    // The captions were laid out for a small UI font; the font we pick must not clip any of them.
    for (auto *Button : Form->findChildren<QPushButton *>()) {
        // An icon takes its own width plus a gap of 5. With a 16-pixel icon, a 90-pixel button
        // keeps 90 - 21 - 4 = 65 pixels for its text.
        const int IconSpace = Button->icon().isNull() ? 0 : 5 + Button->iconSize().width();
        const int Needed = Button->fontMetrics().horizontalAdvance(Button->text()) + IconSpace + 4;
        QVERIFY2(Needed <= Button->width(), qPrintable(Button->objectName()));
    }
    for (auto *Radio : Form->findChildren<QRadioButton *>()) {
        // A radio button's text shares the width with the round indicator, whose size depends on
        // the style. The style is therefore asked for the rectangle left to the text, using an
        // option filled from the real widget.
        QStyleOptionButton Option;
        Option.initFrom(Radio);
        Option.text = Radio->text();
        const QRect Contents = Radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &Option, Radio);
        QVERIFY2(Radio->fontMetrics().horizontalAdvance(Radio->text()) <= Contents.width(),
                 qPrintable(Radio->objectName()));
    }
    QVERIFY(Form->lblAddFiles->fontMetrics().horizontalAdvance(Form->lblAddFiles->text())
            <= Form->lblAddFiles->width());
    QVERIFY(Form->lblFilesToConvert->width()
            >= Form->lblFilesToConvert->fontMetrics().horizontalAdvance(Form->lblFilesToConvert->text()));
    // bottom() is the last row inside the rectangle, so strictly less means no overlap. With the
    // label at 8 and the list at 27, a label 19 pixels high ends at 26 and just fits.
    QVERIFY(Form->lblFilesToConvert->geometry().bottom() < Form->lstFilesToConvert->y());
}

void TestMainWindow::window()
{
    QCOMPARE(Form->windowTitle(), QStringLiteral("Kestrova"));
    // Equal minimum, maximum and current sizes together make the window fixed, so the absolute
    // positions of the controls hold.
    QCOMPARE(Form->size(), QSize(442, 353));
    QCOMPARE(Form->minimumSize(), QSize(442, 353));
    QCOMPARE(Form->maximumSize(), QSize(442, 353));
    QVERIFY(!(Form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!Form->windowIcon().isNull());
    QVERIFY(Form->acceptDrops());
    QCOMPARE(Form->font().pointSize(), 8);
    // The global pointer must follow the form built by init for this very test, not one that has
    // since been destroyed.
    QCOMPARE(MainForm, Form.get());
    // The hint is drawn above the list, not inside it.
    QCOMPARE(Form->lblAddFiles->parentWidget(), static_cast<QWidget *>(Form.get()));
    // childAt() returns the topmost child at a point, so this fails if the list is stacked over
    // the hint even though both are visible.
    QVERIFY(Form->childAt(Form->lblAddFiles->geometry().center()) == Form->lblAddFiles);
}

void TestMainWindow::fileList()
{
    QTreeWidget *List = Form->lstFilesToConvert;
    QCOMPARE(List->columnCount(), 2);
    QCOMPARE(List->headerItem()->text(0), QStringLiteral("Name"));
    QCOMPARE(List->headerItem()->text(1), QStringLiteral("Location"));
    QCOMPARE(List->columnWidth(0), 170);
    QCOMPARE(List->columnWidth(1), 140);
    QVERIFY(!List->isHeaderHidden());
    QCOMPARE(List->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(List->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(List->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!List->isSortingEnabled());
    QVERIFY(!List->rootIsDecorated());
    QCOMPARE(List->iconSize(), QSize(16, 16));
    QCOMPARE(List->topLevelItemCount(), 0);
    // With this policy a right click makes the list emit a signal instead of handling the event
    // itself, which is what lets the popup menu test open the form's own menu.
    QCOMPARE(List->contextMenuPolicy(), Qt::CustomContextMenu);
}

// Order is checked by comparing pointers, so two entries with swapped captions would still be
// caught by the text checks below. The file actions start disabled because the list is empty.
void TestMainWindow::popupMenu()
{
    const QList<QAction *> Actions = Form->PopupMenu->actions();
    QCOMPARE(Actions.size(), 4);
    QCOMPARE(Actions[0], Form->mniPlay);
    QCOMPARE(Actions[1], Form->mniOpenFolder);
    QCOMPARE(Actions[2], Form->mniSeparator);
    QCOMPARE(Actions[3], Form->mniRemove);
    QCOMPARE(Form->mniPlay->text(), QStringLiteral("Play"));
    QCOMPARE(Form->mniOpenFolder->text(), QStringLiteral("Open Containing Folder"));
    QVERIFY(Form->mniSeparator->isSeparator());
    QCOMPARE(Form->mniRemove->text(), QStringLiteral("Remove"));
    QCOMPARE(Form->PopupMenu->defaultAction(), Form->mniPlay);
    QVERIFY(!Form->mniPlay->isEnabled());
    QVERIFY(!Form->mniOpenFolder->isEnabled());
    QVERIFY(!Form->mniRemove->isEnabled());

    // A right click on the empty list opens the menu as it stands.
    RightClickAt(Form->lstFilesToConvert->viewport(), QPoint(20, 20));
    // The menu may appear only after further events are processed, so the condition is polled
    // rather than checked once.
    QTRY_VERIFY(Form->PopupMenu->isVisible());
    QVERIFY(!Form->mniPlay->isEnabled());
    // An open popup grabs mouse and keyboard input, so it is closed before the form is torn down.
    Form->PopupMenu->hide();
}

// The focus chain is a ring that also holds widgets outside the expected list, such as containers.
// The walk keeps just the expected ones, in the order met, and ends on coming back to the first
// button. The condition is tested last because the walk starts on the widget that ends it.
void TestMainWindow::tabOrder()
{
    const QList<QWidget *> Expected = {Form->btnAddFiles,    Form->btnRemove,     Form->btnWebSite,
                                       Form->btnAbout,       Form->rbSameFolder,  Form->rbOtherFolder,
                                       Form->edOutputFolder, Form->btnBrowse,     Form->btnConvert,
                                       Form->lstFilesToConvert};
    QList<QWidget *> Chain;
    QWidget *Current = Form->btnAddFiles;
    do {
        if (Expected.contains(Current))
            Chain.append(Current);
        Current = Current->nextInFocusChain();
    } while (Current != Form->btnAddFiles);
    QCOMPARE(Chain, Expected);
    QCOMPARE(Form->lblAddFiles->focusPolicy(), Qt::NoFocus);
}

void TestMainWindow::startUpValues()
{
    QVERIFY(!Form->AppPath.isEmpty());
    QVERIFY(Form->AppPath.endsWith(QDir::separator()));
    // Canonical paths are compared so that the trailing separator and symbolic links make no
    // difference.
    QCOMPARE(QDir(Form->AppPath).canonicalPath(),
             QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    QCOMPARE(Form->RegistryKey, QStringLiteral("Software\\Dunmarrow\\Kestrova"));
    QVERIFY(Form->edOutputFolder->text().endsWith(QDir::separator()));
    QVERIFY(Form->rbSameFolder->isChecked());
    QVERIFY(!Form->rbOtherFolder->isChecked());
}

void TestMainWindow::outputFolderStartsWithTheVideoFolderIfThere_data()
{
    QTest::addColumn<QString>("videoFolder"); // in the home: "folder", "file" or "none"
    QTest::addColumn<bool>("shown");

    QTest::newRow("the home has a video folder") << "folder" << true;
    QTest::newRow("the home has no video folder") << "none" << false;
    QTest::newRow("Videos is a file, not a folder") << "file" << false;
}

void TestMainWindow::outputFolderStartsWithTheVideoFolderIfThere()
{
#ifdef Q_OS_WIN
    QSKIP("the user's folders there do not follow HOME");
#endif
    QFETCH(QString, videoFolder);
    QFETCH(bool, shown);

    const THome Other(videoFolder);
    // The form from init was built under the shared home and has already read its folder. It is
    // destroyed before the new one is made, because assigning alone would construct the second
    // form while the first still lived.
    Form.reset();
    Form = std::make_unique<TMainForm>();
    // Without a real folder the edit must be completely empty, not hold a bare separator or the
    // path of the plain file.
    QCOMPARE(Form->edOutputFolder->text(), shown ? Other.path() + QStringLiteral("/Videos/") : QString());
}

void TestMainWindow::doubleClickOnHintOrEmptyListAsksForFiles_data()
{
    QTest::addColumn<bool>("onHint");
    QTest::newRow("on the hint") << true;
    QTest::newRow("on the empty list") << false;
}

void TestMainWindow::doubleClickOnHintOrEmptyListAsksForFiles()
{
    QFETCH(bool, onHint);
    int Asked = 0;
    // The hook takes the place of the file dialog, which would otherwise block the test. It
    // returns an empty list, as if nothing had been chosen, so only the counter changes.
    TMainForm::SetAskForFilesHook([&Asked](QWidget *) {
        ++Asked;
        return QStringList();
    });
    // Mouse events on a tree widget arrive at its viewport, not at the widget itself. The hint
    // starts 16 pixels right of and 103 below the list's corner (24 - 8 and 130 - 27), so the
    // point 10, 10 lies clear of it.
    QWidget *Target = onHint ? static_cast<QWidget *>(Form->lblAddFiles)
                             : Form->lstFilesToConvert->viewport();
    // A spot of the list away from the hint.
    const QPoint Spot = onHint ? Target->rect().center() : QPoint(10, 10);
    DoubleClickAt(Target, Spot);
    // Exactly one request is expected: two would mean that a single double click is handled twice.
    QCOMPARE(Asked, 1);
}

void TestMainWindow::convertFileWithoutToolFails()
{
    const QTemporaryDir Empty;
    QVERIFY(Empty.isValid());
    const QByteArray SavedPath = qgetenv("PATH");
    // The tool must be found neither through PATH nor in the application folder, so the first is
    // emptied and the second is pointed at an empty directory. A converter installed on the
    // machine would otherwise make the test pass or fail by chance.
    qputenv("PATH", "");
    Form->AppPath = Empty.path() + QDir::separator();
    QString Reason;
    const bool Converted =
        Form->ConvertFile(Empty.filePath("in.webm"), Empty.filePath("out.mp4"), ignoreProgress, Reason);
    // PATH is put back before the checks, since a failing check returns from the function at once
    // and would leave it empty for the tests after it.
    qputenv("PATH", SavedPath);
    QVERIFY(!Converted);
    QCOMPARE(Reason, ReasonToolNotFound());
}

void TestMainWindow::convertFileRunsTheTool()
{
    const QTemporaryDir Folder;
    QVERIFY(Folder.isValid());
    Form->AppPath = InstallFakeConverter(Folder);
    const QString Source = Folder.filePath("in.webm");
    WriteFakeScript(Source, {"progress 2 2 1", "output", "exit 0"});
    const QString Destination = Folder.filePath("out.mp4");
    QVERIFY(Form->ConvertFile(Source, Destination, ignoreProgress));
    QVERIFY(QFile::exists(Destination));

    // The second script replaces the first for the same source and exits with 1. A new destination
    // name is used because the first run has left its output behind.
    WriteFakeScript(Source, {"err something went wrong\\n", "exit 1"});
    QString Reason;
    QVERIFY(!Form->ConvertFile(Source, Folder.filePath("other.mp4"), ignoreProgress, Reason));
    QVERIFY(!Reason.isEmpty());
}

// The widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
