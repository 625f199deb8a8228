// The verdict at any length and under faults, with whatever FFmpeg runs: damage in the middle of
// a long recording fails however irregular its frame steps, however many pauses came before and
// however small a share of the length it is; a pause in a recording (no blocks of either track)
// converts; a damaged track head names the track it lost. Samples are made with the system's
// FFmpeg at tiny picture sizes (H.264 for the long ones, which the program copies), and changed
// by byte patches; the conversion runs the FFmpeg under test.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "engine/conversion.h"
#include "engine/tool/optionwords.h"
#include "testsupport.h"

namespace {
bool ffmpeg(const QStringList &Arguments)
{
    return RunTool(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + Arguments);
}

QStringList picture(const QString &Size, int Rate, int Seconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(Size).arg(Rate).arg(Seconds)};
}

QStringList sound(int Seconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(Seconds)};
}

// Small H.264 in Matroska, as Chromium records it; each frame at its own millisecond.
const QStringList H264{"-fps_mode", "passthrough", "-enc_time_base:v", "1/1000", "-c:v", "libx264",
                       "-preset", "ultrafast", "-g", "250"};
const QStringList Vp8{"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-g", "30"};
const QStringList Opus{"-c:a", "libopus", "-b:a", "12k"};

QByteArray readAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

bool writeAll(const QString &Path, const QByteArray &Bytes)
{
    QFile File(Path);
    return File.open(QIODevice::WriteOnly) && File.write(Bytes) == Bytes.size();
}
} // namespace

class tst_VerdictAtLength : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void judged_data();
    void judged();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    bool makeSample(const QString &Kind, const QString &Path);
    QString changed(const QString &Whole, const QString &Change);

    QTemporaryDir m_dir;
    QString m_tool;
};

void tst_VerdictAtLength::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("The samples are made by the system's FFmpeg: the Linux suite runs these");
#endif
    QVERIFY(HaveRealFfmpeg());
    m_tool = ToolUnderTest();
    QVERIFY2(QFileInfo(m_tool).isExecutable(), qPrintable(m_tool));
    qInfo("Converting with %s", qPrintable(ToolUnderTestVersion()));
    QVERIFY(m_dir.isValid());
}

bool tst_VerdictAtLength::makeSample(const QString &Kind, const QString &Path)
{
    if (Kind == u"700 s, frame steps of 8 and 12 ms in turn") {
        // 70,000 frames whose step changes at every frame: as many entries in the MP4's sample
        // times, past any fixed bound of 65,536.
        return ffmpeg(picture("32x32", 100, 700) + sound(700) +
                      QStringList{"-vf", "settb=1/1000,setpts=N*10+mod(N\\,2)*2"} + H264 + Opus +
                      QStringList{"-f", "matroska", "file:" + Path});
    }
    if (Kind == u"300 s, 1,100 picture pauses first") {
        // A still screen for 100 ms in every 200 ms of the first 220 s (as GNOME writes no
        // frame while nothing moves), the sound going on throughout.
        return ffmpeg(picture("32x32", 50, 300) + sound(300) +
                      QStringList{"-vf", "select='gte(t\\,220)+lt(mod(n\\,10)\\,5)'"} + H264 + Opus +
                      QStringList{"-f", "matroska", "file:" + Path});
    }
    if (Kind == u"12 minutes at a steady 10 fps") {
        return ffmpeg(picture("32x32", 10, 720) + sound(720) + Vp8 + Opus + QStringList{"file:" + Path});
    }
    if (Kind == u"60 s of picture only") {
        return ffmpeg(picture("32x32", 30, 60) + Vp8 + QStringList{"file:" + Path});
    }
    if (Kind == u"40 s, no blocks of either from 20 to 30 s") {
        // A still picture and a muted microphone: the recorder wrote nothing for ten seconds.
        return ffmpeg(picture("32x32", 10, 40) + sound(40) +
                      QStringList{"-vf", "select='not(between(t\\,20\\,30))'", "-af",
                                  "aselect='not(between(t\\,20\\,30))'", "-fps_mode", "passthrough"} +
                      Vp8 + Opus + QStringList{"file:" + Path});
    }
    if (Kind == u"8 s") {
        return ffmpeg(picture("64x48", 30, 8) + sound(8) + Vp8 + Opus + QStringList{"file:" + Path});
    }
    return false;
}

