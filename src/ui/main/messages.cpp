/*
 * Shows the program's message boxes and turns exceptions into them. Both kinds of box go through
 * showBox, which hands the message to the hook when one is set and otherwise blocks until the box
 * is closed. RunGuarded reports through the same path, so a hook receives its errors too.
 */
#include "ui/main/messages.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/apperror.h"
#include "ui/main/appconstants.h"

namespace {
TMessageHook &messageHook()
{
    // Built on the first call, so a hook can be set at any time without depending on static
    // initialization order.
    static TMessageHook Hook;
    return Hook;
}

void showBox(TMessageKind Kind, const QString &Caption, const QString &Text)
{
    if (messageHook()) {
        messageHook()(Kind, Caption, Text);
        return;
    }
    QMessageBox Box(Kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                    Caption, Text, QMessageBox::Ok, QApplication::activeWindow());
    // The texts quote paths and the tool's words; a name like "a<br>b.webm" must not turn the
    // box into HTML (a box guesses rich text otherwise).
    Box.setTextFormat(Qt::PlainText);
    Box.exec();
}
} // namespace

void SetMessageHook(TMessageHook Hook)
{
    messageHook() = std::move(Hook);
}

QString WithFullStop(const QString &Text)
{
    // Compares character codes: letters and digits gain a stop, while "!", ")" and "." itself do
    // not.
    if (!Text.isEmpty() && Text.back().unicode() > u'.')
        return Text + u'.';
    return Text;
}

void ShowInformation(const QString &Text)
{
    showBox(TMessageKind::Information, QStringLiteral("Information"), Text);
}

void ShowApplicationError(const QString &Text)
{
    showBox(TMessageKind::Error, ApplicationTitle, WithFullStop(Text));
}

void RunGuarded(const std::function<void()> &Handler)
{
    try {
        Handler();
    } catch (const EAppError &Error) {
        ShowApplicationError(Error.message());
    } catch (const std::exception &Error) {
        ShowApplicationError(QString::fromLocal8Bit(Error.what()));
    }
}
