// The words that size an output by its source: the rate cap from the source's own video rate, the
// sound's rate from its own, and the fitting only for a track whose pictures may change size.
#include <QTest>

#include "engine/source/blockwalk.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolversion.h"

namespace {
TToolVersion Tool()
{
    TToolVersion Version;
    Version.Known = true;
    Version.Major = 5;
    Version.Minor = 1;
    Version.HasPad = true;
    Version.HasSetts = true;
    return Version;
}

TSourceTrack VideoTrack(quint64 Number, const QString &Codec)
{
    TSourceTrack Track;
    Track.Number = Number;
    Track.CodecId = Codec;
    Track.Width = 640;
    Track.Height = 360;
    return Track;
}

// A walk that saw Seconds of Track's blocks at BitsPerSecond, and whether every picture had the
// declared size.
TTrackWalk Walked(quint64 Number, qint64 BitsPerSecond, double Seconds, bool OneSize)
{
    TTrackWalk Blocks;
    Blocks.Number = Number;
    Blocks.Blocks = 301;
    Blocks.FirstNs = 0;
    // 301 frames over Seconds: the walk adds the last frame's time to the span.
    Blocks.LastNs = qint64(Seconds * 1e9 * 300 / 301);
    Blocks.Bytes = qint64(double(BitsPerSecond) * Seconds / 8);
    Blocks.SizesRead = true;
    Blocks.DeclaredSize = OneSize;
    return Blocks;
}

QString WordAfter(const QStringList &Words, const QString &Name)
{
    const qsizetype At = Words.indexOf(Name);
    return At >= 0 && At + 1 < Words.size() ? Words[At + 1] : QString();
}
} // namespace

class tst_SizeWords : public QObject
{
    Q_OBJECT

private slots:
    void rateCap_data();
    void rateCap();
    void fittingOnlyWhereTheSizeMayChange_data();
    void fittingOnlyWhereTheSizeMayChange();
    void soundRate_data();
    void soundRate();
};

void tst_SizeWords::rateCap_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<qint64>("sourceRate");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("walked");
    QTest::addColumn<QString>("maxrate"); // empty: no cap
    QTest::addColumn<QString>("bufsize");

    QTest::newRow("VP8 at 400 kbit/s: 1.4 times") << "V_VP8" << qint64(400000) << 60.0 << true << "560k" << "1120k";
    QTest::newRow("VP9 at 1 Mbit/s: 1.5 times") << "V_VP9" << qint64(1000000) << 60.0 << true << "1500k" << "3000k";
    QTest::newRow("AV1: as VP9") << "V_AV1" << qint64(2000000) << 10.0 << true << "3000k" << "6000k";
    QTest::newRow("rounded up to the kbit/s") << "V_VP9" << qint64(1000400) << 60.0 << true << "1501k" << "3002k";
    QTest::newRow("a nearly still VP8 recording: the floor") << "V_VP8" << qint64(40000) << 60.0 << true << "250k"
                                                             << "500k";
    QTest::newRow("a 1080p source of high quality: the cap far above the CRF's rate")
        << "V_VP9" << qint64(40000000) << 10.0 << true << "60000k" << "120000k";
    QTest::newRow("H.264 that is encoded: not capped") << "V_MPEG4/ISO/AVC" << qint64(400000) << 60.0 << true << ""
                                                       << "";
    QTest::newRow("MPEG-4 ASP: not capped") << "V_MPEG4/ISO/ASP" << qint64(400000) << 60.0 << true << "" << "";
    QTest::newRow("under a second walked: no rate to tell") << "V_VP8" << qint64(400000) << 0.5 << true << "" << "";
    QTest::newRow("not walked: not capped") << "V_VP8" << qint64(400000) << 60.0 << false << "" << "";
}

void tst_SizeWords::rateCap()
{
    QFETCH(QString, codec);
    QFETCH(qint64, sourceRate);
    QFETCH(double, seconds);
    QFETCH(bool, walked);
    QFETCH(QString, maxrate);
    QFETCH(QString, bufsize);

    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.HasTracks = true;
    Header.Tracks << VideoTrack(1, codec);
    TSourceTrack Sound;
    Sound.Kind = TSourceTrack::TKind::Audio;
    Sound.Number = 2;
    Sound.CodecId = QStringLiteral("A_OPUS");
    Header.Tracks << Sound;
    TSourceBlocks Blocks;
    Blocks.Complete = true;
    // The sound's bytes are not the picture's: a loud track does not lift the cap.
    Blocks.Tracks << Walked(1, sourceRate, seconds, true) << Walked(2, 512000, seconds, false);
    const QStringList Words = walked ? ConverterOptionWords(Header, Blocks, Tool()) : ConverterOptionWords(Header, Tool());
    QCOMPARE(WordAfter(Words, QStringLiteral("-maxrate:v:0")), maxrate);
    QCOMPARE(WordAfter(Words, QStringLiteral("-bufsize:v:0")), bufsize);
    // The quality stays the CRF's wherever the cap lies above its rate.
    QCOMPARE(WordAfter(Words, QStringLiteral("-crf")), QStringLiteral("20"));
    QVERIFY(!Words.contains(QStringLiteral("-b:v")));

    // A second video track is capped by its own rate, as stream v:1.
    Header.Tracks << VideoTrack(3, codec);
    Blocks.Tracks << Walked(3, sourceRate * 2, seconds, true);
    const QStringList Two = walked ? ConverterOptionWords(Header, Blocks, Tool()) : ConverterOptionWords(Header, Tool());
    QCOMPARE(WordAfter(Two, QStringLiteral("-maxrate:v:0")), walked ? maxrate : QString());
    QCOMPARE(Two.contains(QStringLiteral("-maxrate:v:1")), walked && !maxrate.isEmpty());
}

