// The main window's commands beside the file list and the batch: the output-folder choice, the
// folder browser, Play and Open Containing Folder, About and the web-site button.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "platform/folderbrowser.h"
#include "platform/userfolders.h"
#include "testsupport.h"
#include "ui/main/appconstants.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"

using TShellCalls = QList<QPair<QString, QString>>;

// Each test works on a window of its own, made and shown by init() and destroyed by cleanup().
// What would leave the program is caught on the way: message boxes and shell calls land in
// recorders, and the folder browser is answered by a hook that the test sets. A test therefore
// clicks or triggers something, then compares the window's state and the recorded calls.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outputFolderChoice_data();
    void outputFolderChoice();
    void outputFolderTextIsDrawn_data();
    void outputFolderTextIsDrawn();
    void browseStartFolder_data();
    void browseStartFolder();
    void browseCancelKeepsText();
    void browseConfirmReplacesText_data();
    void browseConfirmReplacesText();
    void playOpensHighestSelectedRow();
    void openFolderExploresFolderOfHighestSelectedRow();
    void commandsWithoutSelectionDoNothing();
    void aboutBox();
    void webSiteButtonOpensSiteEveryTime();

private:
    // Adds empty .webm files named Names to the list, in that order; returns their paths.
    QStringList addFiles(const QStringList &Names);
    QColor editBackground() const;

    // Null between tests, from cleanup() to the next init().
    std::unique_ptr<TMainForm> Form;
    // Stays after cleanup() and is deleted when the next init() puts a new folder in its place, by
    // which time the window that listed its files is gone.
    std::unique_ptr<QTemporaryDir> Folder;
};

void TestCommands::initTestCase()
{
    IsolateSettings();
    InstallRecorders();
}

void TestCommands::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    Form = std::make_unique<TMainForm>();
    Form->show();
    // The tests click and take pictures of widgets, which needs the window to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    // Cleared after the window is up, so that anything recorded while it was being made does not
    // count towards the test.
    RecordedMessages().clear();
    RecordedShellCalls().clear();
}

void TestCommands::cleanup()
{
    Form.reset();
    // Some hooks hold references to a test's local variables, which are gone once the test
    // returns, so no hook may stay set for the next test.
    SetFolderBrowserHook({});
}

QStringList TestCommands::addFiles(const QStringList &Names)
{
    QStringList Paths;
    for (const QString &Name : Names) {
        const QString Path = Folder->filePath(Name);
        QFile File(Path);
        // QVERIFY returns without a value and cannot be used in a function that returns a list, so
        // a failure here ends the whole run.
        if (!File.open(QIODevice::WriteOnly))
            qFatal("cannot create %s", qPrintable(Path));
        File.write("webm");
        // Closed before it is added, so that the bytes are on disk when the form gets the path.
        File.close();
        Form->AddFile(Path);
        Paths << Path;
    }
    return Paths;
}

// A palette holds separate colours for enabled and disabled widgets; this picks the group that
// matches the edit's present state, so the caller compares the colour that applies now.
QColor TestCommands::editBackground() const
{
    const QLineEdit *Edit = Form->edOutputFolder;
    return Edit->palette().color(Edit->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base);
}

void TestCommands::outputFolderChoice_data()
{
    QTest::addColumn<QStringList>("clicks"); // "same" or "other", in order
    QTest::addColumn<bool>("other");         // the other-folder state: edit and "..." usable

    // No clicks: this row pins down the starting state, with the same folder chosen.
    QTest::newRow("at start") << QStringList() << false;
    QTest::newRow("other checked") << QStringList{"other"} << true;
    QTest::newRow("other, then same again") << QStringList{"other", "same"} << false;
    // A click on a radio button that is already checked must change nothing, here and in the next
    // row.
    QTest::newRow("same while already checked") << QStringList{"same"} << false;
    QTest::newRow("other while already checked") << QStringList{"other", "other"} << true;
    QTest::newRow("back and forth") << QStringList{"other", "same", "other"} << true;
}

