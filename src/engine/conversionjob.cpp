// One source file's conversion as an object: read, name, run, judge, place.
#include "engine/conversionjob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <climits>

#include "engine/conversion.h"
#include "engine/output/mp4duration.h"
#include "engine/source/sourcetimeline.h"
#include "engine/tool/inputreport.h"
#include "engine/tool/optionwords.h"
#include "engine/verdict.h"
#include "platform/fileaccess.h"
#include "platform/movenoreplace.h"

namespace {
// The temporary output's folder beside the destination: hidden, and the program's own (made
// anew, open to the user alone), so nothing of anyone else's ever stands where the tool writes.
const QString TemporaryFolderTemplate = QStringLiteral(".kestrova-XXXXXX");
// The tool's output inside it: no ".mp4" name for a file that may not play yet.
const QString TemporaryExtension = QStringLiteral(".part");
} // namespace

TConversionJob::TConversionJob(const QString &ToolPath, const QString &Source, QObject *Parent)
    : QObject(Parent), m_toolPath(ToolPath), m_source(Source)
{
}

TConversionJob::~TConversionJob()
{
    // A job dropped while its tool runs ends the tool; its temporary folder goes with it.
    delete m_run;
    m_run = nullptr;
}

void TConversionJob::setToolVersion(const TToolVersion &Version)
{
    m_version = Version;
}

void TConversionJob::setOptionWords(const QStringList &Words)
{
    m_words = Words;
}

void TConversionJob::setNamePicker(TNamePicker Picker)
{
    m_picker = std::move(Picker);
}

void TConversionJob::setDestination(const QString &Destination)
{
    m_destination = Destination;
}

void TConversionJob::prepare()
{
    if (m_preparing || m_facts || m_finished)
        return;
    if (m_toolPath.isEmpty() || !QFileInfo(m_toolPath).exists()) {
        // Nothing to read the source for: the file fails at once, as it did before the tool ran.
        QMetaObject::invokeMethod(this, [this] { fail(ReasonToolNotFound()); }, Qt::QueuedConnection);
        return;
    }
    m_preparing = true;
    // Shared with the worker, which outlives the job when the job is dropped first; the head
    // and tail reads are bounded, so an abandoned worker ends on its own.
    const auto Facts = std::make_shared<TSourceFacts>();
    const QString Path = m_source;
    QThread *const Worker = QThread::create([Facts, Path] {
        *Facts = ReadSourceFacts(Path);
    });
    connect(Worker, &QThread::finished, Worker, &QObject::deleteLater);
    connect(Worker, &QThread::finished, this, [this, Facts] {
        m_preparing = false;
        if (m_finished)
            return;
        m_facts = *Facts;
        emit prepared(); // its receiver may run the job at once
        if (m_runWanted && !m_running && !m_finished)
            startTool();
    });
    Worker->start();
}

void TConversionJob::run()
{
    if (m_finished || m_running)
        return;
    m_runWanted = true;
    if (m_facts)
        startTool();
    else
        prepare();
}

void TConversionJob::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    if (m_run && m_run->isRunning()) {
        m_run->cancel(); // the verdict follows the tool's end
        return;
    }
    if (m_toolEnded) {
        // The tool is done and the verdict waits for the walk: judged now, as cancelled.
        QMetaObject::invokeMethod(this, [this] { judge(); }, Qt::QueuedConnection);
        return;
    }
    // Nothing runs yet (the head is being read, or the job waits for its turn).
    QMetaObject::invokeMethod(this, [this] { fail(ReasonCancelled()); }, Qt::QueuedConnection);
}

void TConversionJob::fail(const QString &Reason)
{
    if (m_finished)
        return;
    m_converted = false;
    m_reason = Reason;
    end();
}

void TConversionJob::end()
{
    m_running = false;
    m_finished = true;
    m_walk.reset(); // a walk still under way is told to stop
    m_temporary.reset(); // removes the temporary folder and whatever is left in it
    emit finished();
}

