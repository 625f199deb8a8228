// What of the source's picture and sound an MP4 lacks, from hand-made block maps and tracks: a
// gap counts only where the source has blocks, by absolute tolerances, whatever the length and
// however many pauses; a lost track is named, also when the head does not name the tracks.
#include <QTest>

#include "engine/coverage.h"

namespace {
TTrackBlocks blocks(quint64 Number, qint64 Step, const QList<TBlockRun> &Runs)
{
    TTrackBlocks Track;
    Track.Number = Number;
    Track.Step = Step;
    Track.Blocks = 1000;
    Track.Runs = Runs;
    return Track;
}

TMp4Track written(TMp4Track::TKind Kind, quint32 End, const QList<TMp4Span> &Holes = {}, quint32 Start = 0)
{
    TMp4Track Track;
    Track.Kind = Kind;
    Track.End = End;
    Track.Start = Start;
    Track.Holes = Holes;
    return Track;
}

TSourceHeader header(bool Named = true)
{
    TSourceHeader Header;
    Header.IsMatroska = true;
    Header.HasTracks = true;
    if (Named) {
        TSourceTrack Picture;
        Picture.Number = 1;
        Picture.Kind = TSourceTrack::TKind::Video;
        TSourceTrack Sound;
        Sound.Number = 2;
        Sound.Kind = TSourceTrack::TKind::Audio;
        Header.Tracks = {Picture, Sound};
    }
    return Header;
}

// The losses as "picture 20000 of 720000; sound lost".
QString lossText(const QList<TMediaLoss> &Losses)
{
    QStringList Words;
    for (const TMediaLoss &Loss : Losses) {
        const QString Kind = Loss.Kind == TMediaLoss::TKind::Picture ? QStringLiteral("picture")
                             : Loss.Kind == TMediaLoss::TKind::Sound ? QStringLiteral("sound")
                                                                     : QStringLiteral("track");
        Words << (Loss.TrackLost ? Kind + QStringLiteral(" lost")
                                 : QStringLiteral("%1 %2 of %3").arg(Kind).arg(Loss.Lost).arg(Loss.Held));
    }
    return Words.isEmpty() ? QStringLiteral("none") : Words.join(QStringLiteral("; "));
}

using TV = TMp4Track::TKind;
} // namespace

Q_DECLARE_METATYPE(TBlockMap)
Q_DECLARE_METATYPE(QList<TMp4Track>)

class tst_Coverage : public QObject
{
    Q_OBJECT

private slots:
    void losses_data();
    void losses();
    void unnamedTracks();
};