void TestCommands::outputFolderChoice()
{
    QFETCH(QStringList, clicks);
    QFETCH(bool, other);

    // Remembered and not written out, since the text at the start depends on the machine's Videos
    // folder.
    const QString Text = Form->edOutputFolder->text();
    for (const QString &Click : clicks)
        QTest::mouseClick(Click == u"same" ? Form->rbSameFolder : Form->rbOtherFolder, Qt::LeftButton);

    QCOMPARE(Form->rbOtherFolder->isChecked(), other);
    QCOMPARE(Form->rbSameFolder->isChecked(), !other);
    QCOMPARE(Form->edOutputFolder->isEnabled(), other);
    QCOMPARE(Form->btnBrowse->isEnabled(), other);
    // The expected colours come from the application's palette, so the test holds under any colour
    // scheme. The disabled edit must take the standard Button colour as its background, the
    // enabled one the usual Base.
    const QPalette Standard = QApplication::palette(Form->edOutputFolder);
    QCOMPARE(editBackground(), Standard.color(QPalette::Active, other ? QPalette::Base : QPalette::Button));
    QCOMPARE(Form->edOutputFolder->text(), Text); // the text lives through both states
}

void TestCommands::outputFolderTextIsDrawn_data()
{
    QTest::addColumn<QString>("style"); // empty: the one the application has
    QTest::newRow("the application's style") << QString();
    // Windows' own look, which draws the field from the system's theme.
    QTest::newRow("windowsvista") << QStringLiteral("windowsvista");
}

// The output folder field shows its text in every state it is met in: disabled at start with the
// Videos folder, enabled after "..." with the folder chosen, and while a folder is typed in.
// Drawn means: its picture differs from the same field's without text in more than the cursor.
void TestCommands::outputFolderTextIsDrawn()
{
    QFETCH(QString, style);
    // Skipped before anything is changed. The windowsvista style exists only in Qt builds for
    // Windows.
    if (!style.isEmpty() && !QStyleFactory::keys().contains(style, Qt::CaseInsensitive))
        QSKIP("this build has no such style");
    // The name is kept and not the pointer, because setStyle() deletes the style it replaces.
    const QString Before = QApplication::style()->name();
    if (!style.isEmpty()) {
        Form.reset(); // made again under the style
        QApplication::setStyle(style);
        Form = std::make_unique<TMainForm>();
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    }
    // Runs on every return below, a failed check included, so the later tests get the former style
    // back. The window goes first, while the style it was made under is still set; the reset in
    // cleanup() then finds nothing to do.
    const auto Restore = qScopeGuard([&] {
        if (!style.isEmpty()) {
            Form.reset();
            QApplication::setStyle(Before);
        }
    });
    QLineEdit *Edit = Form->edOutputFolder;
    // Takes a picture of the field with its text and one without, and counts the pixels whose grey
    // values differ by more than 40 of 255. Black on white differs by 255 and counts; a slight
    // change of shade from 255 to 240 does not. The text is put back afterwards, so the field is
    // left as it was found.
    const auto textPixels = [Edit] {
        const QString Text = Edit->text();
        const QImage With = Edit->grab().toImage();
        Edit->setText(QString());
        const QImage Without = Edit->grab().toImage();
        Edit->setText(Text);
        int Count = 0;
        for (int Y = 0; Y < With.height(); ++Y)
            for (int X = 0; X < With.width(); ++X)
                Count += qAbs(qGray(With.pixel(X, Y)) - qGray(Without.pixel(X, Y))) > 40;
        return Count;
    };
    constexpr int Cursor = 40; // a blinking cursor is one pixel wide, a line high

    QCOMPARE(Edit->text(), GetSpecialFolderPath(TSpecialFolder::Videos));
    if (Edit->text().isEmpty()) // a machine without a Videos folder starts with nothing to show
        Edit->setText(QDir::toNativeSeparators(Folder->path()));
    // The first picture is of the disabled field, the state in which the text is easiest to lose.
    QVERIFY(!Edit->isEnabled());
    int Drawn = textPixels();
    QVERIFY2(Drawn > Cursor, qPrintable(QStringLiteral("at start: %1 pixels of text").arg(Drawn)));

    const QString Chosen = QDir::toNativeSeparators(Folder->path());
    // Stands for a user who picks Chosen and confirms: the answer goes into the second parameter,
    // and true means confirmed.
    SetFolderBrowserHook([&](const QString &, QString &Answer) {
        Answer = Chosen;
        return true;
    });
    // This click has to come first, since the browse button is disabled until the other folder is
    // chosen, and a disabled button ignores clicks.
    QTest::mouseClick(Form->rbOtherFolder, Qt::LeftButton);
    QTest::mouseClick(Form->btnBrowse, Qt::LeftButton);
    QCOMPARE(Edit->text(), Chosen);
    Drawn = textPixels();
    QVERIFY2(Drawn > Cursor, qPrintable(QStringLiteral("after ...: %1 pixels of text").arg(Drawn)));

    // With the focus a cursor may show in one picture and not in the other, which is why the count
    // has to exceed Cursor and not just zero.
    Edit->setFocus();
    Edit->clear();
    QTest::keyClicks(Edit, QStringLiteral("videos out"));
    QCOMPARE(Edit->text(), QStringLiteral("videos out"));
    Drawn = textPixels();
    QVERIFY2(Drawn > Cursor, qPrintable(QStringLiteral("while typing: %1 pixels of text").arg(Drawn)));
}

