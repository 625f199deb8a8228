// Reads the duration and the last time stamp from the tool's error output.
#include "engine/tool/progressparser.h"

#include "core/integertext.h"

namespace {
// The field of Length characters at Start, holding only what the text has there.
QStringView field(QStringView Text, qsizetype Start, qsizetype Length)
{
    if (Start >= Text.size())
        return {};
    return Text.sliced(Start, qMin(Length, Text.size() - Start));
}

quint32 readField(QStringView Text, qsizetype Start, qsizetype Length)
{
    return quint32(ReadNumberField(field(Text, Start, Length)));
}

// Whole seconds of a stamp: plain seconds ("12"), or FFmpeg's hours:minutes:seconds
// ("00:01:02"), each part read by the number-field rule.
quint32 readSeconds(QStringView Field)
{
    if (!Field.contains(u':'))
        return quint32(ReadNumberField(Field));
    quint32 Seconds = 0;
    qsizetype Start = 0;
    for (;;) {
        const qsizetype Colon = Field.indexOf(u':', Start);
        const QStringView Part =
            Colon < 0 ? Field.sliced(Start) : Field.sliced(Start, Colon - Start);
        Seconds = Seconds * 60 + quint32(ReadNumberField(Part));
        if (Colon < 0)
            return Seconds;
        Start = Colon + 1;
    }
}
} // namespace

void ParseProgress(QStringView Output, quint32 &Position, quint32 &Duration)
{
    // All arithmetic is unsigned 32-bit and wraps; a wrong field gives a wrong value, never a failure.
    Position = 0;
    Duration = 0;

    const qsizetype DurationAt = Output.indexOf(u"Duration: ");
    if (DurationAt < 0)
        return;
    // "Duration: HH:MM:SS.hh": fields at fixed places, the separators are not examined.
    const quint32 Hours = readField(Output, DurationAt + 10, 2);
    const quint32 Minutes = readField(Output, DurationAt + 13, 2);
    const quint32 Seconds = readField(Output, DurationAt + 16, 2);
    const quint32 Hundredths = readField(Output, DurationAt + 19, 2);
    Duration = ((Hours * 60 + Minutes) * 60 + Seconds) * 1000 + Hundredths * 10;

    // The last stamp that holds a time. FFmpeg 7.0 and later write "time=N/A" until every
    // output stream has written, and again later in places: such a stamp stands for the last
    // one before it that holds a time, so the position never drops back. A stamp cut off at
    // the end reads as far as it goes, without falling back to an earlier one.
    qsizetype StampAt = Output.size();
    do {
        StampAt = StampAt > 0 ? Output.lastIndexOf(u"time=", StampAt - 1) : -1;
        if (StampAt < 0)
            return;
    } while (Output.sliced(StampAt + 5).startsWith(u'N'));
    const qsizetype SecondsAt = StampAt + 5;
    const qsizetype PointAt = Output.indexOf(u'.', SecondsAt);
    if (PointAt < 0)
        return;
    const quint32 StampSeconds = readSeconds(Output.sliced(SecondsAt, PointAt - SecondsAt));
    const quint32 StampHundredths = readField(Output, PointAt + 1, 2);
    Position = StampSeconds * 1000 + StampHundredths * 10;
}
