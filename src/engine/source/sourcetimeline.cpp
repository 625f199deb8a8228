// Turns a source's stored duration into the length of the media the conversion covers.
#include "engine/source/sourcetimeline.h"

#include <QString>

#include <limits>

#include "engine/source/sourceheader.h"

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
