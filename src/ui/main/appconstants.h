#pragma once

#include <QString>

// The program's fixed values.
extern const QString ApplicationTitle;   // "Kestrova"
extern const QString ApplicationVersion; // "1.0"
extern const QString SourceFormatName;   // "WebM"
extern const QString TargetFormatName;   // "MP4"
extern const QString MutexName;          // "KestrovaMutexName"
extern const QString OrganisationName;   // "Dunmarrow"
extern const QString UseCountValueName;  // "UseCount"
extern const QString SiteAddress;        // the maker's web site
extern const QString WebSiteCaption;     // "Ferrowyn"
extern const QString OpenDialogFilter;   // "WebM Video (*.webm)"

// Lower-cases only the ASCII letters A to Z.
QString AsciiLowerCase(QStringView Text);

// True for ".mp3", ".wav", ".wma", ".m4a", ".flac" and ".mid", in any ASCII letter case.
bool IsAudioExtension(QStringView Extension);