void TestCommands::browseStartFolder_data()
{
    QTest::addColumn<QString>("text");  // the edit's text; "<dir>" stands for an existing folder
    QTest::addColumn<bool>("startsThere");

    QTest::newRow("empty text: no start folder") << QString() << false;
    QTest::newRow("missing folder: no start folder") << QStringLiteral("/no/such/folder/anywhere") << false;
    QTest::newRow("a file, not a folder: no start folder") << QStringLiteral("<file>") << false;
    QTest::newRow("existing folder") << QStringLiteral("<dir>") << true;
    // The separator stays: the browser is expected to receive the text just as it stands in the
    // edit.
    QTest::newRow("existing folder with a final separator") << QStringLiteral("<dir>/") << true;
}

void TestCommands::browseStartFolder()
{
    QFETCH(QString, text);
    QFETCH(bool, startsThere);

    addFiles({QStringLiteral("a.webm")});
    // The data function runs before init() makes this row's folder, so the real paths can only be
    // filled in here.
    text.replace(QStringLiteral("<dir>"), Folder->path());
    text.replace(QStringLiteral("<file>"), Folder->filePath(QStringLiteral("a.webm")));

    QStringList StartFolders;
    // Notes the folder the browser was asked to start in, then answers as if cancelled.
    SetFolderBrowserHook([&StartFolders](const QString &StartFolder, QString &) {
        StartFolders << StartFolder;
        return false;
    });
    QTest::mouseClick(Form->rbOtherFolder, Qt::LeftButton);
    Form->edOutputFolder->setText(text);
    QTest::mouseClick(Form->btnBrowse, Qt::LeftButton);

    // The list must hold exactly one entry, so this also proves that one click opens the browser
    // once. A missing start folder arrives as an empty string.
    QCOMPARE(StartFolders, QStringList{startsThere ? text : QString()});
}

void TestCommands::browseCancelKeepsText()
{
    // Writes an answer and still reports a cancel, to show that the return value decides and not
    // the text left behind.
    SetFolderBrowserHook([](const QString &, QString &Chosen) {
        Chosen = QStringLiteral("/ignored");
        return false;
    });
    QTest::mouseClick(Form->rbOtherFolder, Qt::LeftButton);
    Form->edOutputFolder->setText(QStringLiteral("typed by the user"));
    QTest::mouseClick(Form->btnBrowse, Qt::LeftButton);
    QCOMPARE(Form->edOutputFolder->text(), QStringLiteral("typed by the user"));
}

void TestCommands::browseConfirmReplacesText_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("text");
    QTest::newRow("folder: no separator added") << QStringLiteral("/media/clips")
                                                << QDir::toNativeSeparators(QStringLiteral("/media/clips"));
    // The root is the one path that ends in a separator by nature, so trimming it would leave
    // nothing.
    QTest::newRow("root stays as given") << QStringLiteral("/") << QDir::toNativeSeparators(QStringLiteral("/"));
    QTest::newRow("native separators") << QStringLiteral("/media/my clips")
                                       << QDir::toNativeSeparators(QStringLiteral("/media/my clips"));
}

