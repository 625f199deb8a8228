// Keeps the batch's jobs going: the next file's head is read while others convert, its tool
// starts when the machine has room, and names are picked in list order as the tools start.
#include "ui/progress/batchdriver.h"

#include "engine/conversionjob.h"
#include "engine/verdict.h"
#include "platform/fileaccess.h"
#include "ui/progress/outputnames.h"

TBatchDriver::TBatchDriver(const QString &ToolPath, const TToolVersion &Version, QList<TFile> Files,
                           const TMachine &Machine, QObject *Parent)
    : QObject(Parent), m_toolPath(ToolPath), m_version(Version), m_files(std::move(Files)), m_machine(Machine)
{
    m_jobs.resize(m_files.size());
    m_costs.resize(m_files.size(), TConversionCost{0, 0});
}

TBatchDriver::~TBatchDriver() = default; // a job dropped while it runs ends its tool

void TBatchDriver::start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_files.isEmpty()) {
        m_allFinished = true;
        QMetaObject::invokeMethod(this, [this] { emit allFinished(); }, Qt::QueuedConnection);
        return;
    }
    fill();
}

void TBatchDriver::cancel()
{
    if (m_cancelled || m_allFinished)
        return;
    m_cancelled = true;
    // Every running tool ends and its file fails as cancelled. A file read ahead whose tool never
    // started is left as it was, like the files after it, unless it is the one the window shows
    // (nothing runs yet: the batch's first file is being read).
    for (int File = 0; File < int(m_jobs.size()); ++File) {
        TConversionJob *const Job = m_jobs[File].get();
        if (!Job || Job->isFinished())
            continue;
        if (Job->isRunning() || (m_running == 0 && File == m_next)) {
            Job->cancel();
        } else {
            m_jobs[File].reset();
            --m_outstanding;
        }
    }
    m_next = int(m_files.size());
    if (m_outstanding == 0)
        QMetaObject::invokeMethod(this, [this] { endBatch(); }, Qt::QueuedConnection);
}

void TBatchDriver::endBatch()
{
    if (m_allFinished)
        return;
    m_allFinished = true;
    emit allFinished();
}

qint64 TBatchDriver::position(int File) const
{
    return m_jobs[File] ? m_jobs[File]->position() : 0;
}

qint64 TBatchDriver::length(int File) const
{
    return m_jobs[File] ? m_jobs[File]->length() : 0;
}

QString TBatchDriver::destination(int File) const
{
    return m_jobs[File] ? m_jobs[File]->destination() : QString();
}

// Starts tools in list order while there is room; keeps the head of the next file read ahead.
void TBatchDriver::fill()
{
    while (!m_cancelled && m_next < m_files.size()) {
        const int File = m_next;
        if (!m_jobs[File]) {
            auto Job = std::make_unique<TConversionJob>(m_toolPath, m_files[File].Source);
            Job->setToolVersion(m_version);
            Job->setNamePicker([this, File](const QString &Taken) { return pickName(File, Taken); });
            connect(Job.get(), &TConversionJob::prepared, this, [this] { fill(); });
            connect(Job.get(), &TConversionJob::started, this, [this, File] { emit fileStarted(File); });
            connect(Job.get(), &TConversionJob::progress, this,
                    [this, File](qint64 Position, qint64 Length) { emit fileProgress(File, Position, Length); });
            connect(Job.get(), &TConversionJob::finished, this, [this, File] { onFinished(File); });
            m_jobs[File] = std::move(Job);
            ++m_outstanding;
            m_jobs[File]->prepare();
        }
        TConversionJob &Job = *m_jobs[File];
        if (Job.isFinished()) { // failed before its tool (no tool found), reported already
            ++m_next;
            continue;
        }
        if (!Job.isPrepared())
            return; // fill() runs again when its head is read
        const TConversionCost Cost = CostOf(Job.facts().Header, &Job.facts().Blocks);
        if (!HasRoomFor(m_machine, m_runningCost, m_running, Cost))
            return; // fill() runs again when a file finishes
        m_costs[File] = Cost;
        m_runningCost.Cores += Cost.Cores;
        m_runningCost.Memory += Cost.Memory;
        ++m_running;
        m_mostAtOnce = qMax(m_mostAtOnce, m_running);
        ++m_next;
        Job.run();
    }
}

void TBatchDriver::onFinished(int File)
{
    TConversionJob &Job = *m_jobs[File];
    if (m_costs[File].Cores > 0) {
        m_runningCost.Cores -= m_costs[File].Cores;
        m_runningCost.Memory -= m_costs[File].Memory;
        m_costs[File] = {0, 0};
        --m_running;
    }
    m_claimed.remove(Job.destination());
    --m_outstanding;
    emit fileFinished(File, Job.converted(), Job.failureReason());
    if (!m_cancelled)
        fill();
    if (m_outstanding == 0 && m_next >= m_files.size())
        endBatch();
}

// The first name free on disk and not picked by a file still converting: files picked in list
// order, as their tools start, so two clip.webm give clip.mp4 and then clip(2).mp4.
QString TBatchDriver::pickName(int File, const QString &Taken)
{
    const QString &Wanted = m_files[File].Wanted;
    QString Candidate = Wanted;
    for (int N = 2; m_claimed.contains(Candidate) || IsNameTaken(Candidate); ++N)
        Candidate = NumberedFileName(Wanted, N);
    if (!Taken.isEmpty())
        m_claimed.remove(Taken);
    m_claimed.insert(Candidate);
    return Candidate;
}
