// Outputs in proportion to their sources, through the real tool: a VP8 or VP9 source of modest
// rate comes out near its own size and close to it, a source of high quality as before.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "engine/conversion.h"
#include "engine/source/sourceheader.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolversion.h"
#include "testsupport.h"

namespace {
qint64 VideoBytes(const QString &Path)
{
    qint64 Sum = 0;
    const QStringList Lines = RunAndRead(QStringLiteral("ffprobe"),
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                          QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=size"),
                                          QStringLiteral("-of"), QStringLiteral("csv=p=0"), QStringLiteral("file:") + Path})
                                  .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &Line : Lines)
        Sum += Line.section(u',', 0, 0).trimmed().toLongLong();
    return Sum;
}

// The SSIM of the output's pictures against the decoded source's, frames matched by their order
// (each source frame is in the output once; a steady source's times are moved onto its rate's
// grid, which matching by time would pair with the frame before), as the system's FFmpeg measures
// it; -1 when it cannot.
double Ssim(const QString &Output, const QString &Source)
{
    // The source's pictures in the output's colour form (limited range, its matrix), as the
    // program's filter hands them to the encoder: only the encode's loss is measured.
    QProcess Probe;
    Probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=color_space"), QStringLiteral("-of"),
                                            QStringLiteral("default=nw=1:nk=1"), QStringLiteral("file:") + Output});
    Probe.waitForFinished(60000);
    const QString Space = QString::fromLatin1(Probe.readAllStandardOutput()).trimmed();
    const QString Matrix = Space == u"bt709" ? QStringLiteral("bt709") : QStringLiteral("bt601");
    QProcess Process;
    Process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-nostdin"), QStringLiteral("-i"), QStringLiteral("file:") + Output, QStringLiteral("-i"),
                   QStringLiteral("file:") + Source, QStringLiteral("-lavfi"),
                   QStringLiteral("[0:v]format=yuv420p,settb=1/30,setpts=N[o];[1:v]scale=out_color_matrix=%1:out_range=tv,"
                                  "format=yuv420p,settb=1/30,setpts=N[s];[o][s]ssim")
                       .arg(Matrix),
                   QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!Process.waitForFinished(300000))
        return -1;
    const QRegularExpressionMatch Match =
        QRegularExpression(QStringLiteral("All:([0-9.]+)")).match(QString::fromLocal8Bit(Process.readAllStandardError()));
    return Match.hasMatch() ? Match.captured(1).toDouble() : -1;
}
} // namespace

class tst_RealSize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sizeFollowsTheSource_data();
    void sizeFollowsTheSource();
    void highQualityKeepsItsQuality();

private:
    QString path(const QString &Name) const { return m_dir.filePath(Name); }
    QTemporaryDir m_dir;
};

void tst_RealSize::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!HaveRealFfmpeg())
        QSKIP("FFmpeg is not installed");
    qInfo("Tool under test: %s", qPrintable(ToolUnderTestVersion()));
}

void tst_RealSize::sizeFollowsTheSource_data()
{
    QTest::addColumn<QStringList>("sample"); // the system FFmpeg's words for the source
    // The output's video bytes to the source's at most: the cap (1.4 times a VP8 source's rate,
    // 1.5 times a VP9 one's) and the 2 s buffer the encoder may spend ahead of it, a tenth more
    // over 20 s.
    QTest::addColumn<double>("maxRatio");

    // A screen-like recording at a browser's rate: every part of the picture moving, the hardest
    // case for a cap (CRF 20 alone made 2.8 times the source's video).
    QTest::newRow("VP8 at about 400 kbit/s")
        << QStringList{"-f", "lavfi", "-i", "testsrc2=size=800x450:rate=30:duration=20", "-c:v", "libvpx", "-deadline",
                       "realtime", "-cpu-used", "8", "-b:v", "400k", "-qmin", "4", "-qmax", "63"}
        << 1.4 * 1.1;
    QTest::newRow("VP9 without sound at 1 Mbit/s")
        << QStringList{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20", "-c:v", "libvpx-vp9",
                       "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-b:v", "1000k"}
        << 1.5 * 1.1;
}

void tst_RealSize::sizeFollowsTheSource()
{
    QFETCH(QStringList, sample);
    QFETCH(double, maxRatio);
    const QString Source = path(QStringLiteral("source.webm"));
    QVERIFY(RunTool(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + sample + QStringList{"file:" + Source}));
    const QString Output = path(QStringLiteral("out.mp4"));
    QFile::remove(Output);
    QString Reason;
    QVERIFY2(ConvertSource(ToolUnderTest(), Source, Output, nullptr, Reason), qPrintable(Reason));

    const double Ratio = double(VideoBytes(Output)) / double(VideoBytes(Source));
    const double Quality = Ssim(Output, Source);
    qInfo("video %.3f times the source's, SSIM %.4f", Ratio, Quality);
    QVERIFY2(Ratio <= maxRatio, qPrintable(QString::number(Ratio)));
    QVERIFY2(Quality >= 0.98, qPrintable(QString::number(Quality)));
}

void tst_RealSize::highQualityKeepsItsQuality()
{
    // A clean 1080p test card at a high rate: the cap lies above what the CRF spends, so the
    // output is as close to the source as without it.
    const QString Source = path(QStringLiteral("card.webm"));
    QVERIFY(RunTool(QStringLiteral("ffmpeg"),
                    {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "smptehdbars=size=1920x1080:rate=30:duration=3",
                     "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=3", "-filter_complex",
                     "[0][1]blend=all_mode=average", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                     "-row-mt", "1", "-crf", "15", "-b:v", "0", "file:" + Source}));
    const QString Before = path(QStringLiteral("card before.mp4"));
    const QString Now = path(QStringLiteral("card.mp4"));
    QFile::remove(Before);
    QFile::remove(Now);
    QString Output;
    QString Reason;
    const QStringList BeforeWords = ConverterOptionWords(ReadSourceHeader(Source), ConverterToolVersion(ToolUnderTest()));
    QVERIFY2(ExecuteConverter(ToolUnderTest(), Source, Before, BeforeWords, Output, nullptr, Reason), qPrintable(Reason));
    QVERIFY2(ConvertSource(ToolUnderTest(), Source, Now, nullptr, Reason), qPrintable(Reason));
    const double Was = Ssim(Before, Source);
    const double Is = Ssim(Now, Source);
    qInfo("SSIM %.4f without the cap, %.4f with it", Was, Is);
    QVERIFY(Was > 0.98);
    QVERIFY2(Is >= Was - 0.002, qPrintable(QStringLiteral("%1 against %2").arg(Is).arg(Was)));
}

QTEST_GUILESS_MAIN(tst_RealSize)
#include "tst_realsize.moc"
