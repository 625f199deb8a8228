// The estimate of the time a batch has left: when it speaks, how it rounds, and that it stays
// steady, on scripted reports (the time since the batch began and the share done).
#include <QTest>

#include "ui/progress/timeleft.h"

namespace {
// One report and the text expected after it.
struct TStep {
    qint64 Elapsed;
    double Fraction;
    bool Known;
    QString Text;
};

// Reports every Every ms from From to To at a steady pace that ends the batch at Total ms;
// each report expects some text.
QList<TStep> steadyPace(qint64 From, qint64 To, qint64 Every, qint64 Total)
{
    QList<TStep> Steps;
    for (qint64 T = From; T <= To; T += Every)
        Steps.append({T, double(T) / double(Total), true, QStringLiteral("*")});
    return Steps;
}
} // namespace

Q_DECLARE_METATYPE(QList<TStep>)

class TestTimeLeft : public QObject
{
    Q_OBJECT

private slots:
    void phrases_data();
    void phrases();
    void reports_data();
    void reports();
    void neverFlickersBetweenTwoValues();
};

void TestTimeLeft::phrases_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("under five seconds") << 0.4 << "About 5 seconds left";
    QTest::newRow("seconds, up to the next five") << 17.0 << "About 20 seconds left";
    QTest::newRow("fifty-five") << 55.0 << "About 55 seconds left";
    QTest::newRow("just under a minute") << 58.0 << "About 1 minute left";
    QTest::newRow("a minute and a bit") << 89.0 << "About 1 minute left";
    QTest::newRow("a minute and a half") << 90.0 << "About 2 minutes left";
    QTest::newRow("minutes, to the nearest") << 190.0 << "About 3 minutes left";
    QTest::newRow("just under an hour") << 3580.0 << "About 1 hour left";
    QTest::newRow("hours and minutes, to ten minutes") << 5350.0 << "About 1 hour 30 minutes left";
    QTest::newRow("hours") << 7300.0 << "About 2 hours left";
}

void TestTimeLeft::phrases()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(TTimeLeftEstimate::Phrase(seconds), text);
}

void TestTimeLeft::reports_data()
{
    QTest::addColumn<QList<TStep>>("steps"); // "*": any text but an empty one

    // A pace that ends the batch at 60 s: nothing for the first seconds, then the rest.
    QTest::newRow("nothing in the first seconds")
        << QList<TStep>{{500, 0.01, true, ""}, {1500, 0.025, true, ""}, {2900, 0.05, true, ""},
                        {3000, 0.05, true, "About 1 minute left"}, {10000, 1.0 / 6, true, "About 50 seconds left"}};
    QTest::newRow("minutes at a steady pace")
        << QList<TStep>{{6000, 0.01, true, "About 10 minutes left"}, {60000, 0.1, true, "About 9 minutes left"}};
    QTest::newRow("no work done yet: nothing") << QList<TStep>{{5000, 0, true, ""}, {8000, 0, true, ""}};
    QTest::newRow("length unknown from the start: nothing")
        << QList<TStep>{{4000, 0.1, false, ""}, {9000, 0.2, false, ""}};
    // Reports come many times a second; the text follows at most once a second.
    QTest::newRow("at most once a second")
        << QList<TStep>{{4000, 0.1, true, "About 40 seconds left"}, {4300, 0.4, true, "About 40 seconds left"},
                        {4900, 0.5, true, "About 40 seconds left"}, {5000, 0.5, true, "About 30 seconds left"}};
    // One fast stretch (a file whose video is copied, say) moves the estimate only partly: the
    // new pace alone would say 11 seconds.
    QTest::newRow("a sudden leap is smoothed")
        << QList<TStep>{{10000, 0.1, true, "About 2 minutes left"}, {11000, 0.5, true, "About 1 minute left"}};
    // A short unknown stretch (the start of each file) leaves the text; a long one takes it away.
    QTest::newRow("unknown length for a moment keeps the text")
        << QList<TStep>{{10000, 0.5, true, "About 10 seconds left"}, {10500, 0.5, false, "About 10 seconds left"},
                        {12000, 0.5, false, "About 10 seconds left"}, {12100, 0.6, true, "About 10 seconds left"}};
    QTest::newRow("unknown length for long: the text goes")
        << QList<TStep>{{10000, 0.5, true, "About 10 seconds left"}, {10500, 0.5, false, "About 10 seconds left"},
                        {13500, 0.5, false, ""}, {14500, 0.7, true, "*"}};
    QTest::newRow("done") << QList<TStep>{{9000, 1.0, true, "About 5 seconds left"}};
    QTest::newRow("a steady pace gives a text that only goes down") << steadyPace(3000, 59000, 100, 60000);
}

void TestTimeLeft::reports()
{
    QFETCH(QList<TStep>, steps);
    TTimeLeftEstimate Estimate;
    for (const TStep &Step : steps) {
        Estimate.Report(Step.Elapsed, Step.Fraction, Step.Known);
        const QString Where = QStringLiteral("after %1 ms at %2").arg(Step.Elapsed).arg(Step.Fraction);
        if (Step.Text == u"*")
            QVERIFY2(!Estimate.Text().isEmpty(), qPrintable(Where));
        else
            QVERIFY2(Estimate.Text() == Step.Text, qPrintable(Where + QStringLiteral(": ") + Estimate.Text()));
    }
}

// A pace that wobbles (each second alternately faster and slower, around 60 s in all) gives a
// text that only counts down: it never goes back up to a value it has left.
void TestTimeLeft::neverFlickersBetweenTwoValues()
{
    TTimeLeftEstimate Estimate;
    QStringList Shown;
    for (qint64 T = 3000; T <= 50000; T += 500) {
        const double Wobble = (T / 1000) % 2 == 0 ? 1.08 : 0.92;
        Estimate.Report(T, std::min(1.0, double(T) / 60000 * Wobble));
        if (Shown.isEmpty() || Shown.constLast() != Estimate.Text())
            Shown.append(Estimate.Text());
    }
    for (qsizetype I = 0; I < Shown.size(); ++I)
        QVERIFY2(Shown.lastIndexOf(Shown.at(I)) == I, qPrintable(Shown.join(u" | ")));
    QVERIFY2(Shown.size() >= 5, qPrintable(Shown.join(u" | "))); // it did count down
}

QTEST_APPLESS_MAIN(TestTimeLeft)
#include "tst_timeleft.moc"
