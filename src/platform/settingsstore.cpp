#include "platform/settingsstore.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <memory>

#include "core/integertext.h"
#include "platform/apperror.h"

namespace {
QSettings *openStore(const QString &Key)
{
#ifdef Q_OS_WIN
    return new QSettings(QStringLiteral("HKEY_CURRENT_USER\\") + Key, QSettings::NativeFormat);
#else
    // "Software\<organisation>\<application>" becomes <config>/<organisation>/<application>.conf.
    const QStringList Parts = Key.split(u'\\', Qt::SkipEmptyParts);
    const QString Application = Parts.value(Parts.size() - 1);
    const QString Organisation = Parts.value(Parts.size() - 2);
    // The store reads its own file and the organisation's, in the user's folder and the
    // system's. Anything there but a regular file (a named pipe, a device) would block the
    // start or never end the read: such a store is left alone, empty and unwritable.
    for (const QString &Folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        for (const QString &File : {Folder + u'/' + Organisation + u'/' + Application + QStringLiteral(".conf"),
                                    Folder + u'/' + Organisation + QStringLiteral(".conf")}) {
            const QFileInfo Info(File);
            if (Info.exists() && !Info.isFile() && !Info.isDir())
                return nullptr;
        }
    }
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, Organisation, Application);
#endif
}

bool isText(const QVariant &Value)
{
    const int Type = Value.typeId();
    return Type == QMetaType::QString || Type == QMetaType::QByteArray;
}

bool isNumber(const QVariant &Value)
{
    switch (Value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}
} // namespace

struct TSettingsStore::Private {
    explicit Private(const QString &Key) : Key(Key), Settings(openStore(Key)) {}
    ~Private() { delete Settings; }
    QString Key;
    QSettings *Settings;
};

TSettingsStore::TSettingsStore(const QString &Key)
    : d(new Private(Key))
{
}

TSettingsStore::~TSettingsStore()
{
    delete d;
}

qint32 TSettingsStore::ReadInteger(const QString &Name, qint32 Default) const
{
    if (!d->Settings)
        return Default;
    const QVariant Value = d->Settings->value(Name);
    if (!Value.isValid())
        return Default;
    if (isText(Value)) {
        qint32 Number = 0;
        return TryParseIntegerText(Value.toString(), Number) ? Number : Default;
    }
    if (isNumber(Value))
        return static_cast<qint32>(static_cast<quint32>(Value.toULongLong()));
    return Default;
}

void TSettingsStore::WriteInteger(const QString &Name, qint32 Value)
{
    if (!d->Settings)
        throw EAppError(QStringLiteral("Failed to set data for '%1'").arg(Name));
    QSettings &Settings = *d->Settings;
    if (isText(Settings.value(Name)))
        Settings.setValue(Name, QString::number(Value));
    else
        Settings.setValue(Name, Value);
    Settings.sync();

    bool Written = Settings.status() == QSettings::NoError;
    if (Settings.status() == QSettings::FormatError) {
        // An unreadable old file marks the store for good; whether the write went through shows
        // only when the value is read back.
        const std::unique_ptr<QSettings> Check(openStore(d->Key));
        Written = Check && Check->value(Name).toString() == QString::number(Value);
    }
    if (!Written)
        throw EAppError(QStringLiteral("Failed to set data for '%1'").arg(Name));
}
