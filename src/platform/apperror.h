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
    // A system error number outside the classic numbering: "I/O error <Code>" even where the
    // number happens to equal one of the classic codes (EIO is 5 on Linux).
    static EInOutError SystemError(int Code)
    {
        return EInOutError(Code, QStringLiteral("I/O error %1").arg(Code), TSystemCode{});
    }
    int code() const { return m_code; }

private:
    struct TSystemCode {};
    EInOutError(int Code, QString Message, TSystemCode) : EAppError(std::move(Message)), m_code(Code) {}

    int m_code;
};

// The message text for an I/O error code ("%s" takes the file name where the text has one).
QString InOutErrorText(int Code, const QString &FileName);
