// Which FFmpeg release the tool is, from what "ffmpeg -version" prints.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "engine/conversion.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolpath.h"
#include "engine/tool/toolversion.h"
#include "testsupport.h"

class tst_ToolVersion : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void askedOncePerTool();
    void oddAnswers_data();
    void oddAnswers();
    void slowAnswerChangesNothing();
    void cancelWhileTheToolIsAsked();
};

void tst_ToolVersion::parse_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("recentEnough");

    const auto Lavf = [](const char *Numbers) {
        return QStringLiteral("\nbuilt with gcc 12\nlibavutil      59. 39.100 / 59. 39.100\n"
                              "libavformat    %1 / %1\n").arg(QLatin1String(Numbers));
    };
    QTest::newRow("Debian 12") << "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers"
                               << true << 5 << 1 << true;
    QTest::newRow("Ubuntu 24.04") << "ffmpeg version 6.1.1-3ubuntu5 Copyright (c) 2000-2023" << true << 6 << 1 << true;
    QTest::newRow("release tag") << "ffmpeg version n7.1 Copyright" << true << 7 << 1 << true;
    QTest::newRow("Windows build named by its maker") << "ffmpeg version 9.0.2-full_build-www.gyan.dev Copyright"
                                                      << true << 9 << 0 << true;
    QTest::newRow("Ubuntu 22.04, too old") << "ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright" << true << 4 << 4
                                           << false;
    QTest::newRow("5.0, too old") << "ffmpeg version n5.0.3 Copyright" << true << 5 << 0 << false;
    // Development builds name a commit; their libavformat tells the release line.
    QTest::newRow("development build after 7.1") << "ffmpeg version N-118012-g8b2d9a2e4f Copyright" + Lavf("61.  7.100")
                                                 << true << 7 << 0 << true;
    QTest::newRow("development build of 5.0") << "ffmpeg version N-105000-gabc Copyright" + Lavf("59. 16.100")
                                              << true << 5 << 0 << false;
    QTest::newRow("development build of 5.1") << "ffmpeg version N-107000-gabc Copyright" + Lavf("59. 27.100")
                                              << true << 5 << 1 << true;
    QTest::newRow("dated build without libraries") << "ffmpeg version 2026-11-30-git-1a2b3c4d5e-full_build"
                                                   << false << 0 << 0 << true;
    QTest::newRow("not FFmpeg") << "usage: something else" << false << 0 << 0 << true;
    QTest::newRow("nothing") << "" << false << 0 << 0 << true;
}

void tst_ToolVersion::parse()
{
    QFETCH(QString, output);
    QFETCH(bool, known);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, recentEnough);

    const TToolVersion Version = ParseToolVersion(output);
    QCOMPARE(Version.Known, known);
    if (known) {
        QCOMPARE(Version.Major, major);
        QCOMPARE(Version.Minor, minor);
    }
    QCOMPARE(Version.AtLeast(OldestToolMajor, OldestToolMinor), recentEnough);
    QCOMPARE(ToolTooOldMessage(QStringLiteral("/usr/bin/ffmpeg"), Version).isEmpty(), recentEnough);
}

void tst_ToolVersion::askedOncePerTool()
{
    QTemporaryDir Folder;
    const QString Tool = InstallFakeConverter(Folder) + ConverterToolName();
    qputenv("FAKE_CONVERTER_VERSION", "4.4.2");
    const auto Restore = qScopeGuard([] { qunsetenv("FAKE_CONVERTER_VERSION"); });
    const TToolVersion First = ConverterToolVersion(Tool);
    QVERIFY(First.Known);
    QCOMPARE(First.Text, QStringLiteral("4.4.2"));
    QVERIFY(First.HasSetts); // the fake lists it among its bitstream filters
    QVERIFY(First.HasPad);
    QVERIFY(!First.HasToneMapping); // it lists no zscale: HDR would pass unmapped
    QCOMPARE(ToolTooOldMessage(Tool, First),
             QStringLiteral("The FFmpeg found at %1 is version 4.4.2. Kestrova needs FFmpeg 5.1 or later.").arg(QDir::toNativeSeparators(Tool)));

    // The same, unchanged file answers from memory: the tool is not asked again.
    qputenv("FAKE_CONVERTER_VERSION", "9.0.2");
    QCOMPARE(ConverterToolVersion(Tool).Text, QStringLiteral("4.4.2"));

    // No tool, no version (and no message: the batch's rows say that FFmpeg was not found).
    QVERIFY(!ConverterToolVersion(Folder.filePath(QStringLiteral("none"))).Known);
    QVERIFY(ToolTooOldMessage(QString(), TToolVersion()).isEmpty());
}

