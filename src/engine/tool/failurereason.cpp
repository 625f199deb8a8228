// Finds the line of the tool's error output that names the cause of a failure.
#include "engine/tool/failurereason.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {
// One line of the tool's error output: its text without the prefixes, and what those prefixes
// named, outermost first ("aost#0:1/aac", "enc:aac"; "aac" in FFmpeg 5.1's "[aac @ 0x55...]").
struct TLine {
    QString Text;
    QStringList Tags;
};

// FFmpeg's status line: "frame= ... size= ... time=00:00:04.10 bitrate=... speed=1.2x".
bool isStatusLine(QStringView Line)
{
    if (Line.startsWith(u"frame=") || Line.startsWith(u"size="))
        return true;
    return Line.contains(u"time=") && (Line.contains(u"bitrate=") || Line.contains(u"speed="));
}

// Lines FFmpeg prints whatever happened, also after the error that stopped it: the description
// of the input and the output ("Input #0, ...", "Duration: ...", "Stream #0:1: Audio: ...", their
// "Metadata:" with "ENCODER         : Lavf59.27.100"), the stream mapping ("Stream mapping:",
// "Stream #0:2 -> #0:2 (...)"), its log's repeat counter, the encoders' and the muxer's closing
// figures.
bool isBookkeepingLine(QStringView Line)
{
    static const QStringList Starts{
        QStringLiteral("Input #"),     QStringLiteral("Output #"),   QStringLiteral("Duration: "),
        QStringLiteral("Stream #"),    QStringLiteral("Chapter #"),  QStringLiteral("Last message repeated "),
        QStringLiteral("Press [q] to stop"), QStringLiteral("Qavg: ")};
    static const QStringList Whole{QStringLiteral("Stream mapping:"), QStringLiteral("Metadata:"),
                                   QStringLiteral("Chapters:"), QStringLiteral("Side data:")};
    static const QRegularExpression MetadataEntry(QStringLiteral(R"(^[^\s:]+\s+: )"));
    return Whole.contains(Line) ||
           std::any_of(Starts.cbegin(), Starts.cend(), [Line](const QString &Start) { return Line.startsWith(Start); }) ||
           Line.contains(u"muxing overhead") || MetadataEntry.match(Line).hasMatch();
}

// What FFmpeg says after the cause, about how it ended: never the reason itself.
bool isAftermathLine(QStringView Line)
{
    static const QStringList Starts{
        QStringLiteral("Conversion failed!"),
        QStringLiteral("Task finished with error code"),         // 6.1 and later, each thread's end
        QStringLiteral("Terminating thread with return code"),
        QStringLiteral("Nothing was written into output file"),  // an encoder that never opened
        QStringLiteral("Error sending frames to consumers"),
        QStringLiteral("Could not open encoder before EOF"),
        QStringLiteral("Error marking filters as finished")}; // 5.1, after a stream that gave no frame
    return std::any_of(Starts.cbegin(), Starts.cend(), [Line](const QString &Start) { return Line.startsWith(Start); });
}

bool isMeaningful(const TLine &Line)
{
    return !isStatusLine(Line.Text) && !isBookkeepingLine(Line.Text) && !isAftermathLine(Line.Text);
}

// The lines of the output, split at "\r" and at "\n", trimmed, without empty ones, each with its
// "[name @ 0x55d0...] " prefixes taken off (Windows builds write the address without "0x").
QList<TLine> splitLines(QStringView Output)
{
    static const QRegularExpression Prefix(QStringLiteral(R"(^\[([^\[\]]*?) @ (?:0x)?[0-9a-fA-F]+\]\s*)"));
    QList<TLine> Lines;
    qsizetype Start = 0;
    while (Start <= Output.size()) {
        qsizetype End = Start;
        while (End < Output.size() && Output[End] != u'\r' && Output[End] != u'\n')
            ++End;
        TLine Line;
        QStringView Text = Output.sliced(Start, End - Start).trimmed();
        for (QRegularExpressionMatch Match; (Match = Prefix.match(Text)).hasMatch();) {
            Line.Tags << Match.captured(1);
            Text = Text.sliced(Match.capturedLength(0));
        }
        if (!Text.isEmpty()) {
            Line.Text = Text.toString();
            Lines << Line;
        }
        Start = End + 1;
    }
    return Lines;
}

// Index of the last line before Before that Accept takes, or -1.
template <typename Predicate>
qsizetype lastWhere(const QList<TLine> &Lines, Predicate Accept, qsizetype Before = -1)
{
    for (qsizetype I = (Before < 0 ? Lines.size() : Before) - 1; I >= 0; --I) {
        if (Accept(Lines[I]))
            return I;
    }
    return -1;
}

QString withoutFilePrefix(const QString &Name)
{
    return Name.startsWith(u"file:") ? Name.sliced(5) : Name;
}

