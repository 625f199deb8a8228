// The whole batch through the real windows: the convert button, the modal progress window, the
// fake converter (or the real FFmpeg), the list afterwards and the closing message.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "engine/output/mp4duration.h"
#include "engine/tool/toolpath.h"
#include "engine/tool/toolversion.h"
#include "platform/fileaccess.h"
#include "testsupport.h"
#include "ui/main/imagelist.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"
#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"
#include "ui/progress/concurrency.h"
#include "ui/progress/progressform.h"

namespace {
const QString Finished = QStringLiteral("The conversion is finished.");
const QString FinishedWithFailures =
    QStringLiteral("The conversion is finished. Some files were not converted.");

// Fake converter scripts.
const QStringList Succeeds{QStringLiteral("progress 2 4 10"), QStringLiteral("output"),
                           QStringLiteral("exit 0")};
const QStringList Fails{QStringLiteral("progress 2 2 10"), QStringLiteral("output"),
                        QStringLiteral("err Unknown encoder 'libnothing'\\n"), QStringLiteral("exit 1")};
// Writes part of its output, then waits to be stopped.
const QStringList Hangs{QStringLiteral("progress 2 2 10"), QStringLiteral("output"),
                        QStringLiteral("hang")};

qint64 ReadPid(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll().trimmed().toLongLong() : 0;
}

QStringList ScriptFor(const QString &Outcome)
{
    if (Outcome == u"ok")
        return Succeeds;
    if (Outcome == u"fail")
        return Fails;
    return Hangs;
}


// Calls Shown with the progress window when it is shown, before its batch starts.
class TOnProgressWindow final : public QObject
{
public:
    explicit TOnProgressWindow(std::function<void(TProgressForm *)> Shown) : m_shown(std::move(Shown))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Show)
            if (auto *Form = qobject_cast<TProgressForm *>(Watched))
                m_shown(Form);
        return false;
    }

private:
    std::function<void(TProgressForm *)> m_shown;
};
} // namespace

class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void cancelDuringSecondOfThree_data();
    void cancelDuringSecondOfThree();
    void cancelAfterLastFileBeforeWindowCloses();
    void sameNameFromTwoFoldersIntoOneFolder();
    void cancelWithTheLastWordsOfTheLastFile();
    void namesAreShownAsTheyAre_data();
    void namesAreShownAsTheyAre();
    void stateAfterTheBatch_data();
    void stateAfterTheBatch();
    void overallBarCountsFailedAndConvertedFiles();
    void hostileHeadLeavesCancelWorking();
    void toolTooOldIsNamedOnceBeforeTheBatch_data();
    void toolTooOldIsNamedOnceBeforeTheBatch();
    void twoQuickClicksRunOneBatch();
    void cancelledOutputIsRemoved_data();
    void cancelledOutputIsRemoved();
    void aFolderNamedLikeTheOutputTakesTheName();
    void realFfmpegBatch();
    void severalAtOnceInListOrder();
    void cancelEndsEveryRunningTool();
    void nameTakenWhileTheToolRuns_data();
    void nameTakenWhileTheToolRuns();
    void nameTakenWhileTheBatchWaited();
    void howManyAtOnce_data();
    void howManyAtOnce();

private:
    // A source file in the "in" folder (or a sub-folder of it) holding a fake converter script,
    // padded to Size bytes when Size is given.
    QString AddSource(const QString &RelativePath, const QStringList &Script, qint64 Size = -1);
    // Clicks Convert (or, with Convert disabled, runs its handler) and returns when the modal
    // progress window has closed.
    void Convert();
    QStringList ListedNames() const;
    // Makes the program use a fresh copy of the fake converter, one it has not asked yet, and
    // returns its path.
    QString UseFreshFakeTool();

    std::unique_ptr<QTemporaryDir> m_tools;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<TMainForm> m_form;
};

void TestBatch::initTestCase()
{
    IsolateSettings();
    InstallRecorders();
}

