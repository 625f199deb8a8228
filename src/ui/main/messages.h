#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class TMessageKind { Information, Error };

// The program's own information box: caption "Information", one OK button.
void ShowInformation(const QString &Text);
// The application's error box: the text with a full stop added (see WithFullStop), the
// application title as caption, the error icon, one OK button.
void ShowApplicationError(const QString &Text);
// Appends "." when the text's last character has a code above that of ".".
QString WithFullStop(const QString &Text);

// Tests record message boxes instead of showing them.
using TMessageHook = std::function<void(TMessageKind Kind, const QString &Caption, const QString &Text)>;
void SetMessageHook(TMessageHook Hook);

// Runs an event handler's body; an EAppError (or any std::exception) that escapes it is shown in
// the application's error box and the program goes on.
void RunGuarded(const std::function<void()> &Handler);
