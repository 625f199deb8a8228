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

#include "engine/tool/toolpath.h"
#include "engine/tool/toolversion.h"
#include "engine/verdict.h"
#include "platform/taskbarprogress.h"
#include "ui/progress/batchdriver.h"
#include "ui/progress/concurrency.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"
#include "ui/progress/outputnames.h"

TProgressForm *ProgressForm = nullptr;

namespace {
constexpr int PercentageRight = 377;
// Each running file's row (its name and bar) beyond the first adds this much height.
constexpr int RowHeight = 47;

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
    Rows.append({lblCurFile, lblCurFilePercentage, pbCurFile});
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
    RunGuarded([this] { StartBatch(); });
    // Also after an error, so that the window still closes.
    if (!Driver)
        EndBatch();
}

QString TProgressForm::CaptionOf(int File) const
{
    return QStringLiteral("%1 (%2 of %3):")
        .arg(FileNames[File], QString::number(File + 1), QString::number(FileNames.size()));
}

void TProgressForm::StartBatch()
{
    TMainForm *Main = MainForm;
    if (!Main)
        return;
    qint64 Total = 0;
    QList<TBatchDriver::TFile> Files;
    for (int I = 0; I < Main->FileCount(); ++I) {
        const QString Source = Main->GetItemPath(I);
        const QString Name = Main->ItemName(I);
        FileNames.append(Name);
        FileSizes.append(Main->ItemSize(I));
        RowGone.append(false);
        Total += FileSizes.back();
        // Numbered when its tool is about to start, not now: a name taken meanwhile gets the next number.
        Files.append({Source, DestinationPath(Source, Name, Main->rbSameFolder->isChecked(), Main->edOutputFolder->text())});
    }
    SetBatchSizes(Total, 0, 0);
    if (Files.isEmpty())
        return;
    CurFileSize = FileSizes.front();
    lblCurFile->setText(lblCurFile->fontMetrics().elidedText(CaptionOf(0), Qt::ElideRight, lblCurFile->width()));
    pbCurFile->setAccessibleName(CaptionOf(0));

    // The tool's release chooses the words; one not known yet is waited for here, with the
    // window answering and Cancel heard.
    const QString Tool = FindConverterTool(Main->AppPath);
    TToolVersion Version;
    if (!Tool.isEmpty()) {
        const std::optional<TToolVersion> Answer = ConverterToolVersionAnswering(Tool, UpdateProgress);
        if (!Answer || Cancel) {
            Main->MarkItemFailed(0, ReasonCancelled());
            return;
        }
        Version = *Answer;
    }
    Driver = new TBatchDriver(Tool, Version, Files, ThisMachine(), this);
    connect(Driver, &TBatchDriver::fileStarted, this, [this](int File) {
        RunGuarded([this, File] {
            RunningFiles.append(File);
            ShowRunning();
        });
    });
    connect(Driver, &TBatchDriver::fileProgress, this, [this] { RunGuarded([this] { ShowRunning(); }); });
    connect(Driver, &TBatchDriver::fileFinished, this, [this](int File, bool Converted, const QString &Reason) {
        RunGuarded([this, File, Converted, &Reason] { FileFinished(File, Converted, Reason); });
    });
    connect(Driver, &TBatchDriver::allFinished, this, [this] { EndBatch(); });
    Driver->start();
}

void TProgressForm::FileFinished(int File, bool Converted, const QString &Reason)
{
    TMainForm *Main = MainForm;
    RunningFiles.removeOne(File);
    if (Main) {
        // The rows of the files converted before this one have left the list.
        const int Row = File - int(std::count(RowGone.cbegin(), RowGone.cbegin() + File, true));
        if (Converted) {
            Main->DeleteItem(Row);
            RowGone[File] = true;
            Main->UpdateControlsOnListChange();
        } else {
            Main->MarkItemFailed(Row, Reason);
        }
    }
    ProcessedFilesSize += FileSizes[File];
    // With no tool running the last row stays as it was until the next file starts.
    if (!RunningFiles.isEmpty())
        ShowRunning();
}

void TProgressForm::EndBatch()
{
    ClearTaskbarProgress(TaskbarWindow());
    Done = true;
}