void TestBatch::init()
{
    // One file at a time, as the window has always shown it; the batches of several files at
    // once are tried in tst_batchprogress.
    SetBatchMachine(TMachine{1, 0});
    RecordedMessages().clear();
    m_tools = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
    m_form = std::make_unique<TMainForm>();
    m_form->AppPath = InstallFakeConverter(*m_tools);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestBatch::cleanup()
{
    m_form.reset();
    QVERIFY(!ProgressForm);
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

QString TestBatch::AddSource(const QString &RelativePath, const QStringList &Script, qint64 Size)
{
    const QString Path = m_files->filePath(RelativePath);
    QDir().mkpath(QFileInfo(Path).absolutePath());
    WriteFakeScript(Path, Script);
    if (Size >= 0) {
        // The fake converter passes over lines it does not know.
        QFile File(Path);
        const qint64 Padding = Size - File.size() - 1;
        if (Padding < 0 || !File.open(QIODevice::Append))
            qFatal("cannot pad %s to %lld bytes", qPrintable(Path), Size);
        File.write(QByteArray(Padding, '#') + '\n');
    }
    m_form->AddFile(Path);
    return Path;
}

void TestBatch::Convert()
{
    if (m_form->btnConvert->isEnabled())
        QTest::mouseClick(m_form->btnConvert, Qt::LeftButton);
    else
        m_form->btnConvertClick();
}

QString TestBatch::UseFreshFakeTool()
{
    m_tools = std::make_unique<QTemporaryDir>();
    m_form->AppPath = InstallFakeConverter(*m_tools);
    return m_form->AppPath + ConverterToolName();
}

QStringList TestBatch::ListedNames() const
{
    QStringList Names;
    for (int I = 0; I < m_form->FileCount(); ++I)
        Names << m_form->ItemName(I);
    return Names;
}

void TestBatch::outcomes_data()
{
    QTest::addColumn<QStringList>("outcomes"); // one per file: "ok" or "fail"
    QTest::addColumn<QString>("message");

    QTest::newRow("all succeed") << QStringList{"ok", "ok", "ok"} << Finished;
    QTest::newRow("second of three fails") << QStringList{"ok", "fail", "ok"} << FinishedWithFailures;
    QTest::newRow("all fail") << QStringList{"fail", "fail"} << FinishedWithFailures;
    QTest::newRow("empty list") << QStringList{} << Finished;
}

void TestBatch::outcomes()
{
    QFETCH(QStringList, outcomes);
    QFETCH(QString, message);

    QStringList Expected;
    QStringList Failed;
    for (int I = 0; I < outcomes.size(); ++I) {
        const QString Name = QStringLiteral("clip%1.webm").arg(I + 1);
        AddSource(Name, ScriptFor(outcomes[I]));
        Expected << QStringLiteral("%1 (%2 of %3):").arg(Name).arg(I + 1).arg(outcomes.size());
        if (outcomes[I] == u"fail")
            Failed << Name;
    }

    QStringList Captions;
    TWatcher Watcher([&] {
        if (ProgressForm && !ProgressForm->lblCurFile->text().isEmpty() &&
            (Captions.isEmpty() || Captions.back() != ProgressForm->lblCurFile->text()))
            Captions << ProgressForm->lblCurFile->text();
    });
    Convert();

    QCOMPARE(Captions, Expected);
    // Each row left is marked failed with the tool's reason; a row that should have gone shows
    // the reason it was kept for.
    QStringList Left;
    for (int I = 0; I < m_form->FileCount(); ++I)
        Left << QStringLiteral("%1 [%2] %3")
                    .arg(m_form->ItemName(I))
                    .arg(m_form->ItemImageIndex(I) == int(iiFailedFile) ? u"failed" : u"not failed")
                    .arg(m_form->ItemFailureReason(I));
    QStringList ExpectedLeft;
    for (const QString &Name : std::as_const(Failed))
        ExpectedLeft << Name + QStringLiteral(" [failed] FFmpeg has no libnothing encoder");
    QCOMPARE(Left, ExpectedLeft);
    // Every converted file stays on disk; a failed conversion's output without a movie header
    // (the fake writes none) does not play, and is gone.
    for (int I = 0; I < outcomes.size(); ++I)
        QCOMPARE(QFile::exists(m_files->filePath(QStringLiteral("clip%1.mp4").arg(I + 1))), outcomes[I] == u"ok");
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Caption, QStringLiteral("Information"));
    QCOMPARE(RecordedMessages().front().Text, message);
}

void TestBatch::hostileHeadLeavesCancelWorking()
{
    // A Matroska head followed by a million empty padding elements: whatever reading it costs
    // happens off the window's thread, so the window repaints and its Cancel ends the batch.
    const QString Path = m_files->filePath(QStringLiteral("voids.webm"));
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(QByteArray::fromHex("1A45DFA3" "87" "4282" "84") + "webm"); // EBML head, DocType "webm"
    File.write(QByteArray::fromHex("18538067" "01FFFFFFFFFFFFFF")); // a Segment of unknown size
    QByteArray Voids;
    for (int I = 0; I < 1'000'000; ++I)
        Voids += QByteArray::fromHex("EC80");
    File.write(Voids);
    File.close();
    m_form->AddFile(Path);
    // The tool then runs until it is stopped, so the click lands whenever it comes.
    const QString Script = m_files->filePath(QStringLiteral("script"));
    WriteFakeScript(Script, {"output", "hang"});
    qputenv("FAKE_CONVERTER_SCRIPT", QFile::encodeName(Script));
    const auto Restore = qScopeGuard([] { qunsetenv("FAKE_CONVERTER_SCRIPT"); });

    // Once the file is under way, the window repaints and takes the click.
    bool Clicked = false;
    TWatcher Watcher([&] {
        if (ProgressForm && !Clicked && !ProgressForm->lblCurFile->text().isEmpty()) {
            Clicked = true;
            ProgressForm->repaint();
            ProgressForm->btnCancel->click();
        }
    });
    Convert();

    QVERIFY(Clicked);
    QCOMPARE(ListedNames(), QStringList{"voids.webm"});
    QCOMPARE(m_form->ItemFailureReason(0), QStringLiteral("The conversion was cancelled"));
    QVERIFY(RecordedMessages().isEmpty());
}

void TestBatch::toolTooOldIsNamedOnceBeforeTheBatch_data()
{
    QTest::addColumn<QString>("release"); // what the tool's "-version" names
    QTest::addColumn<bool>("tooOld");

    QTest::newRow("4.4, without -fps_mode") << "4.4.2-0ubuntu0.22.04.1" << true;
    QTest::newRow("5.0") << "n5.0.3" << true;
    QTest::newRow("5.1") << "5.1.9-0+deb12u1" << false;
    QTest::newRow("a development build names no release") << "N-118012-g8b2d9a2e4f" << false;
}

void TestBatch::toolTooOldIsNamedOnceBeforeTheBatch()
{
    QFETCH(QString, release);
    QFETCH(bool, tooOld);
    qputenv("FAKE_CONVERTER_VERSION", release.toUtf8());
    const auto Restore = qScopeGuard([] { qunsetenv("FAKE_CONVERTER_VERSION"); });
    // Learnt before the click, as the window learns it while the user collects files.
    const QString Tool = UseFreshFakeTool();
    LearnToolVersion(Tool);
    QTRY_VERIFY(KnownToolVersion(Tool).has_value());
    AddSource(QStringLiteral("a.webm"), Succeeds);
    AddSource(QStringLiteral("b.webm"), Succeeds);

    bool WindowShown = false;
    TOnProgressWindow OnShow([&](TProgressForm *) { WindowShown = true; });
    Convert();

    QCOMPARE(RecordedMessages().size(), 1);
    if (tooOld) {
        // One message names the tool, its release and what is needed; the list stays as it was.
        QVERIFY(!WindowShown);
        QCOMPARE(RecordedMessages().front().Kind, int(TMessageKind::Error));
        const QString Text = RecordedMessages().front().Text;
        QVERIFY2(Text.contains(release) && Text.contains(QDir::toNativeSeparators(m_form->AppPath)) && Text.contains(QStringLiteral("5.1 or later")),
                 qPrintable(Text));
        QCOMPARE(ListedNames(), (QStringList{"a.webm", "b.webm"}));
        QCOMPARE(m_form->ItemImageIndex(0), m_form->ItemImageIndex(1));
        QVERIFY(m_form->ItemFailureReason(0).isEmpty());
    } else {
        QVERIFY(WindowShown);
        QCOMPARE(RecordedMessages().front().Text, Finished);
        QVERIFY(ListedNames().isEmpty());
    }
}

void TestBatch::twoQuickClicksRunOneBatch()
{
    // The tool answers "-version" only once the second click has come: the batch is still waiting
    // for that answer then, however fast the machine.
    const QString Go = m_files->filePath(QStringLiteral("answer now"));
    qputenv("FAKE_CONVERTER_ANSWER", "waitfor " + QFile::encodeName(Go));
    const QString Log = m_files->filePath(QStringLiteral("log.txt"));
    qputenv("FAKE_CONVERTER_LOG", QFile::encodeName(Log));
    const auto Restore = qScopeGuard([] {
        qunsetenv("FAKE_CONVERTER_ANSWER");
        qunsetenv("FAKE_CONVERTER_LOG");
    });
    UseFreshFakeTool();
    AddSource(QStringLiteral("a.webm"), Succeeds);

    bool SecondClick = false;
    QTimer::singleShot(100, m_form.get(), [&] {
        SecondClick = m_form->btnConvert->isEnabled();
        QTest::mouseClick(m_form->btnConvert, Qt::LeftButton);
        QFile(Go).open(QIODevice::WriteOnly);
    });
    Convert();

    QVERIFY(SecondClick);
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, Finished);
    QVERIFY(QFile::exists(m_files->filePath(QStringLiteral("a.mp4"))));
    QVERIFY(!QFile::exists(m_files->filePath(QStringLiteral("a(2).mp4"))));
    QFile Runs(Log);
    QVERIFY(Runs.open(QIODevice::ReadOnly));
    const QList<QByteArray> Arguments = Runs.readAll().split('\n');
    QCOMPARE(Arguments.count("---"), 1);
    // The slow answer still came in time to spell the words for the tool's release (5.1).
    const qsizetype TimeBase = Arguments.indexOf("-enc_time_base:v");
    QVERIFY(TimeBase >= 0);
    QCOMPARE(Arguments.value(TimeBase + 1), QByteArray("-1"));
}

