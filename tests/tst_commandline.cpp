// The command line: the answers to --help, --version and mistakes (from the program itself, with
// and without a display), and files and folders given as arguments, through the real main window.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/commandline.h"
#include "testsupport.h"
#include "ui/main/mainform.h"

// Checks the command line from two sides. answersWithoutAWindow() starts the built program as its
// own process and compares exit code, standard output and standard error; argumentsFillTheList()
// calls ParseCommandLine() in this process and passes the resulting paths to a real TMainForm. The
// _data() functions supply the rows, and init() and cleanup() run around each row, so every row
// gets a fresh temporary folder. The list test makes that folder the current one, so cleanup() has
// to leave it before deleting it.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersWithoutAWindow_data();
    void answersWithoutAWindow();
    void argumentsFillTheList_data();
    void argumentsFillTheList();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TMainForm> m_form;
    QString m_savedCurrent;
};

void TestCommandLine::initTestCase()
{
    IsolateSettings();
    InstallRecorders();
    // Taken before any row changes the current folder, as cleanup() returns here after each one.
    m_savedCurrent = QDir::currentPath();
}

void TestCommandLine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The recorded messages outlive a row, so without this the count of 0 in
    // argumentsFillTheList() could include an earlier row's.
    RecordedMessages().clear();
}

void TestCommandLine::cleanup()
{
    // The order matters: the window goes while its files still exist, and the current folder is
    // left before it is deleted, which Windows refuses for a folder in use. After a row that made
    // no window the reset does nothing.
    m_form.reset();
    QDir::setCurrent(m_savedCurrent);
    m_dir.reset();
}

void TestCommandLine::answersWithoutAWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // what standard output starts with
    QTest::addColumn<QString>("error");  // what standard error holds

    // Four cases, each with and without a display, make eight rows; the %s keeps their names
    // apart.
    for (const bool Display : {true, false}) {
        // Without a display a window could not even be tried: the program would end in an abort.
        const char *Where = Display ? "offscreen" : "no display";
        QTest::addRow("--help, %s", Where) << QStringList{"--help"} << Display << 0
                                           << "Usage: kestrova [options] [FILE|FOLDER...]\n" << "";
        // The help option wins even when a file stands before it.
        QTest::addRow("-h with files, %s", Where) << QStringList{"clip.webm", "-h"} << Display << 0
                                                  << "Usage: kestrova" << "";
        QTest::addRow("--version, %s", Where) << QStringList{"--version"} << Display << 0
                                              << "Kestrova 1.0\n" << "";
        // A mistake answers on standard error alone, with exit code 2, and the valid file behind
        // it does not open a window.
        QTest::addRow("unknown option, %s", Where)
            << QStringList{"--frobnicate", "clip.webm"} << Display << 2 << ""
            << "kestrova: Unknown option 'frobnicate'.\nTry 'kestrova --help' for more information.\n";
    }
}

