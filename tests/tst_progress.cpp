// The progress window on its own: how it looks when it opens, the arithmetic of the two bars
// and their percentages, the marquee and the progress callback.
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ui/progress/progressform.h"
#include "ui/progress/timeleft.h"

namespace {
// The constant is 64-bit so that products such as 3 * GiB are too; 3 * 2^30 would overflow an int.
constexpr qint64 GiB = qint64(1) << 30;

// The percentage labels size themselves to their text and keep their right edge.
int RightEdge(const QLabel *Label)
{
    // This is one past the last pixel column, unlike QRect::right(). The bars and the button end
    // on the same edge: 8 + 369 and 296 + 81 both give 377.
    return Label->x() + Label->width();
}
} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void window();
    void controls_data();
    void controls();
    void showProgress_data();
    void showProgress();
    void durationArrivesAfterMarquee();
    void progressCallbackHandsBackCancel();
    void longestTimeLeftFits();
    void runningFiles_data();
    void runningFiles();
};

void TestProgress::window()
{
    TProgressForm Form(nullptr);
    QCOMPARE(Form.windowTitle(), QStringLiteral("Converting"));
    // windowType() masks off the hint bits, so the comparison holds whatever title bar flags are
    // set; those are checked one by one below.
    QCOMPARE(Form.windowType(), Qt::Dialog);
    // A fixed dialog frame: the client area cannot be resized.
    QCOMPARE(Form.size(), QSize(385, 135));
    QCOMPARE(Form.minimumSize(), QSize(385, 135));
    QCOMPARE(Form.maximumSize(), QSize(385, 135));
    // A caption, but no system menu and no close, minimise or maximise box.
    const Qt::WindowFlags Flags = Form.windowFlags();
    // Without this hint Qt would add the default title bar buttons of a dialog, whatever single
    // hints were chosen.
    QVERIFY(Flags & Qt::CustomizeWindowHint);
    QVERIFY(Flags & Qt::WindowTitleHint);
    QVERIFY(!(Flags & Qt::WindowSystemMenuHint));
    QVERIFY(!(Flags & Qt::WindowCloseButtonHint));
    QVERIFY(!(Flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(Flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(Form.font().pointSize(), 8);
    // The form is never shown in this test, so the timer has to be running from construction
    // alone.
    QVERIFY(Form.Timer->isActive());
    QCOMPARE(Form.Timer->interval(), 100);
    QVERIFY(!Form.Cancel);
    // Only the button takes the focus; the tab order runs through the bars to it.
    QCOMPARE(Form.focusWidget(), static_cast<QWidget *>(Form.btnCancel));
    // Only direct neighbours are compared, so a widget created or inserted between these breaks
    // the test. The casts are there because QCOMPARE wants both sides to have the same type.
    QCOMPARE(Form.pbCurFile->nextInFocusChain(), static_cast<QWidget *>(Form.pbOverall));
    QCOMPARE(Form.pbOverall->nextInFocusChain(), static_cast<QWidget *>(Form.btnCancel));
}

// Each name is a key into the map in controls(), so a new row needs an entry there as well.
void TestProgress::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry"); // a width of -1: sized to its text

    QTest::newRow("current file") << "lblCurFile" << "" << QRect(8, 8, 337, 13);
    // The x of 360 is not compared for the percentage labels: controls() checks their right edge,
    // y and height instead.
    QTest::newRow("current percentage") << "lblCurFilePercentage" << "0%" << QRect(360, 8, -1, 13);
    QTest::newRow("current bar") << "pbCurFile" << "" << QRect(8, 27, 369, 16);
    QTest::newRow("overall label") << "lblOverall" << "Overall progress:" << QRect(8, 55, -1, 13);
    QTest::newRow("overall percentage") << "lblOverallPercentage" << "0%" << QRect(360, 55, -1, 13);
    QTest::newRow("overall bar") << "pbOverall" << "" << QRect(8, 74, 369, 16);
    // The time label ends at 8 + 280 = 288, 8 pixels before this button. Both are centred on the
    // same height: 99 + 25 / 2 and 105 + 13 / 2 give 111.5.
    QTest::newRow("cancel") << "btnCancel" << "Cancel" << QRect(296, 99, 81, 25);
    // Empty until the batch's pace is known; beside Cancel, on its middle line.
    QTest::newRow("time left") << "lblTimeLeft" << "" << QRect(8, 105, 280, 13);
}

void TestProgress::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);

    TProgressForm Form(nullptr);
    const QMap<QString, QWidget *> Controls{
        {"lblCurFile", Form.lblCurFile},     {"lblCurFilePercentage", Form.lblCurFilePercentage},
        {"pbCurFile", Form.pbCurFile},       {"lblOverall", Form.lblOverall},
        {"lblOverallPercentage", Form.lblOverallPercentage},
        {"pbOverall", Form.pbOverall},       {"btnCancel", Form.btnCancel},
        {"lblTimeLeft", Form.lblTimeLeft}};
    // value() gives a null pointer for a name missing from the map, and the check below stops the
    // test before it is used.
    QWidget *Control = Controls.value(name);
    QVERIFY(Control);
    QCOMPARE(Control->parentWidget(), static_cast<QWidget *>(&Form));
    QVERIFY(Control->isEnabled());

    if (const auto *Label = qobject_cast<QLabel *>(Control)) {
        QCOMPARE(Label->text(), text);
        // Plain text keeps Qt from guessing at markup, so a file name containing angle brackets is
        // shown literally.
        QCOMPARE(Label->textFormat(), Qt::PlainText);
        // No caption is clipped.
        QVERIFY(Label->fontMetrics().horizontalAdvance(text) <= Label->width());
    } else if (const auto *Button = qobject_cast<QPushButton *>(Control)) {
        QCOMPARE(Button->text(), text);
    } else if (const auto *Bar = qobject_cast<QProgressBar *>(Control)) {
        // Both bars start empty; the batch sets the overall bar's range.
        QCOMPARE(Bar->value(), 0);
        QCOMPARE(Bar->minimum(), 0);
        // A range of 0 to 0 is what Qt draws as a marquee, so a fresh bar needs a positive
        // maximum.
        QVERIFY(Bar->maximum() > 0);
    }

    if (name.endsWith(u"Percentage")) {
        // Sized to the text, the right edge kept at 377.
        QCOMPARE(RightEdge(static_cast<QLabel *>(Control)), 377);
        QCOMPARE(Control->y(), geometry.y());
        QCOMPARE(Control->height(), geometry.height());
    } else {
        QCOMPARE(Control->pos(), geometry.topLeft());
        // For a width of -1 only the top left corner is compared, since the size follows from the
        // font.
        if (geometry.width() >= 0)
            QCOMPARE(Control->size(), geometry.size());
    }
}

