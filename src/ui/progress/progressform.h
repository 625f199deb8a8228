#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include "ui/progress/timeleft.h"

class QLabel;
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
