// The batch's progress on the launcher: the com.canonical.Unity.LauncherEntry signal on the
// session bus, which docks and task managers match to the program by its desktop entry.
#include "platform/taskbarprogress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {
// What was last sent, so that the many reports of a batch become a few signals.
struct TSent {
    bool Visible = false;
    double Progress = -1;
};

TSent &lastSent()
{
    static TSent Sent;
    return Sent;
}

void sendUpdate(double Progress, bool Visible)
{
    const QString DesktopId = QGuiApplication::desktopFileName();
    if (DesktopId.isEmpty())
        return; // nothing to match the launcher by
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (!Bus.isConnected())
        return;
    QString PathName = DesktopId;
    for (QChar &C : PathName) {
        if (!(C.isLetterOrNumber() && C.unicode() < 128))
            C = u'_';
    }
    QDBusMessage Signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/") + PathName,
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    const QVariantMap Properties{{QStringLiteral("progress"), Progress},
                                 {QStringLiteral("progress-visible"), Visible}};
    Signal << QStringLiteral("application://") + DesktopId + QStringLiteral(".desktop") << Properties;
    Bus.send(Signal);
    lastSent() = {Visible, Progress};
}
} // namespace

void ShowTaskbarProgress(QWidget *, double Fraction)
{
    // The launcher entry knows no busy state: while the amount left is unknown the bar stays.
    const TSent &Sent = lastSent();
    const double Progress = Fraction < 0 ? std::max(0.0, Sent.Progress) : std::min(Fraction, 1.0);
    if (Sent.Visible && std::abs(Progress - Sent.Progress) < 0.005)
        return;
    sendUpdate(Progress, true);
}

void ClearTaskbarProgress(QWidget *)
{
    sendUpdate(0, false);
}