// The first three columns go to SetBatchSizes() and the next two to ShowProgress(). The overall
// percentage expected is (processed + current * position / size) / total.
void TestProgress::showProgress_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("processed");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("curValue"); // -1: marquee
    QTest::addColumn<QString>("curText");
    QTest::addColumn<QString>("overallText");

    // Halves go to the even neighbour.
    QTest::newRow("1/8 shows 12%") << qint64(800) << qint64(0) << qint64(800) << qint64(1000)
                                   << qint64(8000) << 12 << "12%" << "12%";
    // 37.5 rounds up to 38 while 12.5 in the row above rounds down to 12; plain rounding of halves
    // upwards would fail that one.
    QTest::newRow("3/8 shows 38%") << qint64(800) << qint64(0) << qint64(800) << qint64(3000)
                                   << qint64(8000) << 38 << "38%" << "38%";
    // 9000 of 8000 counts as the whole file, so the overall sum is 300 + 100 of 400 and not more.
    QTest::newRow("position past the length stays full")
        << qint64(400) << qint64(300) << qint64(100) << qint64(9000) << qint64(8000) << 100 << "100%"
        << "100%";
    // 300 + 100 * 0.5 = 350 of 400 is 87.5%, which goes to the even 88.
    QTest::newRow("300 + 100 bytes, second half done")
        << qint64(400) << qint64(300) << qint64(100) << qint64(500) << qint64(1000) << 50 << "50%"
        << "88%";
    // Without a length the current file adds nothing: 300 of 400 is 75%.
    QTest::newRow("no duration: marquee, overall at processed")
        << qint64(400) << qint64(300) << qint64(100) << qint64(500) << qint64(0) << -1 << "" << "75%";
    QTest::newRow("one file of 3 GiB, a third done")
        << 3 * GiB << qint64(0) << 3 * GiB << qint64(1000) << qint64(3000) << 33 << "33%" << "33%";
    // 5.5 of 6 GiB is 91.67%. Byte counts this large do not fit the int that QProgressBar takes,
    // so they cannot be handed to the bar unscaled.
    QTest::newRow("batch past 4 GiB, last file half done")
        << 6 * GiB << 5 * GiB << GiB << qint64(500) << qint64(1000) << 50 << "50%" << "92%";
    QTest::newRow("batch past 4 GiB, nothing done yet")
        << 6 * GiB + 7 << qint64(0) << 6 * GiB + 7 << qint64(0) << qint64(1000) << 0 << "0%" << "0%";
    QTest::newRow("batch past 4 GiB, all done")
        << 6 * GiB + 7 << qint64(0) << 6 * GiB + 7 << qint64(1000) << qint64(1000) << 100 << "100%"
        << "100%";
    // An empty batch must not divide by zero; the current file still shows its own 500 of 1000.
    QTest::newRow("total of 0 bytes") << qint64(0) << qint64(0) << qint64(0) << qint64(500)
                                      << qint64(1000) << 50 << "50%" << "0%";
}

