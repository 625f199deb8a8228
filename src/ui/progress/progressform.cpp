#include "ui/progress/progressform.h"

#include "engine/conversion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/taskbarprogress.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"
#include "ui/progress/outputnames.h"

TProgressForm *ProgressForm = nullptr;

namespace {
constexpr int PercentageRight = 377;

// Rounds to the nearest integer, halves to the even neighbour (12.5 -> 12, 37.5 -> 38).
long double RoundHalfEven(long double Value)
{
    return std::nearbyint(Value); // the default rounding mode is to nearest, ties to even
}

// The overall bar holds byte counts divided by 2^shift, so that a batch of any size fits its
// integer range.
int OverallShift(qint64 Total)
{
    int Shift = 0;
    while ((Total >> Shift) > INT_MAX)
        ++Shift;
    return Shift;
}

// A position outside the range is clamped into it (the bar itself would ignore it).
void SetBarPosition(QProgressBar *Bar, long double Position)
{
    const long double Clamped = std::clamp<long double>(Position, Bar->minimum(), Bar->maximum());
    Bar->setValue(int(Clamped));
}

QString PercentageText(const QProgressBar *Bar)
{
    if (Bar->maximum() <= 0)
        return QStringLiteral("0%");
    const long double Percent =
        RoundHalfEven((static_cast<long double>(Bar->value()) / Bar->maximum()) * 100);
    return QString::number(qint64(Percent)) + u'%';
}

// The percentage labels size themselves to their text and keep their right edge in place.
void SetPercentage(QLabel *Label, const QString &Text)
{
    Label->setText(Text);
    const int Width = Text.isEmpty() ? 0 : Label->sizeHint().width();
    Label->setGeometry(PercentageRight - Width, Label->y(), Width, Label->height());
}

QLabel *MakeLabel(QWidget *Parent, int Left, int Top, int Width, int Height)
{
    auto *Label = new QLabel(Parent);
    Label->setGeometry(Left, Top, Width, Height);
    Label->setTextFormat(Qt::PlainText); // file names are shown as they are, never as HTML
    return Label;
}

QProgressBar *MakeBar(QWidget *Parent, int Top)
{
    auto *Bar = new QProgressBar(Parent);
    Bar->setGeometry(8, Top, 369, 16);
    Bar->setTextVisible(false);
    Bar->setRange(0, 100);
    Bar->setValue(0);
    return Bar;
}
} // namespace

TProgressForm::TProgressForm(QWidget *Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Converting"));
    QFont Font = font();
    Font.setPointSize(8);
    setFont(Font);
    setFixedSize(385, 135);

    pbCurFile = MakeBar(this, 27);
    pbOverall = MakeBar(this, 74);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(296, 99, 81, 25);
    lblCurFilePercentage = MakeLabel(this, 360, 8, 17, 13);
    lblCurFilePercentage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblOverallPercentage = MakeLabel(this, 360, 55, 17, 13);
    lblOverallPercentage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCurFile = MakeLabel(this, 8, 8, 337, 13);
    lblOverall = MakeLabel(this, 8, 55, 83, 13);
    lblOverall->setText(QStringLiteral("Overall progress:"));
    lblOverall->adjustSize();
    // In the free space left of Cancel, on its middle line.
    lblTimeLeft = MakeLabel(this, 8, 105, 280, 13);
    lblTimeLeft->setObjectName(QStringLiteral("lblTimeLeft"));
    SetPercentage(lblCurFilePercentage, QStringLiteral("0%"));
    SetPercentage(lblOverallPercentage, QStringLiteral("0%"));
    setTabOrder(pbCurFile, pbOverall);
    setTabOrder(pbOverall, btnCancel);
    btnCancel->setFocus();

    connect(btnCancel, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnCancelClick(); }); });

    Timer = new QTimer(this);
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, [this] { RunGuarded([this] { TimerTimer(); }); });
    Timer->start();

    FormCreate();
}

void TProgressForm::FormCreate()
{
    Done = false;
    Cancel = false;
}

void TProgressForm::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // The batch runs once, from the window's own event loop, after it has been shown; showing the
    // window again (or regaining the focus) must not start a second batch.
    if (!Started) {
        Started = true;
        QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
    }
}

