// Logout and shutdown as a Cancel: the one place where the session's end meets the batch.
#include "app/sessionending.h"

#include <QCoreApplication>
#include <QTimer>

#include "platform/sessionend.h"
#include "platform/shell.h"
#include "ui/progress/progressform.h"

namespace {
void quitOnceTheBatchHasEnded()
{
    // Nothing is opened on a desktop that is going away (a first run's closing web page).
    SetShellHook([](const QString &, const QString &) {});
    // Quitting ends every event loop at once, the batch's own too: it waits for the batch, whose
    // window is deleted once the cancelled conversion has cleaned up after itself.
    if (ProgressForm) {
        QObject::connect(ProgressForm, &QObject::destroyed, QCoreApplication::instance(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        ProgressForm->btnCancelClick();
        return;
    }
    QCoreApplication::quit();
}
} // namespace

void QuitWhenTheSessionEnds(QObject *Owner)
{
    // A batch under way has its Cancel to finish before the session may end.
    auto *const End = new TSessionEnd([] { return ProgressForm != nullptr; }, Owner);
    QObject::connect(End, &TSessionEnd::Ending, Owner, [] {
        // From the event loop, never inside another handler's work.
        QTimer::singleShot(0, QCoreApplication::instance(), quitOnceTheBatchHasEnded);
    });
}