void TestProgress::showProgress()
{
    QFETCH(qint64, total);
    QFETCH(qint64, processed);
    QFETCH(qint64, current);
    QFETCH(qint64, position);
    QFETCH(qint64, size);
    QFETCH(int, curValue);
    QFETCH(QString, curText);
    QFETCH(QString, overallText);

    TProgressForm Form(nullptr);
    // The sizes go in first because ShowProgress() needs them for the overall bar.
    Form.SetBatchSizes(total, processed, current);
    Form.ShowProgress(position, size);

    if (curValue < 0) {
        QCOMPARE(Form.pbCurFile->maximum(), 0);
    } else {
        QCOMPARE(Form.pbCurFile->maximum(), 100);
        QCOMPARE(Form.pbCurFile->value(), curValue);
    }
    QCOMPARE(Form.lblCurFilePercentage->text(), curText);
    QCOMPARE(Form.lblOverallPercentage->text(), overallText);
    // The overall bar never turns into a marquee, and its position stays within its range.
    QVERIFY(Form.pbOverall->maximum() > 0);
    QVERIFY(Form.pbOverall->value() >= 0 && Form.pbOverall->value() <= Form.pbOverall->maximum());
    // The edge must hold for every text from "" to "100%", so a longer label grows to the left.
    QCOMPARE(RightEdge(Form.lblCurFilePercentage), 377);
    QCOMPARE(RightEdge(Form.lblOverallPercentage), 377);
}

// A size of 0 turns the current bar into a marquee by setting its maximum to 0. The next call with
// a length must put the range back to 100, or the 25 could not be shown.
void TestProgress::durationArrivesAfterMarquee()
{
    TProgressForm Form(nullptr);
    Form.SetBatchSizes(400, 0, 400);
    Form.ShowProgress(0, 0);
    QCOMPARE(Form.pbCurFile->maximum(), 0);
    Form.ShowProgress(250, 1000);
    QCOMPARE(Form.pbCurFile->maximum(), 100);
    QCOMPARE(Form.pbCurFile->value(), 25);
    QCOMPARE(Form.lblCurFilePercentage->text(), QStringLiteral("25%"));
    QCOMPARE(Form.lblOverallPercentage->text(), QStringLiteral("25%"));
}

void TestProgress::progressCallbackHandsBackCancel()
{
    TProgressForm Form(nullptr);
    // UpdateProgress() takes no form, so it reaches this one through the global pointer, which
    // must be set before the first call.
    ProgressForm = &Form;
    Form.SetBatchSizes(100, 0, 100);

    bool Cancel = false;
    UpdateProgress(10, 100, Cancel);
    QVERIFY(!Cancel);
    QCOMPARE(Form.lblCurFilePercentage->text(), QStringLiteral("10%"));

    // click() runs the connected code before it returns, so no event loop is needed for the next
    // callback to see the request.
    Form.btnCancel->click();
    UpdateProgress(20, 100, Cancel);
    QVERIFY(Cancel);
    // Form is destroyed when the function ends, and the global must not outlive it.
    ProgressForm = nullptr;
}

