// The files a folder brings into the list: those under it, in the order a file manager shows them.
#include "ui/main/foldercontents.h"

#include <QCollator>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSemaphore>
#include <QScopeGuard>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>

namespace {
} // namespace

QCollator NaturalOrder()
{
    // The C locale compares code points only; file managers sort numbers by value whatever the
    // locale, so the C locale borrows English collation.
    QLocale Locale = QLocale::system();
    if (Locale.language() == QLocale::C)
        Locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator Collator(Locale);
    Collator.setNumericMode(true);
    Collator.setCaseSensitivity(Qt::CaseInsensitive);
    Collator.compare(u"a", u"b"); // settles the options now, on the caller's thread
    return Collator;
}

namespace {
QStringList sortedEntries(const QDir &Dir, const QStringList &NameFilters, QDir::Filters Filters,
                          const QCollator &Collator)
{
    QStringList Names = Dir.entryList(NameFilters, Filters, QDir::NoSort);
    std::sort(Names.begin(), Names.end(), Collator);
    return Names;
}

// The one thread every walk runs on, made on first use and never ended: a thread that ended
// after a walk now and then crashed in the toolkit's clean-up of ending threads on Windows
// (under Wine), which kept the program from exiting. It waits for work and holds nothing.
class TWalkThread final
{
public:
    static void Run(std::function<void()> Work)
    {
        static TWalkThread *const Thread = new TWalkThread; // outlives everything, on purpose
        {
            const QMutexLocker Lock(&Thread->m_mutex);
            Thread->m_work.push_back(std::move(Work));
        }
        Thread->m_arrived.wakeOne();
    }

private:
    TWalkThread()
    {
        QThread::create([this] { serve(); })->start();
    }

    [[noreturn]] void serve()
    {
        for (;;) {
            std::function<void()> Work;
            {
                QMutexLocker Lock(&m_mutex);
                while (m_work.empty())
                    m_arrived.wait(&m_mutex);
                Work = std::move(m_work.front());
                m_work.pop_front();
            }
            Work();
        }
    }

    QMutex m_mutex;
    QWaitCondition m_arrived;
    std::deque<std::function<void()>> m_work;
};

// Batches under way from a walk's thread to its receiver at any time.
constexpr int BatchesUnderWay = 4;
constexpr int FilesPerBatch = 256;
} // namespace

// One folder on the walker's path: its subfolders, read when the walk enters it, and how many of
// them have been walked. Its files are read once they are all done.
struct TFolderWalker::TFrame {
    QDir Dir;
    QStringList Subfolders;
    qsizetype NextSubfolder = 0;
    QStringList Files;
    qsizetype NextFile = -1; // -1: the files are not read yet
};

TFolderWalker::TFolderWalker(const QString &Folder, const QString &Extension, const QCollator &Collator)
    : m_extension(Extension)
    , m_collator(Collator)
{
    TFrame Top;
    Top.Dir = QDir(QDir::fromNativeSeparators(Folder));
    Top.Subfolders = sortedEntries(Top.Dir, {}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, m_collator);
    m_frames.push_back(std::move(Top));
}

TFolderWalker::~TFolderWalker() = default;

bool TFolderWalker::Next(QStringList &Found, int MaxFiles)
{
    int Added = 0;
    while (!m_frames.empty()) {
        TFrame &Frame = m_frames.back();
        if (Frame.NextSubfolder < Frame.Subfolders.size()) {
            TFrame Inner;
            Inner.Dir = QDir(Frame.Dir.filePath(Frame.Subfolders.at(Frame.NextSubfolder++)));
            Inner.Subfolders =
                sortedEntries(Inner.Dir, {}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, m_collator);
            m_frames.push_back(std::move(Inner)); // Frame is no longer valid
            continue;
        }
        if (Frame.NextFile < 0) {
            Frame.Subfolders = {};
            Frame.Files = sortedEntries(Frame.Dir, {u'*' + m_extension}, QDir::Files, m_collator);
            Frame.NextFile = 0;
        }
        while (Frame.NextFile < Frame.Files.size() && Added < MaxFiles) {
            Found.append(QDir::toNativeSeparators(Frame.Dir.filePath(Frame.Files.at(Frame.NextFile++))));
            ++Added;
        }
        if (Frame.NextFile < Frame.Files.size())
            return true;
        m_frames.pop_back();
        if (Added > 0)
            return true;
    }
    return false;
}

QStringList FilesUnderFolder(const QString &Folder, const QString &Extension)
{
    QStringList Found;
    TFolderWalker Walker(Folder, Extension, NaturalOrder());
    while (Walker.Next(Found, FilesPerBatch)) {
    }
    return Found;
}

// What the walk's thread and its owner share: the stop request and the batches it may still send.
struct TFolderWalk::TShared {
    std::atomic<bool> Stopped{false};
    QSemaphore Room{BatchesUnderWay};
    QSemaphore Ended; // released once when the walk's work has returned
};

TFolderWalk::TFolderWalk(const QString &Folder, const QString &Extension, QObject *Parent)
    : QObject(Parent)
    , m_folder(Folder)
    , m_extension(Extension)
    , m_collator(NaturalOrder())
    , m_shared(std::make_shared<TShared>())
{
}

TFolderWalk::~TFolderWalk()
{
    Stop();
}

void TFolderWalk::Start()
{
    if (m_started)
        return;
    m_started = true;
    // The collator is made and settled on the owner's thread (NaturalOrder); the walk only compares.
    TWalkThread::Run([this, Shared = m_shared, Folder = m_folder, Extension = m_extension,
                      Collator = m_collator] {
        const auto Ended = qScopeGuard([&Shared] { Shared->Ended.release(); });
        // Waits for room for one more batch, or for the stop.
        const auto roomForABatch = [&Shared] {
            while (!Shared->Stopped.load()) {
                if (Shared->Room.tryAcquire(1, 50))
                    return true;
            }
            return false;
        };
        TFolderWalker Walker(Folder, Extension, Collator);
        QStringList Batch;
        // A batch goes when it is full, or when files have waited a while for more: a walk that
        // finds a few files among many folders still shows them soon.
        QDeadlineTimer Flush(200);
        bool More = true;
        while (More && !Shared->Stopped.load()) {
            More = Walker.Next(Batch, FilesPerBatch - int(Batch.size()));
            if (Batch.isEmpty() || (More && Batch.size() < FilesPerBatch && !Flush.hasExpired()))
                continue;
            if (!roomForABatch())
                return;
            // Queued to the owner's thread; the owner's Stop() waits for this work, so `this`
            // outlives every call made here.
            QMetaObject::invokeMethod(
                this,
                [this, Shared, Files = std::exchange(Batch, {})] {
                    Shared->Room.release();
                    if (!Shared->Stopped.load())
                        emit FilesFound(Files);
                },
                Qt::QueuedConnection);
            Flush.setRemainingTime(200);
        }
        if (!Shared->Stopped.load()) {
            QMetaObject::invokeMethod(
                this,
                [this, Shared] {
                    if (!Shared->Stopped.load())
                        emit Finished();
                },
                Qt::QueuedConnection);
        }
    });
}

void TFolderWalk::Stop()
{
    m_shared->Stopped.store(true);
    if (m_started) {
        m_shared->Ended.acquire();
        m_started = false;
    }
}