// Whole, or a copy of it changed: bytes zeroed at a share of its length, in a TrackEntry, or in a
// track's number in its head (the blocks then name a track the head does not describe).
QString tst_VerdictAtLength::changed(const QString &Whole, const QString &Change)
{
    if (Change == u"whole")
        return Whole;
    QByteArray Bytes = readAll(Whole);
    if (Bytes.isEmpty())
        return {};
    const auto zero = [&Bytes](qsizetype At, qsizetype Length) { Bytes.replace(At, Length, QByteArray(Length, '\0')); };
    if (Change == u"3 % zeroed at 50 %")
        zero(Bytes.size() / 2, Bytes.size() * 3 / 100);
    else if (Change == u"3 % zeroed at 85 %")
        zero(Bytes.size() * 85 / 100, Bytes.size() * 3 / 100);
    else if (Change == u"20 s zeroed at 50 %")
        zero(Bytes.size() / 2, Bytes.size() * 20 / 720);
    else if (Change == u"20 % zeroed at 40 %")
        zero(Bytes.size() * 40 / 100, Bytes.size() * 20 / 100);
    else if (Change == u"the video track's number zeroed" || Change == u"the sound track's number zeroed") {
        // TrackNumber (D7 81 n) inside the TrackEntry: its value byte zeroed.
        const char Number = Change.contains(u"video") ? '\x01' : '\x02';
        const qsizetype Tracks = Bytes.indexOf(QByteArray("\x16\x54\xAE\x6B", 4));
        const qsizetype At = Bytes.indexOf(QByteArray("\xD7\x81", 2) + Number, Tracks);
        if (Tracks < 0 || At < 0)
            return {};
        zero(At + 2, 1);
    } else if (Change == u"8 bytes zeroed in the video TrackEntry" || Change == u"4 bytes zeroed in the sound TrackEntry") {
        // The first TrackEntry is the video's, the second the sound's: past the Tracks head, each
        // an ID byte and a size whose length its first byte's leading zeros give.
        const auto sizeLength = [&Bytes](qsizetype At) {
            int Length = 1;
            while (Length < 8 && !(quint8(Bytes[At]) & (0x80 >> (Length - 1))))
                ++Length;
            return Length;
        };
        const auto sizeValue = [&Bytes, &sizeLength](qsizetype At) {
            const int Length = sizeLength(At);
            quint64 Value = quint8(Bytes[At]) & (0xFF >> Length);
            for (int I = 1; I < Length; ++I)
                Value = Value << 8 | quint8(Bytes[At + I]);
            return qsizetype(Value);
        };
        // The Tracks element itself, not the SeekHead's pointer to it.
        qsizetype Tracks = -1, Entry = -1;
        do {
            Tracks = Bytes.indexOf(QByteArray("\x16\x54\xAE\x6B", 4), Tracks + 1);
            Entry = Tracks < 0 ? -1 : Tracks + 4 + sizeLength(Tracks + 4);
        } while (Tracks >= 0 && Bytes[Entry] != '\xAE');
        if (Tracks < 0)
            return {};
        if (Change.contains(u"sound"))
            Entry += 1 + sizeLength(Entry + 1) + sizeValue(Entry + 1);
        if (Bytes[Entry] != '\xAE')
            return {};
        const qsizetype Payload = Entry + 1 + sizeLength(Entry + 1);
        if (Change.contains(u"video"))
            zero(Payload, 8);
        else
            zero(Payload + 4, 4);
    } else {
        return {};
    }
    const QString Path = path(QFileInfo(Whole).completeBaseName() + u' ' + Change + QStringLiteral(".webm"));
    return writeAll(Path, Bytes) ? Path : QString();
}

