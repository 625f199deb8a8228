// Finds the causes of a failed run that the program knows better than the tool's last line.
#include "engine/failurecause.h"

#include <QStringList>

#include "engine/tool/failurereason.h"

namespace {
// A track whose codec the tool said it cannot read: the first such track of the head, or only
// the codec ID where the head holds no track of it. Empty when the tool named none.
QString unreadableCodec(QStringView Output, const TSourceHeader *Header)
{
    const QStringList Ids = UnreadableCodecIds(Output);
    if (Ids.isEmpty())
        return {};
    if (Header) {
        for (const TSourceTrack &Track : Header->Tracks) {
            if (Ids.contains(Track.CodecId))
                return Track.CodecId;
        }
    }
    return Ids.front();
}
TFailure failure(TFailure::TKind Kind, const QString &Name = QString())
{
    TFailure Failure;
    Failure.Kind = Kind;
    Failure.Name = Name;
    return Failure;
}
} // namespace

std::optional<TFailure> KnownFailure(QStringView Output, const TSourceHeader *Header)
{
    // A cut file comes first: whatever else the tool tripped over, nothing of it was there.
    if (Header && Header->EndsBeforeFirstFrame)
        return failure(TFailure::TKind::EndsBeforeFirstFrame);
    const QString Codec = unreadableCodec(Output, Header);
    if (!Codec.isEmpty())
        return failure(TFailure::TKind::UnreadableTrack, Codec);
    const QString Encoder = MissingEncoder(Output);
    if (!Encoder.isEmpty())
        return failure(TFailure::TKind::MissingEncoder, Encoder);
    return std::nullopt;
}

QString KnownFailureCause(QStringView Output, const TSourceHeader *Header, const QString &Source)
{
    const std::optional<TFailure> Failure = KnownFailure(Output, Header);
    if (!Failure)
        return {};
    TFailureFacts Facts;
    Facts.Source = Source;
    Facts.ToolOutput = Output;
    Facts.Header = Header;
    return ReasonFor(*Failure, Facts);
}
