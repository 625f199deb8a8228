// Which FFmpeg release the converter tool is, and what it can do.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

#include "engine/progressproc.h"

// Which FFmpeg a conversion runs: releases differ in the options they take and in how they
// spell them, so the option words depend on it.
struct TToolVersion {
    bool Known = false; // the tool said which release it is
    int Major = 0;
    int Minor = 0;
    QString Text; // as the tool names itself ("5.1.9-0+deb12u1", "n7.1", "N-118012-g8b2d..."), for messages
    // The tool has the bitstream filter that gives copied packets the durations their source left
    // out ("setts"; builds made for one purpose may leave it out).
    bool HasSetts = false;
    // The tool has the "pad" filter that centres a picture of another size on black (a build
    // made for one purpose, such as the Windows toolkit's, may leave it out).
    bool HasPad = false;
    // One of the questions went unanswered within the limit (SetToolAnswerLimit): a file is not
    // converted with the words such an answer would choose.
    bool Silent = false;
    // The tool has "setparams", which labels pictures with the colour their source declares.
    bool HasSetParams = false;
    // The tool has "zscale" (built with zimg), "tonemap" and "sidedata", which map HDR pictures
    // (PQ, HLG) to SDR BT.709 and drop their mastering data.
    bool HasToneMapping = false;
    // The tool has the audio filters that start a late sound with silence of its own format
    // ("asplit", "atrim", "volume", "apad", "concat").
    bool HasSilentStart = false;

    // True when the release is at least Major.Minor; an unknown release counts as a new one
    // (builds from FFmpeg's development tree name no release).
    bool AtLeast(int WantedMajor, int WantedMinor) const;
};

// The oldest FFmpeg the program's options work with ("-fps_mode" came with 5.1).
constexpr int OldestToolMajor = 5;
constexpr int OldestToolMinor = 1;

// Reads what "ffmpeg -version" prints: the release from its first line ("ffmpeg version 7.1.5",
// "ffmpeg version n6.1.2", "ffmpeg version 7.1-full_build-www.gyan.dev") or, for a development
// build, from the version of its libavformat ("libavformat    61.  7.100 / ..."), which each
// release raises.
TToolVersion ParseToolVersion(QStringView VersionOutput);

// Starts learning which release the tool at ToolPath is and whether it has "setts" and "pad",
// beside the event loop, and returns at once. Nothing is asked while a question to the same,
// unchanged file is under way or its release is known from answers to every question; an answer
// that named no release (the tool crashed or printed something else) or left a question
// unanswered (Silent) is not final, and the next call asks again.
void LearnToolVersion(const QString &ToolPath);

// The answer at hand for the tool at ToolPath, without waiting: empty while none has come for the
// unchanged file (never asked, or the question is still under way).
std::optional<TToolVersion> KnownToolVersion(const QString &ToolPath);

// The answer for the tool at ToolPath: the one at hand (final or not), or else the one under way
// or asked now, waited for while the progress callback is called every 100 ms with no position
// and no length, so the window repaints and its Cancel is heard. Empty when the callback asked to
// stop. However long the tool takes, its answer is waited for (the option words depend on it); a
// tool that leaves a question unanswered for the whole limit gives a Silent answer; no tool (an
// empty path, a missing file) gives an unknown version at once.
std::optional<TToolVersion> ConverterToolVersionAnswering(const QString &ToolPath, TProgressProc ProgressProc);

// The same without a callback, for the tests and benchmarks that ask outside a batch.
TToolVersion ConverterToolVersion(const QString &ToolPath);

// How long one question to the tool may go unanswered before its answer is Silent (a minute;
// 0 or less restores that). Tests shorten it; it applies to the questions asked from then on.
void SetToolAnswerLimit(int Milliseconds);

// Why a file is not converted with this tool: it did not answer (Silent), or it is too old
// (ToolTooOldMessage); empty when the tool can be used.
QString ToolAnswerMessage(const QString &ToolPath, const TToolVersion &Version);

// The message shown once, before a batch, when the tool found is older than the oldest the
// program works with; empty when it is recent enough (or does not say).
QString ToolTooOldMessage(const QString &ToolPath, const TToolVersion &Version);
