// Reads the timing of the tool's input from its report.
#include "engine/tool/inputreport.h"

#include <QRegularExpression>

qint64 InputStart(QStringView Output)
{
    // The first input's line: "  Duration: 00:00:33.00, start: 30.000000, bitrate: 46 kb/s".
    const qsizetype DurationAt = Output.indexOf(u"Duration: ");
    if (DurationAt < 0)
        return 0;
    qsizetype LineEnd = DurationAt;
    while (LineEnd < Output.size() && Output[LineEnd] != u'\n' && Output[LineEnd] != u'\r')
        ++LineEnd;
    const QStringView Line = Output.sliced(DurationAt, LineEnd - DurationAt);
    const qsizetype StartAt = Line.indexOf(u", start: ");
    if (StartAt < 0)
        return 0;
    QStringView Seconds = Line.sliced(StartAt + 9);
    const qsizetype Comma = Seconds.indexOf(u',');
    if (Comma >= 0)
        Seconds = Seconds.first(Comma);
    bool Ok = false;
    const double Value = Seconds.toDouble(&Ok);
    // A start cut off at the end of a chunk reads wrong for one call; a later call reads it whole.
    if (!Ok || !(qAbs(Value) < 1e9))
        return 0;
    return qRound64(Value * 1000);
}

quint32 InputFrameInterval(QStringView Output)
{
    // Only the input's description, which ends where the stream mapping begins.
    const qsizetype Mapping = Output.indexOf(u"Stream mapping:");
    const QStringView Head = Mapping < 0 ? Output : Output.left(Mapping);
    static const QRegularExpression VideoRate(
        QStringLiteral(R"(Stream #0:\d+[^\r\n]*: Video: [^\r\n]*?, (\d+(?:\.\d+)?)(k?) fps\b)"));
    const QRegularExpressionMatch Match = VideoRate.match(Head);
    if (!Match.hasMatch())
        return 0;
    const double Rate = Match.capturedView(1).toDouble() * (Match.capturedView(2).isEmpty() ? 1 : 1000);
    if (!(Rate > 0))
        return 0;
    return quint32(qMin(1000.0 / Rate, 3600.0 * 1000));
}

TInputStreamKind InputStreamKind(QStringView Output, int Index)
{
    const qsizetype Mapping = Output.indexOf(u"Stream mapping:");
    const QStringView Head = Mapping < 0 ? Output : Output.left(Mapping);
    // "  Stream #0:1(eng): Audio: opus, 48000 Hz" and "  Stream #0:0[0x1]: Video: ...".
    const QRegularExpression Line(QStringLiteral(R"(Stream #0:%1(?:\[[^\]]*\])?(?:\([^)]*\))?: (\w+):)").arg(Index));
    const QRegularExpressionMatch Match = Line.match(Head);
    if (!Match.hasMatch())
        return TInputStreamKind::None;
    const QStringView Kind = Match.capturedView(1);
    return Kind == u"Video" ? TInputStreamKind::Video
           : Kind == u"Audio" ? TInputStreamKind::Audio
           : Kind == u"Subtitle" ? TInputStreamKind::Subtitle
                                 : TInputStreamKind::Other;
}

int UnreadableInputStream(QStringView Output)
{
    static const QRegularExpression Words(
        QStringLiteral(R"((?:Cannot determine format of input(?: stream)? |Error while opening decoder for input stream #)0:(\d+))"));
    const QRegularExpressionMatch Match = Words.match(Output);
    return Match.hasMatch() ? Match.capturedView(1).toInt() : -1;
}
