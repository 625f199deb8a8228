#pragma once

#include <QString>
#include <QtGlobal>

// The per-user settings store: HKEY_CURRENT_USER\<Key> on Windows, ~/.config/<org>/<app>.conf
// elsewhere. Key is "Software\<organisation>\<application>". Each instance opens the store and
// releases it when destroyed.
class TSettingsStore final
{
public:
    explicit TSettingsStore(const QString &Key);
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore &) = delete;
    TSettingsStore &operator=(const TSettingsStore &) = delete;

    // A missing value, or a text value that is not an integer text, gives Default.
    qint32 ReadInteger(const QString &Name, qint32 Default) const;
    // A value stored as text stays text; every other value is written as a number.
    // Throws EAppError("Failed to set data for '<Name>'") when the store cannot be written.
    void WriteInteger(const QString &Name, qint32 Value);

private:
    struct Private;
    Private *d;
};