void tst_SizeWords::fittingOnlyWhereTheSizeMayChange_data()
{
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("firstOneSize");
    QTest::addColumn<bool>("secondOneSize");
    QTest::addColumn<QString>("firstFilter"); // "fit" or "even"
    QTest::addColumn<QString>("secondFilter");

    QTest::newRow("every picture of both at its declared size: the words before the fitting")
        << true << true << true << "even" << "even";
    QTest::newRow("the second changes size: only it is fitted") << true << true << false << "even" << "fit";
    QTest::newRow("the first changes size") << true << false << true << "fit" << "even";
    QTest::newRow("the walk did not reach the end: both fitted") << false << true << true << "fit" << "fit";
}

void tst_SizeWords::fittingOnlyWhereTheSizeMayChange()
{
    QFETCH(bool, complete);
    QFETCH(bool, firstOneSize);
    QFETCH(bool, secondOneSize);
    QFETCH(QString, firstFilter);
    QFETCH(QString, secondFilter);

    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.HasTracks = true;
    Header.Tracks << VideoTrack(1, QStringLiteral("V_VP9")) << VideoTrack(2, QStringLiteral("V_VP8"));
    TSourceBlocks Blocks;
    Blocks.Complete = complete;
    Blocks.Tracks << Walked(1, 1000000, 10, firstOneSize) << Walked(2, 1000000, 10, secondOneSize);
    const QStringList Words = ConverterOptionWords(Header, Blocks, Tool());
    // The even-size scale, with the colour conversion every encoded stream gets, and no pad.
    const QString Even = QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2");
    QVERIFY(!Words.contains(QStringLiteral("-vf")));
    const auto Check = [&](const QString &Stream, const QString &Kind) {
        const QString Filter = WordAfter(Words, QStringLiteral("-filter:v:") + Stream);
        return Kind == u"even" ? Filter.startsWith(Even) && !Filter.contains(u"pad=") : Filter.startsWith(QStringLiteral("scale=640:360:force_original_aspect_ratio"));
    };
    QVERIFY2(Check(QStringLiteral("0"), firstFilter), qPrintable(Words.join(u' ')));
    QVERIFY2(Check(QStringLiteral("1"), secondFilter), qPrintable(Words.join(u' ')));
    // The time base stays: each frame keeps its time whether fitted or not.
    QVERIFY(Words.contains(QStringLiteral("-enc_time_base:v")));
}

QTEST_GUILESS_MAIN(tst_SizeWords)
#include "tst_sizewords.moc"

void tst_SizeWords::soundRate_data()
{
    QTest::addColumn<qint64>("sourceRate");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("walked");
    QTest::addColumn<QString>("rate");       // the first sound's
    QTest::addColumn<QString>("secondRate"); // a second one's, from a 40 kbit/s source

    QTest::newRow("a browser's 128 kbit/s Opus: its own rate") << qint64(128406) << 60.0 << true << "128k" << "96k";
    QTest::newRow("rounded up to 8 kbit/s") << qint64(129000) << 60.0 << true << "136k" << "96k";
    QTest::newRow("a voice at 32 kbit/s: the floor") << qint64(32000) << 60.0 << true << "96k" << "96k";
    QTest::newRow("a 512 kbit/s source: today's ceiling") << qint64(512000) << 60.0 << true << "160k" << "96k";
    QTest::newRow("under a second walked: the ceiling") << qint64(64000) << 0.5 << true << "160k" << "160k";
    QTest::newRow("not walked: the ceiling") << qint64(64000) << 60.0 << false << "160k" << "160k";
}

void tst_SizeWords::soundRate()
{
    QFETCH(qint64, sourceRate);
    QFETCH(double, seconds);
    QFETCH(bool, walked);
    QFETCH(QString, rate);
    QFETCH(QString, secondRate);

    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.HasTracks = true;
    Header.Tracks << VideoTrack(1, QStringLiteral("V_VP8"));
    for (quint64 Number : {2, 3}) {
        TSourceTrack Sound;
        Sound.Kind = TSourceTrack::TKind::Audio;
        Sound.Number = Number;
        Sound.CodecId = QStringLiteral("A_OPUS");
        Header.Tracks << Sound;
    }
    TSourceBlocks Blocks;
    Blocks.Complete = true;
    Blocks.Tracks << Walked(1, 400000, seconds, true) << Walked(2, sourceRate, seconds, false)
                  << Walked(3, 40000, seconds, false);
    const QStringList Words = walked ? ConverterOptionWords(Header, Blocks, Tool()) : ConverterOptionWords(Header, Tool());
    // FFmpeg gives each stream the last of the words that name it: a stream's own rate, where it
    // has one, comes after the rate for every stream.
    const qsizetype ForAll = Words.indexOf(QStringLiteral("-b:a"));
    QCOMPARE(WordAfter(Words, QStringLiteral("-b:a")), QStringLiteral("160k"));
    for (const auto &[Stream, Expected] : {std::pair{0, rate}, std::pair{1, secondRate}}) {
        const QString Name = QStringLiteral("-b:a:%1").arg(Stream);
        const qsizetype At = Words.indexOf(Name);
        QVERIFY(At < 0 || At > ForAll);
        QCOMPARE(At < 0 ? QStringLiteral("160k") : WordAfter(Words, Name), Expected);
    }
}