void tst_Coverage::losses_data()
{
    QTest::addColumn<TBlockMap>("source");
    QTest::addColumn<bool>("named"); // the head names tracks 1 (picture) and 2 (sound)
    QTest::addColumn<QList<TMp4Track>>("mp4");
    QTest::addColumn<QString>("losses");

    TBlockMap Whole;
    Whole.Found = true;
    Whole.Tracks = {blocks(1, 10, {{0, 720000}}), blocks(2, 20, {{0, 720000}})};
    QTest::newRow("twelve minutes, whole")
        << Whole << true << QList<TMp4Track>{written(TV::Video, 720010), written(TV::Audio, 720020)} << "none";
    // 20 s of 720 s: under any share of the length a tolerance might have allowed.
    QTest::newRow("twelve minutes, 20 s of both lost in the middle")
        << Whole << true
        << QList<TMp4Track>{written(TV::Video, 720010, {{350010, 370000}}), written(TV::Audio, 720020, {{350020, 370000}})}
        << "picture 19930 of 720000; sound 19900 of 720000";
    QTest::newRow("a gap within two steps of the source's is no loss")
        << Whole << true << QList<TMp4Track>{written(TV::Video, 720010, {{350010, 350070}}), written(TV::Audio, 720020)}
        << "none";
    QTest::newRow("the MP4 stops 10 s early") << Whole << true
                                              << QList<TMp4Track>{written(TV::Video, 710000), written(TV::Audio, 710000)}
                                              << "picture 9940 of 720000; sound 9920 of 720000";
    QTest::newRow("the MP4's picture starts 5 s late")
        << Whole << true << QList<TMp4Track>{written(TV::Video, 720010, {}, 5000), written(TV::Audio, 720020)}
        << "picture 4940 of 720000";

    // The screen stood still and the microphone was muted from 20 s to 30 s: no blocks.
    TBlockMap Paused;
    Paused.Found = true;
    Paused.Tracks = {blocks(1, 100, {{0, 19900}, {30000, 39900}}), blocks(2, 20, {{0, 19980}, {30000, 39980}})};
    QTest::newRow("a pause of both in the source and the MP4")
        << Paused << true
        << QList<TMp4Track>{written(TV::Video, 40000, {{20000, 30000}}), written(TV::Audio, 40000, {{20000, 30000}})}
        << "none";

    // 1,100 pauses of 100 ms in the picture, then 25 s of both lost.
    TBlockMap Pauses;
    Pauses.Found = true;
    QList<TBlockRun> Runs;
    QList<TMp4Span> Holes;
    for (int I = 0; I < 1100; ++I) {
        Runs.append({I * 200, I * 200 + 80});
        Holes.append({quint32(I * 200 + 100), quint32(I * 200 + 200)});
    }
    Runs.append({220000, 400000});
    Holes.append({300020, 325000});
    Pauses.Tracks = {blocks(1, 20, Runs), blocks(2, 20, {{0, 400000}})};
    QTest::newRow("1,100 picture pauses, then damage")
        << Pauses << true
        << QList<TMp4Track>{written(TV::Video, 400020, Holes), written(TV::Audio, 400020, {{300020, 325000}})}
        << "picture 24900 of 400000; sound 24900 of 400000";

    // Zeroed bytes: the blocks there are gone from the source too, and the damage stands for them.
    TBlockMap Zeroed;
    Zeroed.Found = true;
    Zeroed.Tracks = {blocks(1, 33, {{0, 20000}, {40000, 60000}})};
    Zeroed.Damage = {{20000, 40000}};
    QTest::newRow("picture only, unreadable bytes in the middle")
        << Zeroed << true << QList<TMp4Track>{written(TV::Video, 60033, {{20033, 40000}})} << "picture 19861 of 60000";
    QTest::newRow("picture only, a still screen in the middle")
        << [] {
               TBlockMap Still;
               Still.Found = true;
               Still.Tracks = {blocks(1, 33, {{0, 20000}, {40000, 60000}})};
               return Still;
           }()
        << true << QList<TMp4Track>{written(TV::Video, 60033, {{20033, 40000}})} << "none";

    QTest::newRow("the MP4 has no sound") << Whole << true << QList<TMp4Track>{written(TV::Video, 720010)}
                                          << "sound lost";
    QTest::newRow("the MP4 has a few frames of picture")
        << Whole << true << QList<TMp4Track>{written(TV::Video, 44), written(TV::Audio, 720020)} << "picture lost";
    // The head names no track: the blocks of tracks 1 and 2 are picture or sound, whichever the
    // MP4 lacks.
    QTest::newRow("head unread, the MP4 has the picture only") << Whole << false
                                                               << QList<TMp4Track>{written(TV::Video, 720010)}
                                                               << "sound lost";
    QTest::newRow("head unread, the MP4 has both")
        << Whole << false << QList<TMp4Track>{written(TV::Video, 720010), written(TV::Audio, 720020)} << "none";
    QTest::newRow("no clusters found") << TBlockMap{} << true << QList<TMp4Track>{} << "none";
}

void tst_Coverage::losses()
{
    QFETCH(TBlockMap, source);
    QFETCH(bool, named);
    QFETCH(QList<TMp4Track>, mp4);
    QFETCH(QString, losses);

    const TSourceHeader Header = header(named);
    QCOMPARE(lossText(MediaLost(source, &Header, mp4, 0)), losses);
}

void tst_Coverage::unnamedTracks()
{
    TBlockMap Map;
    Map.Found = true;
    TTrackBlocks Sparse = blocks(3, 5000, {{0, 0}, {5000, 5000}}); // subtitles: a block every 5 s
    Map.Tracks = {blocks(1, 10, {{0, 8000}}), blocks(2, 20, {{0, 8000}}), Sparse};
    QCOMPARE(UnnamedMediaTracks(Map, header(true)), 0);
    QCOMPARE(UnnamedMediaTracks(Map, header(false)), 2);
}

QTEST_APPLESS_MAIN(tst_Coverage)
#include "tst_coverage.moc"
