// The progress window on its own: the arithmetic of the two bars and their percentages, the
// marquee and the progress callback.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "ui/progress/progressform.h"

namespace {
constexpr qint64 GiB = qint64(1) << 30;

// The percentage labels size themselves to their text and keep their right edge.
int RightEdge(const QLabel *Label)
{
    return Label->x() + Label->width();
}
} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void showProgress_data();
    void showProgress();
    void durationArrivesAfterMarquee();
    void progressCallbackHandsBackCancel();
};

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
    QTest::newRow("3/8 shows 38%") << qint64(800) << qint64(0) << qint64(800) << qint64(3000)
                                   << qint64(8000) << 38 << "38%" << "38%";
    QTest::newRow("position past the length stays full")
        << qint64(400) << qint64(300) << qint64(100) << qint64(9000) << qint64(8000) << 100 << "100%"
        << "100%";
    QTest::newRow("300 + 100 bytes, second half done")
        << qint64(400) << qint64(300) << qint64(100) << qint64(500) << qint64(1000) << 50 << "50%"
        << "88%";
    QTest::newRow("no duration: marquee, overall at processed")
        << qint64(400) << qint64(300) << qint64(100) << qint64(500) << qint64(0) << -1 << "" << "75%";
    QTest::newRow("one file of 3 GiB, a third done")
        << 3 * GiB << qint64(0) << 3 * GiB << qint64(1000) << qint64(3000) << 33 << "33%" << "33%";
    QTest::newRow("batch past 4 GiB, last file half done")
        << 6 * GiB << 5 * GiB << GiB << qint64(500) << qint64(1000) << 50 << "50%" << "92%";
    QTest::newRow("batch past 4 GiB, nothing done yet")
        << 6 * GiB + 7 << qint64(0) << 6 * GiB + 7 << qint64(0) << qint64(1000) << 0 << "0%" << "0%";
    QTest::newRow("batch past 4 GiB, all done")
        << 6 * GiB + 7 << qint64(0) << 6 * GiB + 7 << qint64(1000) << qint64(1000) << 100 << "100%"
        << "100%";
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
    QCOMPARE(RightEdge(Form.lblCurFilePercentage), 377);
    QCOMPARE(RightEdge(Form.lblOverallPercentage), 377);
}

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
    ProgressForm = &Form;
    Form.SetBatchSizes(100, 0, 100);

    bool Cancel = false;
    UpdateProgress(10, 100, Cancel);
    QVERIFY(!Cancel);
    QCOMPARE(Form.lblCurFilePercentage->text(), QStringLiteral("10%"));

    Form.btnCancel->click();
    UpdateProgress(20, 100, Cancel);
    QVERIFY(Cancel);
    ProgressForm = nullptr;
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
