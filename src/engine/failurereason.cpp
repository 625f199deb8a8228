#include "engine/failurereason.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {
// FFmpeg's status line: "frame= ... size= ... time=00:00:04.10 bitrate=... speed=1.2x".
bool isStatusLine(QStringView Line)
{
    if (Line.startsWith(u"frame=") || Line.startsWith(u"size="))
        return true;
    return Line.contains(u"time=") && (Line.contains(u"bitrate=") || Line.contains(u"speed="));
}

// Lines FFmpeg prints whatever happened, also after the error that stopped it: the stream
// mapping ("Stream mapping:", "Stream #0:2 -> #0:2 (...)") and its log's repeat counter.
bool isBookkeepingLine(QStringView Line)
{
    return Line == u"Stream mapping:" || (Line.startsWith(u"Stream #") && Line.contains(u" -> ")) ||
           Line.startsWith(u"Last message repeated ") || Line.startsWith(u"Press [q] to stop");
}

// The last line of the output, read backwards across "\r" and "\n", that Accept takes; trimmed.
template <typename Predicate>
QString lastLineWhere(QStringView Output, Predicate Accept)
{
    qsizetype End = Output.size();
    while (End > 0) {
        qsizetype Start = End;
        while (Start > 0 && Output[Start - 1] != u'\r' && Output[Start - 1] != u'\n')
            --Start;
        const QStringView Line = Output.sliced(Start, End - Start).trimmed();
        if (!Line.isEmpty() && Accept(Line))
            return Line.toString();
        End = Start - 1;
    }
    return {};
}
} // namespace

QString LastMeaningfulLine(QStringView Output)
{
    return lastLineWhere(Output, [](QStringView Line) { return !isStatusLine(Line) && !isBookkeepingLine(Line); });
}

namespace {
// A stream FFmpeg could not set up, which it reports before its closing words:
// "Error initializing output stream 0:1 -- Subtitle encoding currently only possible from text
// to text or bitmap to bitmap". When the encoder would not open, the encoder's own line before
// that one says why ("[aac @ 0x55] Unsupported channel layout "16 channels""), given as
// "Output stream 0:1 (aac): Unsupported channel layout "16 channels"". Empty when there is none.
QString streamSetupFailure(QStringView Output)
{
    static const QRegularExpression Failure(QStringLiteral(R"(Error initializing output stream (\S+) -- ([^\r\n]*))"));
    QRegularExpressionMatch Match;
    const qsizetype At = Output.lastIndexOf(Failure, -1, &Match);
    if (At < 0)
        return {};
    const QString Line = Match.captured(0).trimmed();
    if (!Match.capturedView(2).startsWith(u"Error while opening encoder"))
        return Line;
    static const QRegularExpression CodecLine(QStringLiteral(R"(^\[(\w+) @ 0x[0-9a-fA-F]+\] (.+)$)"));
    QString Codec;
    QString Cause;
    lastLineWhere(Output.first(At), [&](QStringView Candidate) {
        const QRegularExpressionMatch Found = CodecLine.match(Candidate);
        // Its closing statistics ("Qavg: nan") say nothing about the failure.
        if (!Found.hasMatch() || Found.capturedView(2).startsWith(u"Qavg"))
            return false;
        Codec = Found.captured(1);
        Cause = Found.captured(2);
        return true;
    });
    if (Cause.isEmpty())
        return Line;
    return QStringLiteral("Output stream %1 (%2): %3").arg(Match.captured(1), Codec, Cause);
}
} // namespace

QString FailureReasonLine(QStringView Output)
{
    // The system's texts of the file errors, as FFmpeg prints them (untranslated).
    static const QStringList FileErrors{
        QStringLiteral("No space left on device"),   QStringLiteral("Disk quota exceeded"),
        QStringLiteral("Read-only file system"),     QStringLiteral("No such file or directory"),
        QStringLiteral("Not a directory"),           QStringLiteral("Is a directory"),
        QStringLiteral("Permission denied"),         QStringLiteral("Operation not permitted"),
        QStringLiteral("Input/output error"),        QStringLiteral("File too large"),
        QStringLiteral("File name too long"),        QStringLiteral("Too many levels of symbolic links"),
        QStringLiteral("Too many open files")};
    const QString FileErrorLine = lastLineWhere(Output, [](QStringView Line) {
        return std::any_of(FileErrors.cbegin(), FileErrors.cend(),
                           [Line](const QString &Error) { return Line.endsWith(Error); });
    });
    if (!FileErrorLine.isEmpty())
        return FileErrorLine;
    const QString StreamLine = streamSetupFailure(Output);
    return StreamLine.isEmpty() ? LastMeaningfulLine(Output) : StreamLine;
}