void TProgressForm::FormActivate()
{
    if (Done)
        return;
    RunGuarded([this] {
        TMainForm *Main = MainForm;
        if (!Main)
            return;
        qint64 Total = 0;
        for (int I = 0; I < Main->FileCount(); ++I)
            Total += Main->ItemSize(I);
        SetBatchSizes(Total, 0, 0);

        const int Count = Main->FileCount();
        int Index = 0;
        int Number = 1;
        while (Index < Main->FileCount() && !Cancel) {
            const QString Source = Main->GetItemPath(Index);
            const QString Name = Main->ItemName(Index);
            const QString Destination = UniqueFileName(
                DestinationPath(Source, Name, Main->rbSameFolder->isChecked(), Main->edOutputFolder->text()));
            CurFileSize = Main->ItemSize(Index);
            const QString Caption = QStringLiteral("%1 (%2 of %3):")
                                        .arg(Name, QString::number(Number), QString::number(Count));
            lblCurFile->setText(lblCurFile->fontMetrics().elidedText(Caption, Qt::ElideRight, lblCurFile->width()));

            QString Reason;
            if (Main->ConvertFile(Source, Destination, UpdateProgress, Reason)) {
                Main->DeleteItem(Index);
                Main->UpdateControlsOnListChange();
            } else {
                Main->MarkItemFailed(Index, Reason);
                ++Index;
            }
            ProcessedFilesSize += CurFileSize;
            ++Number;
        }
    });
    ClearTaskbarProgress(TaskbarWindow());
    // Also after an error, so that the window still closes.
    Done = true;
}

void TProgressForm::TimerTimer()
{
    if (Done && isVisible())
        done(QDialog::Accepted);
}

void TProgressForm::btnCancelClick()
{
    Cancel = true;
    RequestProgressReport(); // the converter hears of it now, not at its next report
}

void TProgressForm::closeEvent(QCloseEvent *Event)
{
    // Only the end of the batch closes the window; the window manager's close does nothing.
    if (!Done) {
        Event->ignore();
        return;
    }
    done(QDialog::Accepted);
    Event->accept();
}

void TProgressForm::reject()
{
    btnCancel->click();
}

void TProgressForm::SetBatchSizes(qint64 Total, qint64 Processed, qint64 Current)
{
    TotalSize = Total;
    ProcessedFilesSize = Processed;
    CurFileSize = Current;
    // A bar whose maximum is 0 would turn into a busy indicator: an empty batch keeps 0 of 1.
    pbOverall->setRange(0, qMax(1, int(Total >> OverallShift(Total))));
    SetBarPosition(pbOverall, 0);
    BatchClock.start();
    TimeLeft = TTimeLeftEstimate();
    lblTimeLeft->clear();
}

QWidget *TProgressForm::TaskbarWindow()
{
    // The button belongs to the main window, which owns this one.
    return parentWidget() ? parentWidget()->window() : this;
}

void TProgressForm::ShowProgress(qint64 Position, qint64 Size)
{
    const int Shift = OverallShift(TotalSize);
    long double OverallBytes = ProcessedFilesSize;
    if (Size != 0) {
        if (pbCurFile->maximum() == 0)
            pbCurFile->setRange(0, 100);
        const long double Ratio = static_cast<long double>(Position) / Size;
        SetBarPosition(pbCurFile, RoundHalfEven(Ratio * 100));
        OverallBytes += RoundHalfEven(Ratio * CurFileSize);
        SetPercentage(lblCurFilePercentage, PercentageText(pbCurFile));
    } else {
        pbCurFile->setRange(0, 0);
        SetPercentage(lblCurFilePercentage, QString());
    }
    // Clamped before the scaling, so that a position far past the end cannot overflow.
    OverallBytes = std::clamp<long double>(OverallBytes, 0, TotalSize);
    SetBarPosition(pbOverall, std::floor(OverallBytes / std::ldexp(1.0L, Shift)));
    SetPercentage(lblOverallPercentage, PercentageText(pbOverall));

    // The time left and the taskbar follow the overall bar's weighing, while the current file's
    // length is known.
    const bool Known = Size != 0 && TotalSize > 0;
    const double Fraction = TotalSize > 0 ? double(OverallBytes / TotalSize) : 0;
    TimeLeft.Report(BatchClock.isValid() ? BatchClock.elapsed() : 0, Fraction, Known);
    if (lblTimeLeft->text() != TimeLeft.Text())
        lblTimeLeft->setText(TimeLeft.Text());
    ShowTaskbarProgress(TaskbarWindow(), Known ? Fraction : -1);
}

void UpdateProgress(qint64 Position, qint64 Size, bool &Cancel)
{
    if (!ProgressForm)
        return;
    ProgressForm->ShowProgress(Position, Size);
    QApplication::processEvents();
    // The window may be gone when the events just processed ended the program.
    if (ProgressForm)
        Cancel = ProgressForm->Cancel;
}