int TProgressForm::MostAtOnce() const
{
    return Driver ? Driver->mostAtOnce() : 0;
}

void TProgressForm::ShowRunning()
{
    if (!Driver)
        return;
    QList<TRunningFile> Files;
    for (const int File : RunningFiles)
        Files.append({CaptionOf(File), Driver->position(File), Driver->length(File), FileSizes[File]});
    ShowRunningFiles(Files);
}

// One row per running file; the window grows and shrinks with them, and with one file it is
// the window as it always was.
void TProgressForm::ArrangeRows(int Count)
{
    Count = qMax(1, Count);
    if (Count == Rows.size())
        return;
    while (Rows.size() < Count) {
        const int Shift = int(Rows.size()) * RowHeight;
        TRow Row;
        Row.Name = MakeLabel(this, 8, 8 + Shift, 337, 13);
        Row.Percentage = MakeLabel(this, 360, 8 + Shift, 17, 13);
        Row.Percentage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Row.Bar = MakeBar(this, 27 + Shift);
        Row.Name->show();
        Row.Percentage->show();
        Row.Bar->show();
        Rows.append(Row);
    }
    while (Rows.size() > Count) {
        const TRow Row = Rows.takeLast();
        delete Row.Name;
        delete Row.Percentage;
        delete Row.Bar;
    }
    const int Shift = (Count - 1) * RowHeight;
    pbOverall->move(pbOverall->x(), 74 + Shift);
    lblOverall->move(lblOverall->x(), 55 + Shift);
    lblOverallPercentage->move(lblOverallPercentage->x(), 55 + Shift);
    btnCancel->move(btnCancel->x(), 99 + Shift);
    lblTimeLeft->move(lblTimeLeft->x(), 105 + Shift);
    setFixedSize(385, 135 + Shift);
}

void TProgressForm::TimerTimer()
{
    if (Done && isVisible())
        done(QDialog::Accepted);
}

void TProgressForm::btnCancelClick()
{
    Cancel = true;
    RequestProgressReport(); // a wait for the tool's answer hears of it now, not at its next report
    if (Driver)
        Driver->cancel(); // every running tool ends; each removes its unfinished output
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
    TRunningFile File{QString(), Position, Size, CurFileSize};
    ShowRunningFiles({File});
}

void TProgressForm::ShowRunningFiles(const QList<TRunningFile> &Files)
{
    ArrangeRows(int(Files.size()));
    const int Shift = OverallShift(TotalSize);
    long double OverallBytes = ProcessedFilesSize;
    bool Known = TotalSize > 0;
    for (int I = 0; I < Files.size(); ++I) {
        const TRunningFile &File = Files[I];
        const TRow &Row = Rows[I];
        if (!File.Caption.isEmpty()) {
            const QString Shown = Row.Name->fontMetrics().elidedText(File.Caption, Qt::ElideRight, Row.Name->width());
            if (Row.Name->text() != Shown)
                Row.Name->setText(Shown);
            // A screen reader names each bar by its file.
            if (Row.Bar->accessibleName() != File.Caption)
                Row.Bar->setAccessibleName(File.Caption);
        }
        if (File.Size != 0) {
            if (Row.Bar->maximum() == 0)
                Row.Bar->setRange(0, 100);
            const long double Ratio = static_cast<long double>(File.Position) / File.Size;
            SetBarPosition(Row.Bar, RoundHalfEven(Ratio * 100));
            OverallBytes += RoundHalfEven(Ratio * File.Bytes);
            SetPercentage(Row.Percentage, PercentageText(Row.Bar));
        } else {
            Row.Bar->setRange(0, 0);
            SetPercentage(Row.Percentage, QString());
            Known = false;
        }
    }
    // Clamped before the scaling, so that a position far past the end cannot overflow.
    OverallBytes = std::clamp<long double>(OverallBytes, 0, TotalSize);
    SetBarPosition(pbOverall, std::floor(OverallBytes / std::ldexp(1.0L, Shift)));
    SetPercentage(lblOverallPercentage, PercentageText(pbOverall));

    // The time left and the taskbar follow the overall bar's weighing, while every running
    // file's length is known.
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