// FFmpeg 6.1 and later, when a file would not open: "Error opening input file <name>." on one
// line, "Error opening input files: <cause>" on the last. Given as 5.1 gives it: "<name>: <cause>".
QString openFailure(const QList<TLine> &Lines, const QString &Source, const QString &Destination)
{
    static const QRegularExpression Summary(QStringLiteral("^Error opening (input|output) files: (.+)$"));
    QRegularExpressionMatch Match;
    const qsizetype At = lastWhere(Lines, [&](const TLine &Line) { return (Match = Summary.match(Line.Text)).hasMatch(); });
    if (At < 0)
        return {};
    const QString Kind = Match.captured(1);
    const QString Cause = Match.captured(2);
    const QRegularExpression Naming(QStringLiteral("^Error opening %1 file (.+)\\.$").arg(Kind));
    QRegularExpressionMatch Named;
    QString Name = Kind == u"input" ? Source : Destination;
    if (lastWhere(Lines, [&](const TLine &Line) { return (Named = Naming.match(Line.Text)).hasMatch(); }, At) >= 0)
        Name = withoutFilePrefix(Named.captured(1));
    return Name.isEmpty() ? Lines[At].Text : Name + QStringLiteral(": ") + Cause;
}

// The last line that ends in a file error of the system ("...: No space left on device"), which
// FFmpeg may follow with its encoders' closing figures and "Conversion failed!". FFmpeg 6.1 and
// later leave the output's name out of some ("Error writing trailer: No such file or directory"):
// the destination's name goes in where 5.1 puts it.
QString fileFailure(const QList<TLine> &Lines, const QString &Destination)
{
    // The system's texts of the file errors, as FFmpeg prints them (untranslated).
    static const QStringList FileErrors{
        QStringLiteral("No space left on device"),   QStringLiteral("Disk quota exceeded"),
        QStringLiteral("Read-only file system"),     QStringLiteral("No such file or directory"),
        QStringLiteral("Not a directory"),           QStringLiteral("Is a directory"),
        QStringLiteral("Permission denied"),         QStringLiteral("Operation not permitted"),
        QStringLiteral("Input/output error"),        QStringLiteral("File too large"),
        QStringLiteral("File name too long"),        QStringLiteral("Too many levels of symbolic links"),
        QStringLiteral("Too many open files"),
        // Not the system's, but how 5.1 names a file that ends too early to be opened, as later
        // releases do in their "Error opening input files: End of file".
        QStringLiteral("End of file")};
    const qsizetype At = lastWhere(Lines, [](const TLine &Line) {
        return isMeaningful(Line) && std::any_of(FileErrors.cbegin(), FileErrors.cend(), [&Line](const QString &Error) {
                   return Line.Text.endsWith(Error);
               });
    });
    if (At < 0)
        return {};
    QString Text = Lines[At].Text;
    if (!Destination.isEmpty()) {
        static const QList<QPair<QString, QString>> Unnamed{
            {QStringLiteral("Error writing trailer: "), QStringLiteral("Error writing trailer of %1: ")},
            {QStringLiteral("Error closing file: "), QStringLiteral("Error closing file %1: ")}};
        for (const auto &[Words, Named] : Unnamed) {
            if (Text.startsWith(Words))
                return Named.arg(Destination) + Text.sliced(Words.size());
        }
    }
    return Text;
}

// A stream FFmpeg could not set up. 5.1 says so before its closing words: "Error initializing
// output stream 0:1 -- Subtitle encoding currently only possible from text to text or bitmap to
// bitmap"; 6.1 and later on a line of the stream's own ("[aost#0:1/aac @ 0x...] Error while
// opening encoder - maybe incorrect parameters ..."). When the encoder would not open, the
// encoder's own line before that one says why ("[aac @ 0x55] Unsupported channel layout "16
// channels""), given as "Output stream 0:1 (aac): Unsupported channel layout "16 channels"".
// Empty when there is none.
QString streamSetupFailure(const QList<TLine> &Lines)
{
    static const QRegularExpression Initializing(QStringLiteral(R"(^Error initializing output stream (\S+) -- (.*)$)"));
    static const QRegularExpression StreamTag(QStringLiteral(R"(^[a-z]?ost#(\d+:\d+)/(\w+)$)"));
    QString Stream;
    QString Codec; // empty: any encoder's
    bool OpeningEncoder = false;
    const qsizetype At = lastWhere(Lines, [&](const TLine &Line) {
        const QRegularExpressionMatch Match = Initializing.match(Line.Text);
        if (Match.hasMatch()) {
            Stream = Match.captured(1);
            OpeningEncoder = Match.capturedView(2).startsWith(u"Error while opening encoder");
            return true;
        }
        if (!Line.Text.startsWith(u"Error while opening encoder"))
            return false;
        for (const QString &Tag : Line.Tags) {
            const QRegularExpressionMatch Tagged = StreamTag.match(Tag);
            if (Tagged.hasMatch()) {
                Stream = Tagged.captured(1);
                Codec = Tagged.captured(2);
                OpeningEncoder = true;
                return true;
            }
        }
        return false;
    });
    if (At < 0)
        return {};
    const QString Line = Lines[At].Text;
    const QString Named = QStringLiteral("Output stream %1 (%2): %3");
    if (!OpeningEncoder)
        return Line;
    static const QRegularExpression EncoderName(QStringLiteral(R"(^\w+$)"));
    const qsizetype CauseAt = lastWhere(Lines, [&](const TLine &Candidate) {
        // Its closing figures ("Qavg: nan") say nothing about the failure.
        if (Candidate.Tags.size() != 1 || Candidate.Text.startsWith(u"Qavg"))
            return false;
        const QString &Tag = Candidate.Tags.front();
        return Codec.isEmpty() ? EncoderName.match(Tag).hasMatch() : Tag == Codec;
    }, At);
    if (CauseAt < 0)
        return Codec.isEmpty() ? Line : Named.arg(Stream, Codec, Line);
    return Named.arg(Stream, Lines[CauseAt].Tags.front(), Lines[CauseAt].Text);
}