void tst_VerdictAtLength::judged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("change");
    // "Only ": how much was converted; "picture" or "sound": the track the reason names as lost;
    // empty: converted.
    QTest::addColumn<QString>("reason");

    const QString Irregular = QStringLiteral("700 s, frame steps of 8 and 12 ms in turn");
    const QString Pauses = QStringLiteral("300 s, 1,100 picture pauses first");
    const QString Steady = QStringLiteral("12 minutes at a steady 10 fps");
    const QString PictureOnly = QStringLiteral("60 s of picture only");
    const QString Silent = QStringLiteral("40 s, no blocks of either from 20 to 30 s");
    const QString Short = QStringLiteral("8 s");
    const QString Cut = QStringLiteral("Only ");
    QTest::newRow("irregular steps, whole") << Irregular << "whole" << "";
    QTest::newRow("irregular steps, damaged in the middle") << Irregular << "3 % zeroed at 50 %" << Cut;
    QTest::newRow("1,100 pauses, whole") << Pauses << "whole" << "";
    QTest::newRow("1,100 pauses, damaged after them") << Pauses << "3 % zeroed at 85 %" << Cut;
    QTest::newRow("12 minutes, 20 s lost in the middle") << Steady << "20 s zeroed at 50 %" << Cut;
    QTest::newRow("picture only, damaged in the middle") << PictureOnly << "20 % zeroed at 40 %" << Cut;
    QTest::newRow("still and silent for 10 s, whole") << Silent << "whole" << "";
    QTest::newRow("video TrackEntry, 8 bytes zeroed") << Short << "8 bytes zeroed in the video TrackEntry" << "picture";
    QTest::newRow("sound TrackEntry, 4 bytes zeroed") << Short << "4 bytes zeroed in the sound TrackEntry" << "sound";
    QTest::newRow("video track head damaged") << Short << "the video track's number zeroed"
                                              << "picture";
    QTest::newRow("sound track head damaged") << Short << "the sound track's number zeroed"
                                              << "sound";
}

void tst_VerdictAtLength::judged()
{
    QFETCH(QString, kind);
    QFETCH(QString, change);
    QFETCH(QString, reason);

    const QString Whole = path(kind + QStringLiteral(".webm"));
    if (!QFile::exists(Whole))
        QVERIFY2(makeSample(kind, Whole), qPrintable(kind));
    const QString Source = changed(Whole, change);
    QVERIFY2(!Source.isEmpty(), qPrintable(change));
    const QString Destination = path(QFileInfo(Source).completeBaseName() + QStringLiteral(".mp4"));
    QFile::remove(Destination);
    QString Output, Reason;
    const bool Converted =
        ExecuteConverter(m_tool, Source, Destination, ConverterOptionWords(Source, m_tool), Output, nullptr, Reason);
    if (reason.isEmpty()) {
        QVERIFY2(Converted, qPrintable(Reason));
        return;
    }
    QVERIFY2(!Converted, "a damaged file counted as converted");
    const QString Name = QFileInfo(Source).fileName();
    if (reason == u"Only ") {
        QVERIFY2(Reason.startsWith(reason), qPrintable(Reason));
    } else {
        // The tool may lose more than the damaged track (a few frames of the picture beside no
        // sound): the reason names all it lost.
        QVERIFY2(Reason.startsWith(Name + QStringLiteral(" is damaged: its ")), qPrintable(Reason));
        QVERIFY2(Reason.contains(reason) && Reason.endsWith(QStringLiteral(" could not be read")), qPrintable(Reason));
    }
    qInfo("%s", qPrintable(Reason));
}

QTEST_GUILESS_MAIN(tst_VerdictAtLength)
#include "tst_verdictatlength.moc"