void TestCommandLine::answersWithoutAWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);

    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    // Wayland clients look for a default socket in this folder even when WAYLAND_DISPLAY is unset,
    // so an empty folder is needed to hide a running desktop.
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    // The tester's own session must not leak in, or the "no display" rows would find a screen.
    for (const char *Name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        Environment.remove(QString::fromLatin1(Name));
    if (display)
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess Process;
    Process.setProcessEnvironment(Environment);
    Process.start(QStringLiteral(KESTROVA_PROGRAM_PATH), arguments);
    // Also fails when the program cannot be started, or when it opens a window and waits there for
    // a user.
    QVERIFY(Process.waitForFinished(60000));
    // Windows writes its line ends as CR LF.
    const QString Output = QString::fromLocal8Bit(Process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString Error = QString::fromLocal8Bit(Process.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Process.exitCode(), exitCode);
    // Every string starts with the empty one, so a row that expects no output needs the separate
    // test for emptiness.
    QVERIFY2(output.isEmpty() ? Output.isEmpty() : Output.startsWith(output), qPrintable(Output));
    // Compared whole, so a stray warning on standard error fails the row too.
    QCOMPARE(Error, error);
    if (Output.startsWith(u"Usage:")) {
        QVERIFY(Output.contains(u"--version"));
        QVERIFY(!Output.contains(u"style")); // Qt's own options are taken but not offered
    }
}

void TestCommandLine::argumentsFillTheList_data()
{
    QTest::addColumn<QStringList>("files");     // made in a fresh folder, which is the current one
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<QStringList>("listed");    // the rows, relative to that folder

    QTest::newRow("files in the order given")
        << QStringList{"a.webm", "b.webm", "c.webm"} << QStringList{"c.webm", "a.webm", "b.webm"}
        << QStringList{"c.webm", "a.webm", "b.webm"};
    // C.WebM is listed, so case does not count in the extension; the other two exist but get no
    // row.
    QTest::newRow("other extensions passed over")
        << QStringList{"a.webm", "b.mp4", "notes.txt", "C.WebM"} << QStringList{"b.mp4", "a.webm", "notes.txt", "C.WebM"}
        << QStringList{"a.webm", "C.WebM"};
    // In a file manager's order: subfolders first, then files; names as people read them.
    QTest::newRow("folder with subfolders and other files")
        << QStringList{"f/clip10.webm", "f/clip2.webm", "f/Clip1.WEBM", "f/notes.txt", "f/b/x.webm",
                       "f/A/y.webm", "f/A/deeper/z.webm", "f/.hidden.webm", "f/empty.txt.mp4"}
        << QStringList{"f"}
        << QStringList{"f/A/deeper/z.webm", "f/A/y.webm", "f/b/x.webm", "f/Clip1.WEBM", "f/clip2.webm",
                       "f/clip10.webm"};
    // A folder's files take the folder's place among the arguments: g becomes g/two.webm, between
    // three and one.
    QTest::newRow("folders and files mixed, in the order given")
        << QStringList{"one.webm", "g/two.webm", "three.webm"} << QStringList{"three.webm", "g", "one.webm"}
        << QStringList{"three.webm", "g/two.webm", "one.webm"};
    QTest::newRow("missing path passed over without a message")
        << QStringList{"a.webm"} << QStringList{"gone.webm", "gone-folder", "a.webm/inner.webm", "a.webm"}
        << QStringList{"a.webm"};
    // b.webm is named first and keeps its place, the folder then adds only a.webm, and the
    // roundabout path and the second d add nothing.
    QTest::newRow("duplicates listed once")
        << QStringList{"d/a.webm", "d/b.webm"} << QStringList{"d/b.webm", "d", "./d/../d/b.webm", "d"}
        << QStringList{"d/b.webm", "d/a.webm"};
    QTest::newRow("a name that looks like an option, after --")
        << QStringList{"-dash.webm"} << QStringList{"--", "-dash.webm"} << QStringList{"-dash.webm"};
    // -style takes "fusion" as its value and -reverse takes none; neither may change the answer
    // from OpenWindow.
    QTest::newRow("Qt's own options before the files")
        << QStringList{"a.webm"} << QStringList{"-style", "fusion", "-reverse", "a.webm"} << QStringList{"a.webm"};
    // The file lies in the current folder, yet the list stays empty: that folder is not searched
    // unasked.
    QTest::newRow("no arguments") << QStringList{"a.webm"} << QStringList{} << QStringList{};
}

void TestCommandLine::argumentsFillTheList()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, listed);

    const QDir Folder(m_dir->path());
    for (const QString &Name : files) {
        // For "f/A/y.webm" this makes f/A; for a plain name the path is ".", which exists already,
        // and mkpath() still succeeds.
        QVERIFY(Folder.mkpath(QFileInfo(Name).path()));
        QFile File(Folder.filePath(Name));
        QVERIFY(File.open(QIODevice::WriteOnly));
    }
    // The arguments are relative, so this must come before they are parsed and opened.
    QVERIFY(QDir::setCurrent(m_dir->path()));

    // The first word stands for the program's name, as in the arguments a real start receives.
    const TCommandLine CommandLine = ParseCommandLine(QStringList{QStringLiteral("kestrova")} + arguments);
    QCOMPARE(CommandLine.Answer, TCommandLine::TAnswer::OpenWindow);
    m_form = std::make_unique<TMainForm>();
    m_form->show();
    m_form->OpenPaths(CommandLine.Paths);
    // Folders are walked off the window's thread; their files join the list as they are found.
    QTRY_VERIFY(!m_form->IsAddingFolders());

    QStringList Rows;
    for (int Row = 0; Row < m_form->FileCount(); ++Row)
        Rows << m_form->GetItemPath(Row);
    // The rows must hold full paths with native separators, whichever way the argument was
    // written.
    QStringList Expected;
    for (const QString &Name : listed)
        Expected << QDir::toNativeSeparators(Folder.filePath(Name));
    QCOMPARE(Rows, Expected);
    QCOMPARE(RecordedMessages().size(), 0);
    // The Convert button is usable exactly when the list has a row.
    QCOMPARE(m_form->btnConvert->isEnabled(), !listed.isEmpty());
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