void TestBatch::cancelledOutputIsRemoved_data()
{
    QTest::addColumn<bool>("otherFolder");
    QTest::newRow("beside the source") << false;
    QTest::newRow("in the other folder") << true;
}

void TestBatch::cancelledOutputIsRemoved()
{
    QFETCH(bool, otherFolder);
    AddSource(QStringLiteral("clip.webm"), Hangs);
    const QString Out = otherFolder ? m_files->filePath(QStringLiteral("out")) : m_files->path();
    QVERIFY(QDir().mkpath(Out));
    if (otherFolder) {
        m_form->rbOtherFolder->click();
        m_form->edOutputFolder->setText(Out);
    }
    const QString Partial = Out + QStringLiteral("/clip.mp4");
    bool Pressed = false;
    TWatcher Watcher([&] {
        if (!Pressed && ProgressForm && PartWritten(Out)) {
            Pressed = true;
            ProgressForm->btnCancel->click();
        }
    });
    Convert();

    QVERIFY(Pressed);
    QCOMPARE(m_form->ItemFailureReason(0), QStringLiteral("The conversion was cancelled"));
    QVERIFY(!QFile::exists(Partial));
    QVERIFY(!TemporaryLeft(Out));
    QVERIFY(QDir(Out).entryList(QDir::Files).filter(QStringLiteral(".mp4")).isEmpty());
}

