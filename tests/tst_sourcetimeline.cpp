#include <QTest>

#include "engine/tool/progressparser.h"
#include "engine/source/sourceheader.h"
#include "engine/source/sourcetimeline.h"
#include "engine/tool/inputreport.h"

// The length a conversion is measured against, from the tool's report of its input and the
// application that wrote the source.
class tst_SourceTimeline : public QObject
{
    Q_OBJECT

private slots:
    void mediaLength_data();
    void mediaLength();
};

void tst_SourceTimeline::mediaLength_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("matroska");
    QTest::addColumn<QString>("muxingApp");
    QTest::addColumn<int>("length"); // milliseconds

    const QString Late = QStringLiteral("  Duration: 00:00:33.00, start: 30.000000, bitrate: 46 kb/s\n");
    QTest::newRow("FFmpeg's muxer stores the end time") << Late << true << "Lavf59.27.100" << 3000;
    QTest::newRow("mkvmerge stores the length")
        << "  Duration: 00:00:06.01, start: 1.993000, bitrate: 535 kb/s\n" << true
        << "libebml v1.4.4 + libmatroska v1.7.1" << 6010;
    QTest::newRow("GStreamer stores the length")
        << "  Duration: 00:00:03.00, start: 2.000000, bitrate: 261 kb/s\n" << true
        << "GStreamer matroskamux version 1.22.0" << 3000;
    // Of the two readings the shorter, so that a complete file is never taken for a cut-off one.
    QTest::newRow("an unknown writer is read as storing the end time") << Late << true << "" << 3000;
    QTest::newRow("other containers: FFmpeg works the length out itself") << Late << false << "" << 33000;
    // A head the program could not read (junk before the segment, which FFmpeg skips): the tool's
    // own word that it reads Matroska makes it an unknown writer's.
    QTest::newRow("an unreadable head the tool reads as Matroska")
        << "Input #0, matroska,webm, from 'file:clip.webm':\n" + Late << false << "" << 3000;
    QTest::newRow("an unreadable head the tool reads as MP4")
        << "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:clip.webm':\n" + Late << false << "" << 33000;
    QTest::newRow("a start before zero (audio pre-roll) lengthens the media")
        << "  Duration: 00:00:03.01, start: -0.007000, bitrate: 594 kb/s\n" << true << "Lavf59.27.100" << 3017;
    QTest::newRow("a start past the stored end: that is a length")
        << "  Duration: 00:00:03.00, start: 30.000000\n" << true << "Lavf59.27.100" << 3000;
    QTest::newRow("no start on the duration line") << "  Duration: 00:00:05.00, bitrate: 9 kb/s\n" << true
                                                   << "Lavf59.27.100" << 5000;
    QTest::newRow("the start cut off by the end of the text, read as far as it goes")
        << "  Duration: 00:00:33.00, start: 30" << true << "Lavf59.27.100" << 3000;
    QTest::newRow("no duration") << "  Duration: N/A, start: 30.000000, bitrate: N/A\n" << true << "Lavf59.27.100"
                                 << 0;
    QTest::newRow("the start of a later line does not count")
        << "  Duration: 00:00:05.00\nInput #1\n  Duration: 00:00:33.00, start: 30.000000\n" << true
        << "Lavf59.27.100" << 5000;
}

void tst_SourceTimeline::mediaLength()
{
    QFETCH(QString, report);
    QFETCH(bool, matroska);
    QFETCH(QString, muxingApp);
    QFETCH(int, length);

    TSourceHeader Header;
    Header.IsMatroska = matroska;
    Header.MuxingApp = muxingApp;
    quint32 Position = 0;
    quint32 Duration = 0;
    ParseProgress(report, Position, Duration);
    QCOMPARE(MediaLength(Duration, InputStart(report), DurationMeaningOf(Header, report)), quint32(length));
}

QTEST_APPLESS_MAIN(tst_SourceTimeline)
#include "tst_sourcetimeline.moc"
