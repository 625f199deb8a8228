// The hand-over of files between copies of the program, over a local socket in the user's
// runtime folder.
#include "platform/handover.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {
// The message: the paths as a QDataStream string list; the answer: one byte.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_4;
constexpr char Accepted = '\1';

// The socket lives where the named lock does: in the user's own runtime folder, or else in the
// shared temporary folder under a name that carries the user's id.
QString socketPath(const QString &Name)
{
    const QString RuntimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!RuntimeFolder.isEmpty())
        return QDir(RuntimeFolder).filePath(Name);
    return QDir(QDir::tempPath()).filePath(Name + u'-' + QString::number(::geteuid()));
}

int remainingMs(const QDeadlineTimer &Deadline)
{
    return int(qMax<qint64>(0, Deadline.remainingTime()));
}

// True when a program accepts connections under Path: a copy that runs, even if busy.
bool someoneListens(const QString &Path)
{
    QLocalSocket Probe;
    Probe.connectToServer(Path);
    const bool Connected = Probe.waitForConnected(200);
    Probe.abort();
    return Connected;
}
} // namespace

THandOverResult HandOverToRunningCopy(const QString &Name, const QStringList &Paths, int TimeoutMs)
{
    const QDeadlineTimer Deadline(TimeoutMs);
    QLocalSocket Socket;
    Socket.connectToServer(socketPath(Name));
    if (!Socket.waitForConnected(remainingMs(Deadline)))
        return Socket.error() == QLocalSocket::SocketTimeoutError ? THandOverResult::NoAnswer
                                                                  : THandOverResult::NobodyListens;
    QByteArray Message;
    {
        QDataStream Stream(&Message, QIODevice::WriteOnly);
        Stream.setVersion(StreamVersion);
        Stream << Paths;
    }
    Socket.write(Message);
    while (Socket.bytesToWrite() > 0) {
        if (!Socket.waitForBytesWritten(remainingMs(Deadline)))
            return THandOverResult::NoAnswer;
    }
    while (Socket.bytesAvailable() < 1) {
        if (!Socket.waitForReadyRead(remainingMs(Deadline)))
            return THandOverResult::NoAnswer;
    }
    char Answer = 0;
    Socket.getChar(&Answer);
    return Answer == Accepted ? THandOverResult::Taken : THandOverResult::NoAnswer;
}

class THandOverServer::TListener final
{
public:
    explicit TListener(THandOverServer *Owner)
        : m_owner(Owner)
    {
        // No socket options: with them Qt binds elsewhere and renames the socket into place, which
        // would replace a running copy's socket instead of failing on it. The runtime folder is
        // the user's own already.
        QObject::connect(&m_server, &QLocalServer::newConnection, Owner, [this] {
            while (QLocalSocket *Socket = m_server.nextPendingConnection()) {
                QObject::connect(Socket, &QLocalSocket::readyRead, m_owner, [this, Socket] { readFrom(Socket); });
                QObject::connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
                readFrom(Socket);
            }
        });
    }

    bool isListening() const
    {
        return m_server.isListening();
    }

    bool listen(const QString &Name, bool TakeOverFromSilentCopy)
    {
        const QString Path = socketPath(Name);
        if (m_server.listen(Path))
            return true;
        if (m_server.serverError() != QAbstractSocket::AddressInUseError)
            return false;
        // A copy that accepts connections keeps its name, unless it has just failed to answer; a
        // socket whose copy is gone (it crashed or was killed) never stops this copy.
        if (!TakeOverFromSilentCopy && someoneListens(Path))
            return false;
        QLocalServer::removeServer(Path);
        return m_server.listen(Path);
    }

private:
    void readFrom(QLocalSocket *Socket)
    {
        QDataStream Stream(Socket);
        Stream.setVersion(StreamVersion);
        Stream.startTransaction();
        QStringList Paths;
        Stream >> Paths;
        if (!Stream.commitTransaction())
            return; // the rest of the message is still on its way
        Socket->putChar(Accepted);
        Socket->flush();
        Socket->disconnectFromServer();
        // The other copy ends on the answer; the paths are listed afterwards, so that an error box
        // they bring up never keeps it waiting.
        QMetaObject::invokeMethod(
            m_owner, [Owner = m_owner, Paths] { emit Owner->PathsReceived(Paths); }, Qt::QueuedConnection);
    }

    THandOverServer *const m_owner;
    QLocalServer m_server;
};

THandOverServer::THandOverServer(QObject *Parent)
    : QObject(Parent)
    , m_listener(std::make_unique<TListener>(this))
{
}

THandOverServer::~THandOverServer() = default;

bool THandOverServer::isListening() const
{
    return m_listener->isListening();
}

bool THandOverServer::Listen(const QString &Name, bool TakeOverFromSilentCopy)
{
    return isListening() || m_listener->listen(Name, TakeOverFromSilentCopy);
}
