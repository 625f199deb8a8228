// The estimate of the time a batch has left ("About 3 minutes left"), from how far it has come.
#include "ui/progress/timeleft.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 FirstEstimateAfter = 3000; // ms: the first seconds say too little about the pace
constexpr qint64 EstimateEvery = 1000;      // ms
constexpr qint64 UnknownFor = 3000;         // ms of unknown length after which the estimate goes
constexpr double NewWeight = 0.25;          // how much one new estimate moves the smoothed one
constexpr double ClearlyLonger = 1.25;      // the shown time goes up only past this factor

// The seconds the phrase for Seconds stands for.
qint64 roundedSeconds(double Seconds)
{
    if (Seconds < 57.5)
        return std::max<qint64>(5, qint64(std::ceil(Seconds / 5)) * 5);
    if (Seconds < 90)
        return 60;
    if (Seconds < 3570)
        return qint64(std::llround(Seconds / 60)) * 60;
    return qint64(std::llround(Seconds / 600)) * 600;
}
} // namespace

QString TTimeLeftEstimate::Phrase(double Seconds)
{
    const qint64 Rounded = roundedSeconds(Seconds);
    if (Rounded < 60)
        return QStringLiteral("About %1 seconds left").arg(Rounded);
    if (Rounded == 60)
        return QStringLiteral("About 1 minute left");
    if (Rounded < 3600)
        return QStringLiteral("About %1 minutes left").arg(Rounded / 60);
    const qint64 Hours = Rounded / 3600;
    const qint64 Minutes = Rounded % 3600 / 60;
    QString Text = Hours == 1 ? QStringLiteral("About 1 hour") : QStringLiteral("About %1 hours").arg(Hours);
    if (Minutes != 0)
        Text += QStringLiteral(" %1 minutes").arg(Minutes);
    return Text + QStringLiteral(" left");
}

void TTimeLeftEstimate::Report(qint64 Elapsed, double Fraction, bool Known)
{
    if (!Known) {
        if (m_unknownSince < 0)
            m_unknownSince = Elapsed;
        if (Elapsed - m_unknownSince >= UnknownFor) {
            m_text.clear();
            m_shown = -1;
        }
        return;
    }
    m_unknownSince = -1;
    if (Elapsed < FirstEstimateAfter || !(Fraction > 0))
        return;
    if (m_lastEstimate >= 0 && Elapsed - m_lastEstimate < EstimateEvery)
        return;

    Fraction = std::min(Fraction, 1.0);
    const double Seconds = Elapsed / 1000.0;
    const double AtThisPace = Seconds * (1 - Fraction) / Fraction;
    if (m_smoothed < 0) {
        m_smoothed = AtThisPace;
    } else {
        // The last estimate, counted down by the time since, moves towards the pace seen now.
        const double CountedDown = std::max(0.0, m_smoothed - (Elapsed - m_lastEstimate) / 1000.0);
        m_smoothed = NewWeight * AtThisPace + (1 - NewWeight) * CountedDown;
    }
    m_lastEstimate = Elapsed;

    const qint64 Rounded = roundedSeconds(m_smoothed);
    if (m_shown < 0 || Rounded < m_shown || Rounded > m_shown * ClearlyLonger) {
        m_shown = Rounded;
        m_text = Phrase(m_smoothed);
    }
}
