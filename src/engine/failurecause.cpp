// Names the causes of a failed run that the program knows better than the tool's last line.
#include "engine/failurecause.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include "engine/tool/failurereason.h"

namespace {
// A line break in a name would split its reason in two: the user reads it on one line.
QString onOneLine(QString Text)
{
    return Text.replace(u'\r', u' ').replace(u'\n', u' ');
}

QString fileName(const QString &Source)
{
    return onOneLine(QFileInfo(Source).fileName());
}

bool hasVideo(const TSourceHeader &Header)
{
    return std::any_of(Header.Tracks.cbegin(), Header.Tracks.cend(),
                       [](const TSourceTrack &Track) { return Track.Kind == TSourceTrack::TKind::Video; });
}

// A track whose codec the tool said it cannot read: the first such track of the head, or only
// the codec ID where the head holds no track of it. Empty when the tool named none.
QString unreadableTrack(QStringView Output, const TSourceHeader *Header, const QString &Source)
{
    const QStringList Ids = UnreadableCodecIds(Output);
    if (Ids.isEmpty())
        return {};
    if (Header) {
        for (const TSourceTrack &Track : Header->Tracks) {
            if (Ids.contains(Track.CodecId))
                return ReasonUnreadableTrack(Source, &Track, Track.CodecId);
        }
    }
    return ReasonUnreadableTrack(Source, nullptr, Ids.front());
}
} // namespace

QString KnownFailureCause(QStringView Output, const TSourceHeader *Header, const QString &Source)
{
    // A cut file comes first: whatever else the tool tripped over, nothing of it was there.
    if (Header && Header->EndsBeforeFirstFrame)
        return ReasonEndsBeforeFirstFrame(Source, Header->Tracks.isEmpty() || hasVideo(*Header));
    const QString Track = unreadableTrack(Output, Header, Source);
    if (!Track.isEmpty())
        return Track;
    const QString Encoder = MissingEncoder(Output);
    if (!Encoder.isEmpty())
        return ReasonMissingEncoder(Encoder);
    return {};
}

QString ReasonEndsBeforeFirstFrame(const QString &Source, bool HasVideo)
{
    return QStringLiteral("%1 is incomplete: it ends before any %2")
        .arg(fileName(Source), HasVideo ? QStringLiteral("picture") : QStringLiteral("sound"));
}

QString ReasonUnreadableTrack(const QString &Source, const TSourceTrack *Track, const QString &CodecId)
{
    QString What = QStringLiteral("a track");
    if (Track) {
        switch (Track->Kind) {
        case TSourceTrack::TKind::Video:
            What = QStringLiteral("video");
            break;
        case TSourceTrack::TKind::Audio:
            What = QStringLiteral("sound");
            break;
        case TSourceTrack::TKind::Subtitle:
            What = QStringLiteral("subtitles");
            break;
        }
    }
    return QStringLiteral("%1 holds %2 in a format FFmpeg cannot read (%3)")
        .arg(fileName(Source), What, onOneLine(CodecId));
}

QString ReasonMissingEncoder(const QString &Encoder)
{
    return QStringLiteral("FFmpeg has no %1 encoder").arg(onOneLine(Encoder));
}
