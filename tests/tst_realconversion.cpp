#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "engine/conversion.h"
#include "engine/verdict.h"
#include "engine/tool/optionwords.h"
#include "testsupport.h"

namespace {
QList<QPair<qint64, qint64>> Calls; // (Position, Size) of every callback
double CancelAtShare = 2; // the share of the length at which the callback cancels; above 1: never

void RecordProgress(qint64 Position, qint64 Size, bool &Cancel)
{
    Calls.append({Position, Size});
    // Without the Size > 0 check a length of 0 would cancel at once, since 0 >= 2 * 0 holds. With
    // a share of 0.3 and a Size of 60000, the first position at or past 18000 cancels.
    if (Size > 0 && double(Position) >= CancelAtShare * double(Size))
        Cancel = true;
}

// A file that cannot be opened reads as empty, so callers have to treat an empty result as a
// failure.
QByteArray readAll(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}
} // namespace

// End to end with the real FFmpeg on generated samples.
class tst_RealConversion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void convertsWebmToMp4();
    void damagedSourceFails();
    void existingDestinationIsKept();
    void cancelLeavesNoOutput();

private:
    // Shared by all the tests and deleted with its contents at the end, so each test needs file
    // names of its own.
    QTemporaryDir m_dir;
    QString m_tool;
};

void tst_RealConversion::initTestCase()
{
    // A skip here skips every test of the class, not just this step.
    if (!HaveRealFfmpeg())
        QSKIP("no FFmpeg here to make WebM samples with (under Wine the Linux suite runs this)");
    m_tool = ToolUnderTest();
    QVERIFY(!m_tool.isEmpty());
    qInfo("converting with %s", qPrintable(ToolUnderTestVersion()));
    QVERIFY(m_dir.isValid());
}

void tst_RealConversion::init()
{
    Calls.clear();
    CancelAtShare = 2;
}

void tst_RealConversion::convertsWebmToMp4()
{
    const QString Source = m_dir.filePath(QStringLiteral("sample clip.webm"));
    const QString Destination = m_dir.filePath(QStringLiteral("sample clip.mp4"));
    QVERIFY(MakeWebmSample(Source, 2));

    QString Output;
    QString Reason;
    QVERIFY2(ExecuteConverter(m_tool, Source, Destination, ConverterOptions, Output, RecordProgress, Reason),
             qPrintable(Reason + u'\n' + Output));
    QVERIFY(Reason.isEmpty());

    const QStringList Codecs = ProbeCodecs(Destination);
    QVERIFY2(Codecs.contains(QStringLiteral("h264")), qPrintable(Codecs.join(u' ')));
    QVERIFY2(Codecs.contains(QStringLiteral("aac")), qPrintable(Codecs.join(u' ')));
    const double Seconds = ProbeDuration(Destination);
    QVERIFY2(qAbs(Seconds - 2.0) < 0.25, qPrintable(QString::number(Seconds)));

    QVERIFY(!Calls.isEmpty());
    QVERIFY(Calls.last().second > 0);
    // Equal neighbours pass, a step back does not; the check after the loop then demands that the
    // position really advanced.
    for (qsizetype I = 1; I < Calls.size(); ++I)
        QVERIFY(Calls[I].first >= Calls[I - 1].first);
    QVERIFY(Calls.last().first > Calls.first().first);
    // Positions are in milliseconds: 1900 is 95 % of the 2 s sample.
    QVERIFY(Calls.last().first >= 1900);
}

void tst_RealConversion::damagedSourceFails()
{
    // The first half of a 10 s file: FFmpeg converts what it can read.
    const QString Whole = m_dir.filePath(QStringLiteral("whole.webm"));
    const QString Damaged = m_dir.filePath(QStringLiteral("damaged.webm"));
    QVERIFY(MakeWebmSample(Whole, 10));
    const QByteArray Bytes = readAll(Whole);
    QVERIFY(!Bytes.isEmpty());
    QFile Half(Damaged);
    QVERIFY(Half.open(QIODevice::WriteOnly));
    Half.write(Bytes.left(Bytes.size() / 2));
    // Closing flushes the bytes to disk before the tool opens the file.
    Half.close();

    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(m_tool, Damaged, m_dir.filePath(QStringLiteral("damaged.mp4")),
                              ConverterOptions, Output, RecordProgress, Reason));
    QVERIFY(!Reason.isEmpty());
    QVERIFY(Reason != ReasonCancelled());
    qInfo("reason: %s", qPrintable(Reason));
    // What the tool finished of it plays, up to the damage: it stays.
    const double Kept = ProbeDuration(m_dir.filePath(QStringLiteral("damaged.mp4")));
    // Half the bytes need not be half the playing time, hence the wide range; it still rules out a
    // nearly empty output and a full 10 s one.
    QVERIFY2(Kept > 1 && Kept < 9, qPrintable(QString::number(Kept)));
}

void tst_RealConversion::existingDestinationIsKept()
{
    const QString Source = m_dir.filePath(QStringLiteral("kept.webm"));
    const QString Destination = m_dir.filePath(QStringLiteral("kept.mp4"));
    QVERIFY(MakeWebmSample(Source, 1));
    QFile Existing(Destination);
    QVERIFY(Existing.open(QIODevice::WriteOnly));
    Existing.write("somebody else's file\n");
    Existing.close();

    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(m_tool, Source, Destination, ConverterOptions, Output, nullptr, Reason));
    QVERIFY(!Reason.isEmpty());
    // A failed conversion alone would not prove the file untouched, so its bytes are compared too.
    QCOMPARE(readAll(Destination), QByteArray("somebody else's file\n"));
}

void tst_RealConversion::cancelLeavesNoOutput()
{
    // An hour, cancelled at the first position the tool reports: what it wrote so far has no
    // movie header and plays nowhere, so no MP4 may stay under the name. The hour is long enough
    // that the first report comes mid-file on any machine.
    const QString Source = m_dir.filePath(QStringLiteral("long.webm"));
    const QString Destination = m_dir.filePath(QStringLiteral("long.mp4"));
    QVERIFY(MakeLongWebmSample(Source));
    CancelAtShare = 1e-9;
    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(m_tool, Source, Destination, ConverterOptions, Output, RecordProgress, Reason));
    QCOMPARE(Reason, ReasonCancelled());
    const qint64 Reached = Calls.last().first;
    QVERIFY2(Reached > 0 && Reached < 3600000, qPrintable(QString::number(Reached)));
    qInfo("cancelled at %lld of 3600000 ms", Reached);
    QVERIFY(!QFile::exists(Destination));
}

QTEST_GUILESS_MAIN(tst_RealConversion)
#include "tst_realconversion.moc"