void tst_ToolVersion::oddAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");  // how the fake answers its questions (FAKE_CONVERTER_ANSWER)
    QTest::addColumn<QByteArray>("release"); // the release it names (FAKE_CONVERTER_VERSION), when it answers
    QTest::addColumn<bool>("known");         // a release was learnt
    QTest::addColumn<bool>("abilities");     // "setts" and "pad" were learnt
    QTest::addColumn<bool>("silent");        // the tool counts as one that does not answer

    QTest::newRow("slow") << QByteArray("sleep 1500") << QByteArray() << true << true << false;
    // Asked all the same: a build that names no release may still list its filters.
    QTest::newRow("names no release") << QByteArray() << QByteArray("2026-11-30-git-1a2b3c4d5e-full_build")
                                      << false << true << false;
    QTest::newRow("silent") << QByteArray("hang") << QByteArray() << false << false << true;
    QTest::newRow("crashes") << QByteArray("crash") << QByteArray() << false << false << false;
    QTest::newRow("fails") << QByteArray("fail") << QByteArray() << false << false << false;
    QTest::newRow("prints garbage") << QByteArray("garbage") << QByteArray() << false << false << false;
}

// However the tool answers, asking never waits on the window's thread; a tool that answered at all
// converts the files, a silent one fails them with a reason that says so; a release not learnt is
// asked again before the next batch.
void tst_ToolVersion::oddAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, release);
    QFETCH(bool, known);
    QFETCH(bool, abilities);
    QFETCH(bool, silent);
    QTemporaryDir Folder;
    const QString Tool = InstallFakeConverter(Folder) + ConverterToolName();
    qputenv("FAKE_CONVERTER_ANSWER", answer);
    qputenv("FAKE_CONVERTER_VERSION", release);
    const auto Restore = qScopeGuard([] {
        qunsetenv("FAKE_CONVERTER_ANSWER");
        qunsetenv("FAKE_CONVERTER_VERSION");
        SetToolAnswerLimit(0);
    });
    // The silent tool is given up on sooner than a user's would be; it never answers, so the
    // outcome does not depend on how soon.
    if (silent)
        SetToolAnswerLimit(500);

    LearnToolVersion(Tool);
    if (answer.startsWith("sleep"))
        QVERIFY(!KnownToolVersion(Tool)); // asked beside the event loop: no answer yet, and no waiting for it
    QTRY_VERIFY_WITH_TIMEOUT(KnownToolVersion(Tool).has_value(), 20000);
    const TToolVersion Version = *KnownToolVersion(Tool);
    QCOMPARE(Version.Known, known);
    QCOMPARE(Version.HasSetts, abilities);
    QCOMPARE(Version.HasPad, abilities);
    QCOMPARE(Version.Silent, silent);
    // The words every release takes: without the time base, whose spelling depends on the release.
    const QStringList Words = ConverterOptionWords(TSourceHeader{}, Version);
    QCOMPARE(Words.contains(QStringLiteral("-enc_time_base:v")), known);
    QVERIFY(ToolTooOldMessage(Tool, Version).isEmpty());

    // An answer fails a file only when there was none.
    const QString Source = Folder.filePath(QStringLiteral("clip.webm"));
    const QString Destination = Folder.filePath(QStringLiteral("clip.mp4"));
    WriteFakeScript(Source, {"progress 2 2 10", "output", "exit 0"});
    QString Reason;
    QCOMPARE(ConvertSource(Tool, Source, Destination, nullptr, Reason), !silent);
    if (silent) {
        QCOMPARE(Reason, QStringLiteral("The FFmpeg found at %1 did not answer when asked which release it is.")
                             .arg(QDir::toNativeSeparators(Tool)));
        QVERIFY(!QFileInfo::exists(Destination)); // the tool was not run on the file
    } else {
        QVERIFY2(Reason.isEmpty(), qPrintable(Reason));
    }

    // Once the tool answers as it should, a release that was not learnt is learnt; a known one is final.
    qunsetenv("FAKE_CONVERTER_ANSWER");
    qputenv("FAKE_CONVERTER_VERSION", "9.0.2");
    LearnToolVersion(Tool);
    QTRY_VERIFY_WITH_TIMEOUT(KnownToolVersion(Tool).has_value(), 20000);
    QCOMPARE(KnownToolVersion(Tool)->Text, known ? QStringLiteral("5.1.9-fake") : QStringLiteral("9.0.2"));
    QVERIFY(!KnownToolVersion(Tool)->Silent);
}

