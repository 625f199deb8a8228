/*
 * Words a file error from its code at construction, so message() needs no lookup later.
 */
#include "platform/apperror.h"

EInOutError::EInOutError(int Code, const QString &FileName)
    : EAppError(InOutErrorText(Code, FileName)), m_code(Code)
{
}

QString InOutErrorText(int Code, const QString &FileName)
{
    switch (Code) {
    case 2: return QStringLiteral("The specified file was not found");
    // Only this text uses FileName; the other cases ignore it.
    case 3: return QStringLiteral("Invalid file name - %1").arg(FileName);
    case 4: return QStringLiteral("Too many open files");
    case 5: return QStringLiteral("File access denied");
    default: return QStringLiteral("I/O error %1").arg(Code);
    }
}
