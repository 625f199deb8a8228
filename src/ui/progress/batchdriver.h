// The batch: the files of the list converted in list order, as many at once as the machine has
// room for, each its own job with its own verdict, reason and output name.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

#include "engine/tool/toolversion.h"
#include "ui/progress/concurrency.h"

class TConversionJob;

class TBatchDriver final : public QObject
{
    Q_OBJECT

public:
    struct TFile {
        QString Source;
        QString Wanted; // the output's name before numbering
    };

    TBatchDriver(const QString &ToolPath, const TToolVersion &Version, QList<TFile> Files,
                 const TMachine &Machine, QObject *Parent = nullptr);
    Q_DISABLE_COPY_MOVE(TBatchDriver)
    ~TBatchDriver() override;

    // Starts the batch; allFinished() follows, once.
    void start();
    // Ends every running tool (each removes its unfinished output) and starts no more.
    void cancel();

    bool isFinished() const { return m_allFinished; }
    // The most files that ran at once so far.
    int mostAtOnce() const { return m_mostAtOnce; }

    // Index of a file's job state, for the window.
    qint64 position(int File) const;
    qint64 length(int File) const;
    QString destination(int File) const;

signals:
    // File (its index in the list given) is about to run its tool.
    void fileStarted(int File);
    void fileProgress(int File, qint64 Position, qint64 Length);
    // File is done: converted or not, and why not.
    void fileFinished(int File, bool Converted, const QString &Reason);
    void allFinished();

private:
    void fill();
    void onFinished(int File);
    void endBatch();
    QString pickName(int File, const QString &Taken);

    const QString m_toolPath;
    const TToolVersion m_version;
    const QList<TFile> m_files;
    const TMachine m_machine;
    std::vector<std::unique_ptr<TConversionJob>> m_jobs;
    QSet<QString> m_claimed; // names picked by files whose output is not placed yet
    int m_next = 0;          // the first file whose tool has not been started
    int m_running = 0;
    int m_outstanding = 0;   // jobs made whose end has not been reported
    int m_mostAtOnce = 0;
    TConversionCost m_runningCost{0, 0};
    std::vector<TConversionCost> m_costs;
    bool m_cancelled = false;
    bool m_started = false;
    bool m_allFinished = false;
};