// Words FFmpeg's messages use when something went wrong (as opposed to what it reports along
// the way: the input's and output's descriptions, the encoders' settings).
bool readsAsError(const TLine &Line)
{
    static const QRegularExpression Words(
        QStringLiteral(R"(\b(error|failed|failure|invalid|unsupported|not supported|could not|cannot|unable|)"
                       R"(exceeds|unknown|unrecognized|not found|no such|denied|too many|incorrect|impossible|)"
                       R"(not allowed|refused|corrupt|damaged|mismatch)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return isMeaningful(Line) && Words.match(Line.Text).hasMatch();
}

// FFmpeg 6.1 and later name the stream in the prefix: "[vist#0:0/vp9 @ 0x...] [dec:vp9 @ 0x...]
// Decoding error: Invalid data found when processing input". Given as 5.1 gives it: "Error
// while decoding stream #0:0: Invalid data found when processing input". The same for a stream
// that gave no frame: 6.1 and later's "Cannot determine format of input 0:0 after EOF" reads as
// 5.1's "... of input stream 0:0 ...".
QString asDecodingError(const TLine &Line)
{
    static const QRegularExpression NoFrame(QStringLiteral(R"(^Cannot determine format of input (\d+:\d+) after EOF$)"));
    if (const QRegularExpressionMatch Match = NoFrame.match(Line.Text); Match.hasMatch())
        return QStringLiteral("Cannot determine format of input stream %1 after EOF").arg(Match.captured(1));
    static const QRegularExpression StreamTag(QStringLiteral(R"(^[a-z]?ist#(\d+:\d+)(/\w+)?$)"));
    for (const QString &Start : {QStringLiteral("Decoding error: "), QStringLiteral("Error submitting packet to decoder: ")}) {
        if (!Line.Text.startsWith(Start))
            continue;
        for (const QString &Tag : Line.Tags) {
            const QRegularExpressionMatch Tagged = StreamTag.match(Tag);
            if (Tagged.hasMatch())
                return QStringLiteral("Error while decoding stream #%1: ").arg(Tagged.captured(1)) +
                       Line.Text.sliced(Start.size());
        }
    }
    return Line.Text;
}
} // namespace

QString LastMeaningfulLine(QStringView Output)
{
    const QList<TLine> Lines = splitLines(Output);
    const qsizetype At = lastWhere(Lines, isMeaningful);
    return At < 0 ? QString() : Lines[At].Text;
}

QString FailureReasonLine(QStringView Output, const QString &Source, const QString &Destination)
{
    const QList<TLine> Lines = splitLines(Output);
    for (const QString &Reason : {openFailure(Lines, Source, Destination), fileFailure(Lines, Destination),
                                  streamSetupFailure(Lines)}) {
        if (!Reason.isEmpty())
            return Reason;
    }
    qsizetype At = lastWhere(Lines, readsAsError);
    if (At < 0)
        At = lastWhere(Lines, isMeaningful);
    return At < 0 ? QString() : asDecodingError(Lines[At]);
}

QString MissingEncoder(QStringView Output)
{
    static const QRegularExpression Unknown(QStringLiteral(R"(^Unknown encoder '(.+)'$)"));
    for (const TLine &Line : splitLines(Output)) {
        if (const QRegularExpressionMatch Match = Unknown.match(Line.Text); Match.hasMatch())
            return Match.captured(1);
    }
    return {};
}

QStringList UnreadableCodecIds(QStringView Output)
{
    static const QRegularExpression Unknown(QStringLiteral(R"(^Unknown/unsupported AVCodecID (.+?)\.?$)"));
    QStringList Ids;
    for (const TLine &Line : splitLines(Output)) {
        if (const QRegularExpressionMatch Match = Unknown.match(Line.Text); Match.hasMatch())
            Ids << Match.captured(1);
    }
    return Ids;
}