void TestBatch::aFolderNamedLikeTheOutputTakesTheName()
{
    AddSource(QStringLiteral("clip.webm"), Succeeds);
    QVERIFY(QDir(m_files->path()).mkdir(QStringLiteral("clip.mp4")));
    Convert();

    QCOMPARE(m_form->FileCount(), 0);
    QVERIFY(QFileInfo(m_files->filePath(QStringLiteral("clip.mp4"))).isDir());
    QVERIFY(QFileInfo(m_files->filePath(QStringLiteral("clip(2).mp4"))).isFile());
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, Finished);
}

void TestBatch::cancelDuringSecondOfThree_data()
{
    QTest::addColumn<bool>("useEscape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc key") << true;
}

void TestBatch::cancelDuringSecondOfThree()
{
    QFETCH(bool, useEscape);
    AddSource(QStringLiteral("a.webm"), Succeeds);
    AddSource(QStringLiteral("b.webm"), Hangs);
    AddSource(QStringLiteral("c.webm"), Succeeds);
    const QString PartialOutput = m_files->filePath(QStringLiteral("b.mp4"));

    bool Pressed = false;
    bool StayedOpen = false;
    TWatcher Watcher([&] {
        if (Pressed || !ProgressForm || !ProgressForm->lblCurFile->text().contains(u"(2 of 3)") ||
            !PartWritten(m_files->path()))
            return;
        Pressed = true;
        // Closing the window by hand does nothing while the batch runs.
        ProgressForm->close();
        StayedOpen = ProgressForm->isVisible();
        if (useEscape)
            QTest::keyClick(ProgressForm, Qt::Key_Escape);
        else
            ProgressForm->btnCancel->click();
    });
    Convert();

    QVERIFY(Pressed);
    QVERIFY(StayedOpen);
    QCOMPARE(ListedNames(), (QStringList{"b.webm", "c.webm"}));
    QCOMPARE(m_form->ItemImageIndex(0), int(iiFailedFile));
    QCOMPARE(m_form->ItemImageIndex(1), int(iiVideoFile));
    // The cancelled conversion's part of an MP4 does not play: it is gone.
    QVERIFY(!QFile::exists(PartialOutput));
    QVERIFY(!TemporaryLeft(m_files->path()));
    QVERIFY(!QFile::exists(m_files->filePath(QStringLiteral("c.mp4"))));
    QVERIFY(RecordedMessages().isEmpty());
}

void TestBatch::cancelAfterLastFileBeforeWindowCloses()
{
    AddSource(QStringLiteral("a.webm"), Succeeds);
    AddSource(QStringLiteral("b.webm"), Succeeds);
    // The last row leaves the list once its conversion has ended, before the batch is over.
    connect(m_form->lstFilesToConvert->model(), &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_form->FileCount() == 0 && ProgressForm)
            ProgressForm->btnCancel->click();
    });
    Convert();

    QCOMPARE(m_form->FileCount(), 0);
    QVERIFY(RecordedMessages().isEmpty());
}

void TestBatch::sameNameFromTwoFoldersIntoOneFolder()
{
    AddSource(QStringLiteral("one/clip.webm"), Succeeds);
    AddSource(QStringLiteral("two/clip.webm"), Succeeds);
    const QString Out = m_files->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(Out));
    m_form->rbOtherFolder->click();
    m_form->edOutputFolder->setText(Out);
    Convert();

    QCOMPARE(m_form->FileCount(), 0);
    QVERIFY(QFile::exists(Out + QStringLiteral("/clip.mp4")));
    QVERIFY(QFile::exists(Out + QStringLiteral("/clip(2).mp4")));
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, Finished);
}

