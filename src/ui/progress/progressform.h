#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include "ui/progress/timeleft.h"

class QLabel;
class TBatchDriver;
class QProgressBar;
class QPushButton;
class QTimer;

// The modal progress window of one batch. Its batch runs once, after the window is shown.
class TProgressForm final : public QDialog
{
    Q_OBJECT

public:
    explicit TProgressForm(QWidget *Owner);

    QProgressBar *pbCurFile = nullptr;
    QProgressBar *pbOverall = nullptr;
    QPushButton *btnCancel = nullptr;
    QLabel *lblCurFilePercentage = nullptr;
    QLabel *lblOverallPercentage = nullptr;
    QLabel *lblCurFile = nullptr;
    QLabel *lblOverall = nullptr;
    QLabel *lblTimeLeft = nullptr; // the estimate of the time left, left of Cancel
    QTimer *Timer = nullptr;

    bool Cancel = false; // the user asked to stop

    void FormCreate();
    void FormActivate(); // the batch
    void TimerTimer();
    void btnCancelClick();

    // Shows one progress report of the current file (positions in milliseconds).
    void ShowProgress(qint64 Position, qint64 Size);

    // One running file as its row shows it: its caption, position and length (milliseconds,
    // length 0 while unknown) and its bytes, which weigh it in the overall bar.
    struct TRunningFile {
        QString Caption;
        qint64 Position = 0;
        qint64 Size = 0;
        qint64 Bytes = 0;
    };
    // Shows the running files, one row each (the first in the current file's row), and the
    // overall bar: the bytes of the files done plus each running file's share of its own.
    void ShowRunningFiles(const QList<TRunningFile> &Files);
    // The rows showing a running file's name and bar; the first is lblCurFile and pbCurFile.
    int RowCount() const { return int(Rows.size()); }
    QLabel *RowLabel(int Row) const { return Rows[Row].Name; }
    QProgressBar *RowBar(int Row) const { return Rows[Row].Bar; }
    // The most files that ran at once in this batch.
    int MostAtOnce() const;
    // The byte counts that weigh the overall bar: the batch's total, the bytes of the files already
    // handled and those of the current file. The batch sets them as it goes; tests set them directly.
    // Setting them starts the batch's clock for the time left anew.
    void SetBatchSizes(qint64 Total, qint64 Processed, qint64 Current);

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void reject() override; // Esc presses Cancel instead of closing

private:
    QWidget *TaskbarWindow();
    void StartBatch();
    void ArrangeRows(int Count);
    void ShowRunning();
    void FileFinished(int File, bool Converted, const QString &Reason);
    void EndBatch();
    QString CaptionOf(int File) const;

    struct TRow {
        QLabel *Name = nullptr;
        QLabel *Percentage = nullptr;
        QProgressBar *Bar = nullptr;
    };
    QList<TRow> Rows;
    TBatchDriver *Driver = nullptr;
    // The batch's files in list order: their sources' names and sizes, and which rows have left
    // the list (so the rows after them are found where they are now).
    QStringList FileNames;
    QList<qint64> FileSizes;
    QList<bool> RowGone;
    QList<int> RunningFiles; // the files whose tools run, in the order they started

    qint64 ProcessedFilesSize = 0;
    qint64 CurFileSize = 0;
    qint64 TotalSize = 0;
    bool Done = false;
    bool Started = false;
    QElapsedTimer BatchClock;
    TTimeLeftEstimate TimeLeft;
};

// The progress window of the running batch; the progress callback reaches it through this.
extern TProgressForm *ProgressForm;

// The progress callback handed to the converter.
void UpdateProgress(qint64 Position, qint64 Size, bool &Cancel);