void TConversionJob::startTool()
{
    if (m_cancelled) {
        fail(ReasonCancelled());
        return;
    }
    if (m_version) {
        const QString Unusable = ToolAnswerMessage(m_toolPath, *m_version);
        if (!Unusable.isEmpty()) {
            fail(Unusable);
            return;
        }
    }
    // The program's words end the output where the source ends (the words given are kept as they are).
    const QStringList Words = m_words ? *m_words
                                      : ConverterOptionWords(m_facts->Header, m_facts->Blocks, m_version.value_or(TToolVersion{}))
                                            + SourceEndWords(m_facts->Header, SourceEndsOf(m_facts->Header, m_facts->Tail));

    // The name is picked now, not when the batch began: one taken meanwhile gets the next number.
    QStringList Arguments;
    if (m_picker) {
        m_destination = m_picker(QString());
        if (m_destination.isEmpty()) {
            fail(QStringLiteral("No free name was found for the converted file"));
            return;
        }
        const QFileInfo Wanted(m_destination);
        m_temporary = std::make_unique<QTemporaryDir>(Wanted.absoluteDir().filePath(TemporaryFolderTemplate));
        if (m_temporary->isValid()) {
            m_written = m_temporary->filePath(Wanted.completeBaseName() + TemporaryExtension);
            Arguments = ConverterArguments(m_source, m_written, Words + QStringList{QStringLiteral("-f"), QStringLiteral("mp4")});
        } else {
            // No folder of the program's own can be made there (the folder is missing or not
            // writable): the tool tries the name itself and says why it cannot.
            m_temporary.reset();
        }
    }
    if (m_written.isEmpty()) {
        m_written = m_destination;
        m_takenBefore = IsNameTaken(m_destination);
        Arguments = ConverterArguments(m_source, m_destination, Words);
    }

    // The tool's "time=" counts from the source's first time stamp; its "Duration" may count
    // from zero, depending on the source's writer. A recording that stores no duration (or 0) is
    // as long as its last clusters say.
    const TSourceFacts &Facts = *m_facts;
    const TSourceEnds Ends = SourceEndsOf(Facts.Header, Facts.Tail);
    const qint64 TailEnd = qMax(Ends.Picture, Ends.Sound) >= 0 ? qMax(Ends.Picture, Ends.Sound) : Ends.Any;
    const bool UseTail = Facts.Header.IsMatroska && Facts.Header.Duration <= 0 && TailEnd > 0;
    const TSourceHeader Header = Facts.Header;
    const auto LengthOf = [Header, UseTail, TailEnd](QStringView ToolOutput, quint32 StatedDuration) {
        if (UseTail)
            return MediaLength(quint32(qMin<qint64>(TailEnd, UINT_MAX)), InputStart(ToolOutput), TDurationMeaning::EndTime);
        return MediaLength(StatedDuration, InputStart(ToolOutput), DurationMeaningOf(Header, ToolOutput));
    };
    m_run = new TToolRun(LengthOf, this);
    connect(m_run, &TToolRun::progressed, this, [this] {
        m_position = m_run->position();
        m_length = m_run->length();
        emit progress(m_position, m_length);
    });
    // Queued: a tool that cannot start must not end the job inside run().
    connect(m_run, &TToolRun::ended, this, &TConversionJob::judge, Qt::QueuedConnection);
    // The source's blocks are walked while the tool converts (it reads the whole file then too).
    if (Facts.Header.IsMatroska)
        m_walk = std::make_unique<TBackgroundBlockWalk>(m_source, Facts.Header.TimestampScale, this, [this] {
            if (m_toolEnded)
                judge();
        });
    m_running = true;
    m_toolStarted = true;
    emit started();
    // The full path only: a bare name must never be looked up on PATH.
    m_run->start(QFileInfo(m_toolPath).absoluteFilePath(), Arguments);
}

