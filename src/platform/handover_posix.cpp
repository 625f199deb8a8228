// The hand-over of files between copies of the program, over a local socket in a folder that is
// the user's own: only this user can put a socket there, and both ends check who the other is.
#include "platform/handover.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The message: the paths as a QDataStream string list; the answer: one byte.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_4;
constexpr char Accepted = '\1';

// A folder is the user's own when it is a real folder (not a link to one), owned by the user and
// closed to everyone else. A runtime folder kept from another user (after su) is not.
bool isOwnPrivateFolder(const QByteArray &Path)
{
    struct stat Info {};
    return ::lstat(Path.constData(), &Info) == 0 && S_ISDIR(Info.st_mode) && Info.st_uid == ::geteuid()
           && (Info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The folder that holds the program's own folder: the user's, and nobody else may rename or
// replace what is in it.
bool isOwnClosedFolder(const QByteArray &Path)
{
    struct stat Info {};
    return ::lstat(Path.constData(), &Info) == 0 && S_ISDIR(Info.st_mode) && Info.st_uid == ::geteuid()
           && (Info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's cache folder: XDG_CACHE_HOME, else ~/.cache of the user this program runs as (HOME
// may still be another user's after su).
QByteArray cacheFolder()
{
    const QByteArray Given = qgetenv("XDG_CACHE_HOME");
    if (Given.startsWith('/'))
        return Given;
    const passwd *User = ::getpwuid(::geteuid());
    if (!User || !User->pw_dir || User->pw_dir[0] != '/')
        return {};
    return QByteArray(User->pw_dir) + "/.cache";
}

// The user's runtime folder when it is their own; otherwise a folder of the program's in the
// user's cache folder, made closed to others. Empty when neither can be had.
QByteArray handOverFolder()
{
    const QByteArray Runtime = qgetenv("XDG_RUNTIME_DIR");
    if (Runtime.startsWith('/') && isOwnPrivateFolder(Runtime))
        return Runtime;
    const QByteArray Cache = cacheFolder();
    if (Cache.isEmpty())
        return {};
    ::mkdir(Cache.constData(), 0700); // as any program that caches would; it may be there already
    if (!isOwnClosedFolder(Cache))
        return {};
    const QByteArray Own = Cache + "/Kestrova";
    if (::mkdir(Own.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return isOwnPrivateFolder(Own) ? Own : QByteArray();
}

QString socketPath(const QString &Name)
{
    const QByteArray Folder = handOverFolder();
    return Folder.isEmpty() ? QString() : QFile::decodeName(Folder + '/' + QFile::encodeName(Name));
}

enum class TSocketFile { Missing, Own, Foreign };

// A socket file made by this user, or anything else under the name.
TSocketFile socketFileAt(const QString &Path)
{
    struct stat Info {};
    if (::lstat(QFile::encodeName(Path).constData(), &Info) != 0)
        return errno == ENOENT ? TSocketFile::Missing : TSocketFile::Foreign;
    return S_ISSOCK(Info.st_mode) && Info.st_uid == ::geteuid() ? TSocketFile::Own : TSocketFile::Foreign;
}

// The other end of a connected local socket runs as this user (asked of the kernel, so a socket
// file swapped after it was looked at cannot lie).
bool &peersAreStrangers()
{
    static bool Strangers = false;
    return Strangers;
}

bool peerIsThisUser(qintptr Descriptor)
{
    if (peersAreStrangers())
        return false;
#ifdef SO_PEERCRED
    ucred Peer{};
    socklen_t Size = sizeof(Peer);
    return ::getsockopt(int(Descriptor), SOL_SOCKET, SO_PEERCRED, &Peer, &Size) == 0 && Size == sizeof(Peer)
           && Peer.uid == ::geteuid();
#else
    uid_t Uid = 0;
    gid_t Gid = 0;
    return ::getpeereid(int(Descriptor), &Uid, &Gid) == 0 && Uid == ::geteuid();
#endif
}

int remainingMs(const QDeadlineTimer &Deadline)
{
    return int(qMax<qint64>(0, Deadline.remainingTime()));
}

// True when a copy of this user accepts connections under Path: one that runs, even if busy.
bool ownCopyListens(const QString &Path)
{
    if (socketFileAt(Path) != TSocketFile::Own)
        return false;
    QLocalSocket Probe;
    Probe.connectToServer(Path);
    const bool Connected = Probe.waitForConnected(200) && peerIsThisUser(Probe.socketDescriptor());
    Probe.abort();
    return Connected;
}
} // namespace

THandOverResult HandOverToRunningCopy(const QString &Name, const QStringList &Paths, int TimeoutMs)
{
    const QDeadlineTimer Deadline(TimeoutMs);
    const QString Path = socketPath(Name);
    if (Path.isEmpty())
        return THandOverResult::NobodyListens;
    switch (socketFileAt(Path)) {
    case TSocketFile::Missing:
        return THandOverResult::NobodyListens;
    case TSocketFile::Foreign:
        return THandOverResult::Untrusted;
    case TSocketFile::Own:
        break;
    }
    QLocalSocket Socket;
    Socket.connectToServer(Path);
    if (!Socket.waitForConnected(remainingMs(Deadline)))
        return Socket.error() == QLocalSocket::SocketTimeoutError ? THandOverResult::NoAnswer
                                                                  : THandOverResult::NobodyListens;
    if (!peerIsThisUser(Socket.socketDescriptor())) {
        Socket.abort();
        return THandOverResult::Untrusted;
    }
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
        // would replace a running copy's socket instead of failing on it. The folder is the
        // user's own already.
        QObject::connect(&m_server, &QLocalServer::newConnection, Owner, [this] {
            while (QLocalSocket *Socket = m_server.nextPendingConnection()) {
                if (!peerIsThisUser(Socket->socketDescriptor())) {
                    // Someone else reached the socket (a folder opened up since): not a word is read.
                    Socket->abort();
                    Socket->deleteLater();
                    continue;
                }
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
        if (Path.isEmpty())
            return false;
        if (m_server.listen(Path))
            return true;
        if (m_server.serverError() != QAbstractSocket::AddressInUseError)
            return false;
        // A copy of this user that accepts connections keeps its name, unless it has just failed
        // to answer; a socket whose copy is gone (it crashed or was killed), or one that is not
        // this user's, never stops this copy: the folder is the user's, so is the name.
        if (!TakeOverFromSilentCopy && ownCopyListens(Path))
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

void TreatHandOverPeersAsStrangersForTests(bool Strangers)
{
    peersAreStrangers() = Strangers;
}

QString HandOverAddress(const QString &Name)
{
    return socketPath(Name);
}