// A tool that answers long after the first file began (past the ten seconds an earlier version
// allowed) is waited for: the file gets the words of a prompt answer, picture fitting and all.
void tst_ToolVersion::slowAnswerChangesNothing()
{
    QTemporaryDir Folder;
    QTemporaryDir PromptFolder;
    const QString Tool = InstallFakeConverter(Folder) + ConverterToolName();
    const QString PromptTool = InstallFakeConverter(PromptFolder) + ConverterToolName();
    const QString Go = Folder.filePath(QStringLiteral("answer now"));
    qputenv("FAKE_CONVERTER_ANSWER", "waitfor " + QFile::encodeName(Go));
    const auto Restore = qScopeGuard([] { qunsetenv("FAKE_CONVERTER_ANSWER"); });

    // The answer is let out after 130 calls of the callback, which come 100 ms apart at the
    // soonest (a coarse timer fires up to 5 % early): over 12 s into the wait, however fast the machine.
    static int Calls = 0;
    static QString Signal;
    Calls = 0;
    Signal = Go;
    const auto LetOutLate = [](qint64 Position, qint64 Size, bool &) {
        QCOMPARE(Position, 0);
        QCOMPARE(Size, 0);
        if (++Calls == 130)
            QFile(Signal).open(QIODevice::WriteOnly);
    };
    const std::optional<TToolVersion> Slow = ConverterToolVersionAnswering(Tool, LetOutLate);
    QVERIFY(Slow);
    QVERIFY(Calls >= 130);
    qunsetenv("FAKE_CONVERTER_ANSWER");
    const TToolVersion Prompt = ConverterToolVersion(PromptTool);

    QVERIFY(!Slow->Silent);
    QVERIFY(Slow->Known);
    QVERIFY(Slow->HasSetts);
    QVERIFY(Slow->HasPad);
    QVERIFY(ToolAnswerMessage(Tool, *Slow).isEmpty());
    // A recording whose head declares 800x600: its pictures are fitted into that size with "pad".
    TSourceHeader Header;
    Header.IsMatroska = true;
    TSourceTrack Video;
    Video.Kind = TSourceTrack::TKind::Video;
    Video.CodecId = QStringLiteral("V_VP9");
    Video.Width = 800;
    Video.Height = 600;
    Header.Tracks << Video;
    const QStringList Words = ConverterOptionWords(Header, *Slow);
    QCOMPARE(Words, ConverterOptionWords(Header, Prompt));
    QVERIFY2(Words.join(u' ').contains(QStringLiteral("pad=800:600")), qPrintable(Words.join(u' ')));
}

void tst_ToolVersion::cancelWhileTheToolIsAsked()
{
    QTemporaryDir Folder;
    const QString Tool = InstallFakeConverter(Folder) + ConverterToolName();
    const QString Go = Folder.filePath(QStringLiteral("answer now"));
    qputenv("FAKE_CONVERTER_ANSWER", "waitfor " + QFile::encodeName(Go));
    const auto Restore = qScopeGuard([] { qunsetenv("FAKE_CONVERTER_ANSWER"); });
    static int Calls = 0;
    Calls = 0;
    const auto CancelOnThirdCall = [](qint64 Position, qint64 Size, bool &Cancel) {
        QCOMPARE(Position, 0);
        QCOMPARE(Size, 0);
        Cancel = ++Calls == 3;
    };
    QVERIFY(!ConverterToolVersionAnswering(Tool, CancelOnThirdCall));
    QCOMPARE(Calls, 3);
    // The question left behind goes on, and its answer is there for the next file.
    QVERIFY(!KnownToolVersion(Tool));
    QVERIFY(QFile(Go).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(KnownToolVersion(Tool).has_value(), 20000);
    QVERIFY(KnownToolVersion(Tool)->Known);
    QVERIFY(KnownToolVersion(Tool)->HasPad);
}

QTEST_GUILESS_MAIN(tst_ToolVersion)
#include "tst_toolversion.moc"
