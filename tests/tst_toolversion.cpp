// Which FFmpeg release the tool is, from what "ffmpeg -version" prints.
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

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
    QCOMPARE(ToolTooOldMessage(Tool, First),
             QStringLiteral("The FFmpeg found at %1 is version 4.4.2. Kestrova needs FFmpeg 5.1 or later.").arg(Tool));

    // The same, unchanged file answers from memory: the tool is not asked again.
    qputenv("FAKE_CONVERTER_VERSION", "9.0.2");
    QCOMPARE(ConverterToolVersion(Tool).Text, QStringLiteral("4.4.2"));

    // No tool, no version (and no message: the batch's rows say that FFmpeg was not found).
    QVERIFY(!ConverterToolVersion(Folder.filePath(QStringLiteral("none"))).Known);
    QVERIFY(ToolTooOldMessage(QString(), TToolVersion()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_ToolVersion)
#include "tst_toolversion.moc"