// Judges the run, as runAndJudge did for the one-at-a-time runner: the verdict on what the tool
// wrote, then the output placed or removed.
void TConversionJob::judge()
{
    if (m_finished)
        return;
    m_toolEnded = true;
    TToolRun::TEnd End = m_run->end();
    // A Cancel heard while the verdict waited for the walk stands for the tool's end.
    if (m_cancelled && End == TToolRun::TEnd::Exited)
        End = TToolRun::TEnd::Cancelled;
    const bool WalkUnderWay = m_walk && !m_walk->isDone();
    if (End == TToolRun::TEnd::Exited && WalkUnderWay)
        return; // judged when the walk ends
    if (End != TToolRun::TEnd::NotStarted)
        m_output = m_run->output();
    const TSourceFacts &Facts = *m_facts;
    const TSourceEnds Ends = SourceEndsOf(Facts.Header, Facts.Tail);
    // The tool and the verdict name the temporary file; the user reads the name the output takes.
    const auto Shown = [this](QString Text) {
        if (m_written != m_destination) {
            Text.replace(QStringLiteral("file:") + m_written, m_destination);
            Text.replace(m_written, m_destination);
        }
        return Text;
    };
    const QString ShownOutput = Shown(m_output);
    TRunOutcome Outcome{End, m_run->exitCode(), ShownOutput, m_run->position(), m_run->length(), Ends, &Facts.Header};
    Outcome.Blocks = End == TToolRun::TEnd::Exited && m_walk ? &m_walk->map() : nullptr;
    m_reason = Shown(ConversionVerdict(Outcome, m_source, m_written));
    if (!m_reason.isEmpty()) {
        removeUnplayableOutput(m_written);
        // The finished output of a damaged source plays up to the damage: it keeps its name.
        if (m_temporary && QFileInfo(m_written).isFile()) {
            const QString Placed = placeFinishedOutput(m_written);
            if (Placed.isEmpty() && QFile::exists(m_written))
                QFile::remove(m_written);
        }
        m_converted = false;
        end();
        return;
    }
    // FFmpeg ends with 0 also when the file it wrote lost its name on the way (its folder was
    // removed or renamed meanwhile): without the file there, the source was not converted.
    if (m_picker && !QFileInfo(m_written).isFile()) {
        m_converted = false;
        m_reason = QStringLiteral("The converted file was not found at %1").arg(m_destination);
        end();
        return;
    }
    if (m_temporary) {
        const QString Placed = placeFinishedOutput(m_written);
        if (!Placed.isEmpty()) {
            m_converted = false;
            m_reason = Placed;
            end();
            return;
        }
    }
    m_converted = true;
    m_run->reportComplete();
    end();
}

// Moves the finished temporary output to the picked name, or to the next free one when someone
// else's file took that name meanwhile. Empty when it was placed; otherwise the reason.
QString TConversionJob::placeFinishedOutput(const QString &Written)
{
    for (int Tries = 0; Tries < 1000; ++Tries) {
        int Error = 0;
        switch (MoveWithoutReplacing(Written, m_destination, Error)) {
        case TMoveResult::Moved:
            return {};
        case TMoveResult::NameTaken: {
            const QString Next = m_picker(m_destination);
            if (Next.isEmpty())
                return ReasonDestinationExists(m_destination);
            m_destination = Next;
            continue;
        }
        case TMoveResult::Failed:
            return QStringLiteral("The converted file could not be given the name %1 (error %2)")
                .arg(m_destination, QString::number(Error));
        }
    }
    return ReasonDestinationExists(m_destination);
}

// Removes what a run that did not convert its source left when it does not play: a cancelled
// run's output, or one without a movie header (the tool was killed or crashed, the disk filled).
// The finished output of a damaged source plays up to the damage and stays. Only a file this run
// created is removed: never an entry that stood there before it, nor one the tool refused to
// write over ("-n") because it appeared meanwhile; the temporary output is always the run's own.
void TConversionJob::removeUnplayableOutput(const QString &Written)
{
    if (!m_temporary && (m_takenBefore || m_output.contains(u"already exists. Exiting.")))
        return;
    const QFileInfo Info(Written);
    if (!Info.isFile() || Info.isSymLink())
        return;
    if (m_run->end() == TToolRun::TEnd::Cancelled || m_cancelled || !Mp4Duration(Written))
        QFile::remove(Written);
}