void TestBatch::cancelWithTheLastWordsOfTheLastFile()
{
    // The last stamp and the closing lines come in one write, right before the tool exits; the
    // user's Cancel lands in the progress report they bring.
    AddSource(QStringLiteral("clip.webm"),
              {"err   Duration: 00:00:02.00, start: 0.000000\\n", "output", "sleep 300",
               "err frame=20 fps=0.0 q=-1.0 size=1kB time=00:00:02.00 bitrate=1.0kbits/s speed=1x\\r"
               "\\n[aac @ 0x55] Qavg: 1.0\\n",
               "exit 0"});
    const TOnProgressWindow Hook([](TProgressForm *Form) {
        connect(Form->pbCurFile, &QProgressBar::valueChanged, Form, [Form](int Value) {
            if (Value == 100)
                Form->btnCancel->click();
        });
    });
    Convert();

    QCOMPARE(ListedNames(), QStringList{"clip.webm"});
    QCOMPARE(m_form->ItemImageIndex(0), int(iiFailedFile));
    QCOMPARE(m_form->ItemFailureReason(0), QStringLiteral("The conversion was cancelled"));
    QVERIFY(!QFile::exists(m_files->filePath(QStringLiteral("clip.mp4"))));
    QVERIFY(RecordedMessages().isEmpty());
}

void TestBatch::namesAreShownAsTheyAre_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("a line break tag") << "a<br>b.webm";
    QTest::newRow("a bold tag") << "<b>clip.webm";
    QTest::newRow("an entity") << "&lt;clip&gt;.webm";
    QTest::newRow("a run of spaces") << "two   spaces.webm";
}

void TestBatch::namesAreShownAsTheyAre()
{
    QFETCH(QString, name);
#ifdef Q_OS_WIN
    if (name.contains(u'<'))
        QSKIP("file names cannot hold < or > there");
#endif
    AddSource(name, {"err " + name + ": Invalid data found when processing input\\n", "exit 1"});
    const QString Reason = name + QStringLiteral(" is not a video file");

    QStringList Captions;
    QList<int> Formats;
    TWatcher Watcher([&] {
        if (ProgressForm && !ProgressForm->lblCurFile->text().isEmpty() && Captions.isEmpty()) {
            Captions << ProgressForm->lblCurFile->text();
            Formats << int(ProgressForm->lblCurFile->textFormat());
        }
    });
    SetMessageHook({}); // the closing message as a real box
    const auto Restore = qScopeGuard([] { InstallRecorders(); });
    TShownBox Box;
    AnswerNextMessageBox(Box);
    Convert();

    QCOMPARE(Captions, QStringList{name + QStringLiteral(" (1 of 1):")});
    QCOMPARE(Formats, QList<int>{int(Qt::PlainText)});
    QCOMPARE(m_form->ItemFailureReason(0), Reason);
    QTRY_VERIFY(Box.Seen);
    QCOMPARE(Box.Text, FinishedWithFailures);
    QCOMPARE(Box.TextFormat, int(Qt::PlainText));
    QCOMPARE(Box.LabelTextFormat, int(Qt::PlainText));
}

void TestBatch::stateAfterTheBatch_data()
{
    QTest::addColumn<QStringList>("outcomes"); // one per file: "ok" or "fail"
    QTest::addColumn<QList<int>>("selected");  // rows selected before the batch
    QTest::addColumn<TControlState>("state");

    QTest::newRow("everything converted") << QStringList{"ok", "ok"} << QList<int>{0}
                                          << NoRows;
    QTest::newRow("the selected rows converted, a failed one left")
        << QStringList{"ok", "fail", "ok"} << QList<int>{0, 2} << RowsNoneSelected;
    QTest::newRow("a failed row selected") << QStringList{"ok", "fail"} << QList<int>{1}
                                           << RowsSelected;
    QTest::newRow("a converted and a failed row selected")
        << QStringList{"fail", "ok"} << QList<int>{0, 1} << RowsSelected;
    QTest::newRow("nothing selected, a failed row left") << QStringList{"fail"} << QList<int>{}
                                                         << RowsNoneSelected;
}

void TestBatch::stateAfterTheBatch()
{
    QFETCH(QStringList, outcomes);
    QFETCH(QList<int>, selected);
    QFETCH(TControlState, state);

    for (int I = 0; I < outcomes.size(); ++I)
        AddSource(QStringLiteral("clip%1.webm").arg(I + 1), ScriptFor(outcomes[I]));
    for (int Row : selected)
        m_form->lstFilesToConvert->topLevelItem(Row)->setSelected(true);
    Convert();

    QCOMPARE(ControlState(*m_form), state);
    QCOMPARE(m_form->lblAddFiles->text(), QStringLiteral("Please add the files you want to convert"));
    // The rows left are the failed ones, still selected if they were.
    for (int I = 0; I < m_form->FileCount(); ++I) {
        const int Before = m_form->ItemName(I).mid(4, 1).toInt() - 1;
        QCOMPARE(outcomes.at(Before), QStringLiteral("fail"));
        QCOMPARE(m_form->lstFilesToConvert->topLevelItem(I)->isSelected(), selected.contains(Before));
    }
}

