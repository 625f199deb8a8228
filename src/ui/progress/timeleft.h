// The estimate of the time a batch has left ("About 3 minutes left"), from how far it has come.
#pragma once

#include <QString>
#include <QtGlobal>

// Fed with the batch's reports, it says how long the rest will take: only once a few seconds
// have passed, changing at most once a second, smoothed so that one fast or slow stretch does not
// swing it, and going up again only when clearly longer, so it never flickers between two values.
// It reads no clock: each report brings the time since the batch began.
class TTimeLeftEstimate
{
public:
    // Elapsed: milliseconds since the batch began. Fraction: the share of the batch's work done
    // (0 to 1), weighed as the overall bar weighs it. Known: false while the length of the current
    // file is not known (the bar then cannot move with it); the estimate is then left alone, and
    // goes when that lasts.
    void Report(qint64 Elapsed, double Fraction, bool Known = true);

    // "About 20 seconds left", or empty while there is no estimate.
    QString Text() const { return m_text; }

    // The words for a number of seconds left, rounded as shown: "About 5 seconds left" (to five
    // seconds), "About 1 minute left", "About 12 minutes left", "About 1 hour 30 minutes left"
    // (to ten minutes).
    static QString Phrase(double Seconds);

private:
    double m_smoothed = -1;     // seconds left, smoothed; negative before the first estimate
    qint64 m_lastEstimate = -1; // Elapsed of the last estimate
    qint64 m_unknownSince = -1; // Elapsed of the first report of an unknown stretch
    qint64 m_shown = -1;        // the rounded seconds the text says
    QString m_text;
};
