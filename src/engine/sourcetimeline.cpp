#include "engine/sourcetimeline.h"

#include <QString>

#include <limits>

#include "engine/sourceheader.h"

namespace {
// The banner (version and build configuration) is a few kilobytes.
constexpr qsizetype InputLineWithin = 64 * 1024;
} // namespace

TDurationMeaning DurationMeaningOf(const TSourceHeader &Header, QStringView ToolOutput)
{
    if (!Header.IsMatroska) {
        // The tool names its input right after its banner; looking further would cost a scan of
        // the whole output at every progress report.
        const QStringView Head = ToolOutput.first(qMin<qsizetype>(ToolOutput.size(), InputLineWithin));
        return Head.contains(u"Input #0, matroska,webm") ? TDurationMeaning::EndTime : TDurationMeaning::Length;
    }
    // mkvmerge and the other libmatroska writers name the library ("libebml v1.4.4 + libmatroska
    // v1.7.1"); GStreamer's muxer names itself ("GStreamer matroskamux version 1.22.0").
    if (Header.MuxingApp.contains(u"libmatroska") || Header.MuxingApp.startsWith(u"GStreamer"))
        return TDurationMeaning::Length;
    return TDurationMeaning::EndTime;
}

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

quint32 MediaLength(quint32 Duration, qint64 Start, TDurationMeaning Meaning)
{
    if (Duration == 0 || Meaning == TDurationMeaning::Length)
        return Duration;
    const qint64 Length = qint64(Duration) - Start;
    // A start at or past the stored end makes no sense as an end time: then it is the length.
    if (Length <= 0)
        return Duration;
    return quint32(qMin<qint64>(Length, std::numeric_limits<quint32>::max()));
}
