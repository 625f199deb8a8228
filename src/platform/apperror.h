#pragma once

#include <QString>
#include <exception>

// An error that ends the command that raised it; the handler's edge shows it in the
// application's error box.
class EAppError : public std::exception
{
public:
    explicit EAppError(QString Message) : m_message(std::move(Message)) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "Kestrova error"; }

private:
    QString m_message;
};

// A file that could not be opened or measured. Code follows the classic numbering:
// 2 not found, 3 invalid path, 4 too many open files, 5 access denied, anything else as is.
class EInOutError : public EAppError
{
public:
    EInOutError(int Code, const QString &FileName);
    int code() const { return m_code; }

private:
    int m_code;
};

// The message text for an I/O error code ("%s" takes the file name where the text has one).
QString InOutErrorText(int Code, const QString &FileName);
