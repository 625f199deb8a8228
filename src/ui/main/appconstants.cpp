/*
 * Holds the program's fixed texts and recognises audio file extensions, folding ASCII letters
 * alone so that the answer is the same in every locale.
 */
#include "ui/main/appconstants.h"

#include <array>

const QString ApplicationTitle = QStringLiteral("Kestrova");
const QString ApplicationVersion = QStringLiteral("1.0");
const QString SourceFormatName = QStringLiteral("WebM");
const QString TargetFormatName = QStringLiteral("MP4");
const QString MutexName = QStringLiteral("KestrovaMutexName");
const QString OrganisationName = QStringLiteral("Dunmarrow");
const QString UseCountValueName = QStringLiteral("UseCount");
const QString SiteAddress = QStringLiteral("https://dunmarrow.example/kestrova/");
const QString WebSiteCaption = QStringLiteral("Ferrowyn");
const QString OpenDialogFilter = QStringLiteral("WebM Video (*.webm)");

QString AsciiLowerCase(QStringView Text)
{
    QString Result = Text.toString();
    for (QChar &C : Result) {
        // In ASCII the two cases lie 32 apart: 'M' (77) becomes 'm' (109), while a letter such as
        // 'É' stays as it is.
        if (C >= u'A' && C <= u'Z')
            C = QChar(C.unicode() + 32);
    }
    return Result;
}

bool IsAudioExtension(QStringView Extension)
{
    static const std::array<QStringView, 6> AudioExtensions = {
        u".mp3", u".wav", u".wma", u".m4a", u".flac", u".mid"};
    // The list is in lower case with dots, so "MP3" without its dot does not match.
    const QString Lower = AsciiLowerCase(Extension);
    for (QStringView Candidate : AudioExtensions) {
        if (Lower == Candidate)
            return true;
    }
    return false;
}