void TestProgress::longestTimeLeftFits()
{
    // Hours and minutes, with two digits each: the widest the estimate gets in a day's batch.
    TProgressForm Form(nullptr);
    // The argument is in seconds: 82800 + 3000 = 85800.
    const QString Longest = TTimeLeftEstimate::Phrase(23 * 3600 + 50 * 60);
    QCOMPARE(Longest, QStringLiteral("About 23 hours 50 minutes left"));
    QVERIFY(Form.lblTimeLeft->fontMetrics().horizontalAdvance(Longest) <= Form.lblTimeLeft->width());
}

// Several files running at once: a row each (name, bar, percentage) above the overall bar, which
// counts each running file's share of its own bytes; the window grows by one row's height per
// file beyond the first and is today's window again with one.
void TestProgress::runningFiles_data()
{
    QTest::addColumn<QList<qint64>>("positions"); // per running file, of a length of 1000 (-1: unknown)
    QTest::addColumn<QList<qint64>>("bytes");     // per running file
    QTest::addColumn<int>("overall");             // the overall percentage
    QTest::addColumn<int>("height");

    // 400 bytes of 1000 done before these.
    QTest::newRow("one file, as the window always was") << QList<qint64>{500} << QList<qint64>{200} << 50 << 135;
    QTest::newRow("two files") << QList<qint64>{500, 250} << QList<qint64>{200, 400} << 60 << 135 + 47;
    QTest::newRow("three files, one not measured yet")
        << QList<qint64>{1000, -1, 500} << QList<qint64>{100, 300, 200} << 60 << 135 + 2 * 47;
}

void TestProgress::runningFiles()
{
    QFETCH(QList<qint64>, positions);
    QFETCH(QList<qint64>, bytes);
    QFETCH(int, overall);
    QFETCH(int, height);

    TProgressForm Form(nullptr);
    Form.SetBatchSizes(1000, 400, 0);
    // Three files first, then the case: rows that are no longer needed go.
    Form.ShowRunningFiles({{QStringLiteral("x (1 of 9):"), 0, 1000, 1}, {QStringLiteral("y (2 of 9):"), 0, 1000, 1},
                           {QStringLiteral("z (3 of 9):"), 0, 1000, 1}});
    QList<TProgressForm::TRunningFile> Files;
    for (int I = 0; I < positions.size(); ++I)
        Files.append({QStringLiteral("clip%1.webm (%1 of 9):").arg(I + 1), qMax<qint64>(positions[I], 0),
                      positions[I] < 0 ? 0 : 1000, bytes[I]});
    Form.ShowRunningFiles(Files);

    QCOMPARE(Form.RowCount(), int(positions.size()));
    QCOMPARE(Form.size(), QSize(385, height));
    QCOMPARE(Form.RowLabel(0), Form.lblCurFile);
    QCOMPARE(Form.RowBar(0), Form.pbCurFile);
    const int Shift = height - 135;
    QCOMPARE(Form.pbOverall->geometry(), QRect(8, 74 + Shift, 369, 16));
    QCOMPARE(Form.btnCancel->geometry(), QRect(296, 99 + Shift, 81, 25));
    QCOMPARE(Form.lblOverallPercentage->text(), QString::number(overall) + u'%');
    for (int I = 0; I < positions.size(); ++I) {
        QCOMPARE(Form.RowLabel(I)->text(), Files[I].Caption);
        // A screen reader names each bar by its file.
        QCOMPARE(Form.RowBar(I)->accessibleName(), Files[I].Caption);
        QCOMPARE(Form.RowBar(I)->geometry(), QRect(8, 27 + 47 * I, 369, 16));
        if (positions[I] < 0)
            QCOMPARE(Form.RowBar(I)->maximum(), 0); // the marquee
        else
            QCOMPARE(Form.RowBar(I)->value(), int(positions[I] / 10));
    }
}

// Widgets and font metrics need an application object, which this macro creates.
QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