void TestBatch::overallBarCountsFailedAndConvertedFiles()
{
    // Files of 3000, 1000 and 2000 bytes. The first fails a fifth of the way through. The
    // second never tells its duration, so the bar shows only the bytes of the files before it
    // for as long as it runs. The third converts, its last stamp three quarters of the way.
    const QString Status = QStringLiteral(
        "err frame=1 fps=0.0 q=-1.0 size=1kB time=%1 bitrate=1.0kbits/s speed=1x\\r");
    AddSource(QStringLiteral("a.webm"),
              {"err   Duration: 00:00:10.00, start: 0.000000\\n", Status.arg("00:00:02.00"),
               "err \\nConversion failed!\\n", "exit 1"},
              3000);
    AddSource(QStringLiteral("b.webm"),
              {"err Input #0, matroska,webm, from 'b.webm':\\n", "output", "exit 0"}, 1000);
    AddSource(QStringLiteral("c.webm"),
              {"err   Duration: 00:00:02.00, start: 0.000000\\n", Status.arg("00:00:01.50"),
               "output", "exit 0"},
              2000);
    QCOMPARE(m_form->ItemSize(0), qint64(3000));
    QCOMPARE(m_form->ItemSize(1), qint64(1000));
    QCOMPARE(m_form->ItemSize(2), qint64(2000));

    // Every value the overall bar takes, by the number of the file it was shown for.
    QMap<int, QList<int>> Values;
    int Maximum = 0;
    const TOnProgressWindow Hook([&](TProgressForm *Form) {
        connect(Form->pbOverall, &QProgressBar::valueChanged, Form, [&, Form](int Value) {
            const QString Caption = Form->lblCurFile->text();
            Values[Caption.section(u'(', 1).left(1).toInt()] << Value;
            Maximum = Form->pbOverall->maximum();
        });
    });
    Convert();

    QCOMPARE(Maximum, 6000);
    QVERIFY(!Values.value(1).isEmpty());
    QCOMPARE(Values.value(1).last(), 600); // 2 of 10 s of 3000 bytes
    // After the failed file: all of its bytes, however far it got.
    QCOMPARE(Values.value(2), QList<int>{3000});
    // After the converted file: its bytes too; then 1.5 of 2 s of the third file, and all of it
    // once it has converted whole.
    QVERIFY(!Values.value(3).isEmpty());
    for (const int Value : Values.value(3))
        QVERIFY2(Value >= 4000, qPrintable(QString::number(Value)));
    QVERIFY(Values.value(3).contains(5500));
    QCOMPARE(Values.value(3).last(), 6000);
    QCOMPARE(ListedNames(), QStringList{"a.webm"});
}

void TestBatch::realFfmpegBatch()
{
    if (!HaveRealFfmpeg())
        QSKIP("no FFmpeg here to make WebM samples with (under Wine the Linux suite runs this)");
    m_form->AppPath = ToolUnderTestFolder();
    qInfo("converting with %s", qPrintable(ToolUnderTestVersion()));

    const QString Plain = m_files->filePath(QStringLiteral("plain.webm"));
    const QString Deep = m_files->filePath(QStringLiteral("ten bit.webm"));
    QVERIFY(MakeWebmSample(Plain, 2));
    // A 10-bit source must still give 8-bit 4:2:0 H.264, which every player takes.
    QVERIFY(MakeWebmSample(Deep, 3,
                           {"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p10le", "-deadline", "realtime",
                            "-cpu-used", "8", "-c:a", "libopus"}));
    m_form->AddFile(Plain);
    m_form->AddFile(Deep);
    Convert();

    QCOMPARE(m_form->FileCount(), 0);
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, Finished);
    const QList<QPair<QString, double>> Outputs{{QStringLiteral("plain.mp4"), 2.0},
                                                {QStringLiteral("ten bit.mp4"), 3.0}};
    for (const auto &[Name, Seconds] : Outputs) {
        const QString Path = m_files->filePath(Name);
        QCOMPARE(ProbeCodecs(Path), (QStringList{"h264", "aac"}));
        QVERIFY2(qAbs(ProbeDuration(Path) - Seconds) < 0.2, qPrintable(Name));
        const QString Video = RunAndRead(
            QStringLiteral("ffprobe"),
            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=profile,pix_fmt", "-of",
             "default=nw=1", "file:" + Path});
        QCOMPARE(Video, QStringLiteral("profile=High\npix_fmt=yuv420p"));
    }
}

