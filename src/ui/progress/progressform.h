#pragma once

#include <QDialog>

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
    void SetBatchSizes(qint64 Total, qint64 Processed, qint64 Current);

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void reject() override; // Esc presses Cancel instead of closing

private:
    qint64 ProcessedFilesSize = 0;
    qint64 CurFileSize = 0;
    qint64 TotalSize = 0;
    bool Done = false;
    bool Started = false;
};

// The progress window of the running batch; the progress callback reaches it through this.
extern TProgressForm *ProgressForm;

// The progress callback handed to the converter.
void UpdateProgress(qint64 Position, qint64 Size, bool &Cancel);
