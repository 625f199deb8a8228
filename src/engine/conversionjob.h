// The conversion of one source file as an object of its own: the source's head read off the
// window's thread, the output's name picked when the tool is about to start, the tool run, the
// verdict, and the finished MP4 moved to its name. It never waits: it reports by signals, so a
// batch can keep several running, each with its own verdict and reason.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include "engine/source/backgroundblocks.h"
#include "engine/source/backgroundheader.h"
#include "engine/tool/toolrun.h"
#include "engine/tool/toolversion.h"

class TConversionJob final : public QObject
{
    Q_OBJECT

public:
    // Gives the name the output takes. Called with an empty text when the tool is about to start,
    // and with the name picked before when that name was taken by the time the output was
    // finished (another program wrote there meanwhile): the next free name then.
    using TNamePicker = std::function<QString(const QString &Taken)>;

    TConversionJob(const QString &ToolPath, const QString &Source, QObject *Parent = nullptr);
    Q_DISABLE_COPY_MOVE(TConversionJob)
    ~TConversionJob() override;

    // How the tool is spoken to: option words fitted to the source's head and the tool's release
    // (the program's way), or the words given (the tests' and benchmarks' way).
    void setToolVersion(const TToolVersion &Version);
    void setOptionWords(const QStringList &Words);
    // Where the output goes: a name picked at the tool's start, written under a temporary name of
    // the program's own beside it and moved there only when finished, never over anything (the
    // program's way); or Destination as given, written by the tool itself ("-n").
    void setNamePicker(TNamePicker Picker);
    void setDestination(const QString &Destination);

    // Reads the source's head and tail (off the window's thread); prepared() follows.
    void prepare();
    // Picks the name and starts the tool (after prepared(); prepares first when not yet).
    void run();
    // Ends whatever runs; finished() follows with the file not converted.
    void cancel();

    const QString &source() const { return m_source; }
    bool isPrepared() const { return m_facts.has_value(); }
    bool isRunning() const { return m_running; }
    bool isFinished() const { return m_finished; }
    // What the program read of the source: only after prepared().
    const TSourceFacts &facts() const { return *m_facts; }

    // After finished(): whether the source was converted, why not, and the output's name (empty
    // when none was picked).
    bool converted() const { return m_converted; }
    const QString &failureReason() const { return m_reason; }
    const QString &destination() const { return m_destination; }
    // The tool's whole error output (empty when it never started).
    const QString &output() const { return m_output; }
    bool toolStarted() const { return m_toolStarted; }

    // The media's position and length in milliseconds (length 0 while unknown).
    qint64 position() const { return m_position; }
    qint64 length() const { return m_length; }

signals:
    void prepared();
    // The tool is about to start under the name destination() now holds.
    void started();
    void progress(qint64 Position, qint64 Length);
    void finished();

private:
    void startTool();
    void judge();
    void fail(const QString &Reason);
    void end();
    QString placeFinishedOutput(const QString &Written);
    void removeUnplayableOutput(const QString &Written);

    const QString m_toolPath;
    const QString m_source;
    std::optional<TToolVersion> m_version;
    std::optional<QStringList> m_words;
    TNamePicker m_picker;
    QString m_destination;
    QString m_written; // the path the tool writes: a temporary one, or m_destination
    std::unique_ptr<QTemporaryDir> m_temporary;
    std::optional<TSourceFacts> m_facts;
    TToolRun *m_run = nullptr;
    // The source's blocks, walked while the tool converts (Matroska sources only).
    std::unique_ptr<TBackgroundBlockWalk> m_walk;
    QString m_output;
    QString m_reason;
    qint64 m_position = 0;
    qint64 m_length = 0;
    bool m_preparing = false;
    bool m_runWanted = false;
    bool m_running = false;
    bool m_toolStarted = false;
    bool m_toolEnded = false; // the verdict may still wait for the walk
    bool m_takenBefore = false;
    bool m_cancelled = false;
    bool m_converted = false;
    bool m_finished = false;
};