// Two files of one name into one folder, both running at once, the second finishing first: each
// has a row of its own naming its file, and the names still follow the list.
void TestBatch::severalAtOnceInListOrder()
{
    SetBatchMachine(TMachine{16, 0});
    const QString First = m_files->filePath(QStringLiteral("first.go"));
    const QString Second = m_files->filePath(QStringLiteral("second.go"));
    const QString Pid1 = m_files->filePath(QStringLiteral("1.pid"));
    const QString Pid2 = m_files->filePath(QStringLiteral("2.pid"));
    // No duration stated, so the MP4's own length (1 s or 2 s) tells the two outputs apart.
    AddSource(QStringLiteral("one/clip.webm"), {"pid " + Pid1, "waitfor " + First, "mp4 1000", "exit 0"});
    AddSource(QStringLiteral("two/clip.webm"), {"pid " + Pid2, "waitfor " + Second, "mp4 2000", "exit 0"});
    const QString Out = m_files->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(Out));
    m_form->rbOtherFolder->click();
    m_form->edOutputFolder->setText(Out);

    QStringList RowsSeen;
    QStringList BarNames;
    bool SecondReleased = false;
    bool FirstReleased = false;
    TWatcher Watcher([&] {
        if (!ProgressForm)
            return;
        if (!SecondReleased && QFile::exists(Pid1) && QFile::exists(Pid2) && ProgressForm->RowCount() == 2) {
            for (int Row = 0; Row < 2; ++Row) {
                RowsSeen << ProgressForm->RowLabel(Row)->text();
                BarNames << ProgressForm->RowBar(Row)->accessibleName();
            }
            SecondReleased = true;
            WriteFakeScript(Second, {});
        }
        // The second is done and its row has left the list while the first still runs.
        if (SecondReleased && !FirstReleased && m_form->FileCount() == 1) {
            FirstReleased = true;
            WriteFakeScript(First, {});
        }
    });
    Convert();

    QVERIFY(SecondReleased);
    QVERIFY(FirstReleased);
    QCOMPARE(RowsSeen, (QStringList{"clip.webm (1 of 2):", "clip.webm (2 of 2):"}));
    QCOMPARE(BarNames, RowsSeen);
    QCOMPARE(m_form->FileCount(), 0);
    QCOMPARE(Mp4Duration(Out + QStringLiteral("/clip.mp4")), std::optional<quint32>(1000));
    QCOMPARE(Mp4Duration(Out + QStringLiteral("/clip(2).mp4")), std::optional<quint32>(2000));
    QVERIFY(!TemporaryLeft(Out));
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, Finished);
    QVERIFY(!ProgressForm);
}

// Cancel while three tools run: each ends, each row says so, no output and nothing of the
// program's own is left, and no closing message comes.
void TestBatch::cancelEndsEveryRunningTool()
{
    SetBatchMachine(TMachine{64, 0}); // room for all three
    QStringList Pids;
    for (const QString Name : {"a", "b", "c"}) {
        Pids << m_files->filePath(Name + QStringLiteral(".pid"));
        AddSource(Name + QStringLiteral(".webm"), {"progress 4 2 10", "output", "pid " + Pids.back(), "hang"});
    }
    QList<qint64> Running;
    TWatcher Watcher([&] {
        if (!Running.isEmpty() || !ProgressForm)
            return;
        for (const QString &Pid : Pids)
            if (!QFile::exists(Pid))
                return;
        for (const QString &Pid : Pids)
            Running << ReadPid(Pid);
        ProgressForm->btnCancelClick();
    });
    Convert();

    QCOMPARE(Running.size(), 3);
    for (const qint64 Pid : Running)
        QVERIFY(!IsRunning(Pid));
    QCOMPARE(ListedNames(), (QStringList{"a.webm", "b.webm", "c.webm"}));
    for (int I = 0; I < 3; ++I)
        QCOMPARE(m_form->ItemFailureReason(I), QStringLiteral("The conversion was cancelled"));
    QVERIFY(QDir(m_files->path()).entryList({QStringLiteral("*.mp4")}).isEmpty());
    QVERIFY(!TemporaryLeft(m_files->path()));
    QVERIFY(RecordedMessages().isEmpty());
}

// Somebody else's file appears under the output's name the moment the tool starts: it stays
// with its contents, whether the run then fails or converts (under the next number).
void TestBatch::nameTakenWhileTheToolRuns_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("ours"); // where the converted file goes, if anywhere
    QTest::newRow("the run fails") << "fail" << QString();
    QTest::newRow("the run converts") << "ok" << "clip(2).mp4";
    QTest::newRow("the run is cancelled") << "cancel" << QString();
}

void TestBatch::nameTakenWhileTheToolRuns()
{
    QFETCH(QString, outcome);
    QFETCH(QString, ours);
    const QString Pid = m_files->filePath(QStringLiteral("tool.pid"));
    const QString Go = m_files->filePath(QStringLiteral("tool.go"));
    QStringList Script{"pid " + Pid, "waitfor " + Go, "progress 2 2 10", "output"};
    Script << (outcome == u"fail" ? QStringList{"err Conversion failed!\\n", "exit 1"}
               : outcome == u"ok"  ? QStringList{"exit 0"}
                                   : QStringList{"hang"});
    AddSource(QStringLiteral("clip.webm"), Script);
    const QString Name = m_files->filePath(QStringLiteral("clip.mp4"));
    const QByteArray Theirs("somebody else's\n");

    bool Written = false;
    TWatcher Watcher([&] {
        if (Written || !ProgressForm || !QFile::exists(Pid))
            return;
        QFile File(Name);
        QVERIFY(File.open(QIODevice::NewOnly));
        File.write(Theirs);
        File.close();
        Written = true;
        WriteFakeScript(Go, {});
        if (outcome == u"cancel")
            QTimer::singleShot(0, ProgressForm, [] {
                if (ProgressForm)
                    ProgressForm->btnCancelClick();
            });
    });
    Convert();

    QVERIFY(Written);
    QFile Kept(Name);
    QVERIFY(Kept.open(QIODevice::ReadOnly));
    QCOMPARE(Kept.readAll(), Theirs);
    QCOMPARE(m_form->FileCount(), ours.isEmpty() ? 1 : 0);
    if (!ours.isEmpty())
        QVERIFY(QFile::exists(m_files->filePath(ours)));
    else
        QVERIFY(!QFile::exists(m_files->filePath(QStringLiteral("clip(2).mp4"))));
    QVERIFY(!TemporaryLeft(m_files->path()));
}