void TestCommands::browseConfirmReplacesText()
{
    QFETCH(QString, chosen);
    QFETCH(QString, text);
    SetFolderBrowserHook([chosen](const QString &, QString &Chosen) {
        Chosen = chosen;
        return true;
    });
    QTest::mouseClick(Form->rbOtherFolder, Qt::LeftButton);
    QTest::mouseClick(Form->btnBrowse, Qt::LeftButton);
    QCOMPARE(Form->edOutputFolder->text(), text);
}

void TestCommands::playOpensHighestSelectedRow()
{
    const QStringList Paths = addFiles({"one.webm", "two.webm", "three.webm", "four.webm"});
    QCOMPARE(Form->FileCount(), 4);
    // Selected from the bottom up, so the current row is not the highest one.
    for (int Row : {3, 1, 2})
        Form->lstFilesToConvert->topLevelItem(Row)->setSelected(true);

    // Triggering a disabled action does nothing, so this check tells a disabled command apart from
    // one that opened the wrong file.
    QVERIFY(Form->mniPlay->isEnabled());
    Form->mniPlay->trigger();
    // Rows 3, 1 and 2 are selected, so the highest on screen is row 1, two.webm. One recorded call
    // means that the other two are not opened as well. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    QCOMPARE(RecordedShellCalls(), (TShellCalls{{"open", Paths[1]}}));
}

void TestCommands::openFolderExploresFolderOfHighestSelectedRow()
{
    const QStringList Paths = addFiles({"one.webm", "two.webm"});
    Form->lstFilesToConvert->topLevelItem(1)->setSelected(true);

    QVERIFY(Form->mniOpenFolder->isEnabled());
    Form->mniOpenFolder->trigger();
    // The last separator is kept: "/tmp/x/two.webm" gives "/tmp/x/".
    const QString Expected = Paths[1].left(Paths[1].lastIndexOf(u'/') + 1); // the folder as the row has it
    QCOMPARE(RecordedShellCalls(), (TShellCalls{{"explore", Expected}}));
}

void TestCommands::commandsWithoutSelectionDoNothing()
{
    addFiles({"one.webm"});
    // Called directly and not through the menu actions, so the handlers themselves must cope with
    // a list that has a row but no selection.
    Form->mniPlayClick();
    Form->mniOpenFolderClick();
    QVERIFY(RecordedShellCalls().isEmpty());
}

void TestCommands::aboutBox()
{
    QTest::mouseClick(Form->btnAbout, Qt::LeftButton);
    // The recorder takes the box in place of a dialog, so the click returns at once and the text
    // can be read here.
    QCOMPARE(RecordedMessages().size(), 1);
    const TRecordedMessage Box = RecordedMessages().constFirst();
    QCOMPARE(Box.Kind, int(TMessageKind::Information));
    QCOMPARE(Box.Caption, QStringLiteral("Information"));

    const QStringList Lines = Box.Text.split(u'\n');
    QCOMPARE(Lines.size(), 4);
    QCOMPARE(Lines[0], QStringLiteral("Kestrova 1.0"));
    QVERIFY2(Lines[1].startsWith(QStringLiteral("Copyright")) && Lines[1].contains(OrganisationName)
                 && Lines[1].contains(QStringLiteral("2026")),
             qPrintable(Lines[1]));
    QCOMPARE(Lines[2], QString());
    QCOMPARE(Lines[3], QStringLiteral("This software is based on FFmpeg."));

    // The first line follows the window caption as it stands.
    Form->setWindowTitle(QStringLiteral("Renamed"));
    // Only the name follows the caption; the version behind it stays. The text is asked for
    // directly, without a second box.
    QVERIFY(Form->AboutText().startsWith(QStringLiteral("Renamed 1.0\n")));
}

void TestCommands::webSiteButtonOpensSiteEveryTime()
{
    // Not a first run: the button works all the same.
    Form->UseCount = 5;
    QTest::mouseClick(Form->btnWebSite, Qt::LeftButton);
    QTest::mouseClick(Form->btnWebSite, Qt::LeftButton);
    // Two clicks must give two equal calls, so the button neither disables itself nor remembers
    // that it was used.
    QCOMPARE(RecordedShellCalls(), (TShellCalls{{"open", SiteAddress}, {"open", SiteAddress}}));
    RecordedShellCalls().clear();
}

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