// A name taken while the file waited for its turn (the file before it converting) gives the
// next number, never a failure.
void TestBatch::nameTakenWhileTheBatchWaited()
{
    const QString Pid = m_files->filePath(QStringLiteral("first.pid"));
    const QString Go = m_files->filePath(QStringLiteral("first.go"));
    AddSource(QStringLiteral("first.webm"), {"pid " + Pid, "waitfor " + Go, "output", "exit 0"});
    AddSource(QStringLiteral("clip.webm"), Succeeds);
    const QString Taken = m_files->filePath(QStringLiteral("clip.mp4"));
    TWatcher Watcher([&] {
        if (QFile::exists(Pid) && !QFile::exists(Go)) {
            WriteFakeScript(Taken, {});
            WriteFakeScript(Go, {});
        }
    });
    Convert();

    QCOMPARE(m_form->FileCount(), 0);
    QVERIFY(QFile::exists(m_files->filePath(QStringLiteral("clip(2).mp4"))));
    QCOMPARE(RecordedMessages().size(), 1);
    QCOMPARE(RecordedMessages().front().Text, Finished);
}

// How many encodes of one picture size run at once on a machine: one on 2 to 4 cores, more
// where the cores keep them busy, never past half the memory.
void TestBatch::howManyAtOnce_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("memory"); // MiB, 0: unknown
    QTest::addColumn<int>("framesPerSecond"); // as the walk of its blocks saw, 0: not walked
    QTest::addColumn<int>("atOnce");

    QTest::newRow("640x360 on 2 cores") << 640 << 360 << 2 << qint64(0) << 0 << 1;
    QTest::newRow("640x360 on 4 cores") << 640 << 360 << 4 << qint64(0) << 0 << 1;
    QTest::newRow("640x360 on 8 cores") << 640 << 360 << 8 << qint64(0) << 0 << 3;
    QTest::newRow("640x360 on 15 cores") << 640 << 360 << 15 << qint64(0) << 0 << 7;
    QTest::newRow("1080p on 4 cores") << 1920 << 1080 << 4 << qint64(0) << 0 << 1;
    QTest::newRow("1080p on 15 cores") << 1920 << 1080 << 15 << qint64(0) << 0 << 3;
    QTest::newRow("4K on 16 cores") << 3840 << 2160 << 16 << qint64(0) << 0 << 1;
    QTest::newRow("1080p on 64 cores with 2 GiB") << 1920 << 1080 << 64 << qint64(2048) << 0 << 1;
    QTest::newRow("no size declared counts as 1080p") << 0 << 0 << 15 << qint64(0) << 0 << 3;
    QTest::newRow("1080p at 30 fps walked: as measured") << 1920 << 1080 << 15 << qint64(0) << 30 << 3;
    QTest::newRow("a 1080p screencast at a frame a second: one core each") << 1920 << 1080 << 15 << qint64(0) << 1 << 26;
    QTest::newRow("1080p at 60 fps: twice the cores") << 1920 << 1080 << 15 << qint64(0) << 60 << 1;
    QTest::newRow("640x360 at 60 fps on 15 cores") << 640 << 360 << 15 << qint64(0) << 60 << 3;
}

void TestBatch::howManyAtOnce()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, cores);
    QFETCH(qint64, memory);
    QFETCH(int, framesPerSecond);
    QFETCH(int, atOnce);

    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.HasTracks = true;
    TSourceTrack Video;
    Video.Number = 1;
    Video.CodecId = QStringLiteral("V_VP8");
    Video.Width = width;
    Video.Height = height;
    Header.Tracks << Video;
    const TMachine Machine{cores, memory * 1024 * 1024};
    TSourceBlocks Blocks;
    TTrackWalk Walk;
    Walk.Number = 1;
    Walk.Blocks = framesPerSecond * 20; // 20 s of frames
    Walk.FirstNs = 0;
    Walk.LastNs = qint64(20e9) * (Walk.Blocks - 1) / qMax<qint64>(1, Walk.Blocks);
    Blocks.Tracks << Walk;
    const TConversionCost One = CostOf(Header, framesPerSecond > 0 ? &Blocks : nullptr);
    TConversionCost Running{0, 0};
    int Count = 0;
    while (Count < 100 && HasRoomFor(Machine, Running, Count, One)) {
        Running.Cores += One.Cores;
        Running.Memory += One.Memory;
        ++Count;
    }
    QCOMPARE(Count, atOnce);
}

QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
