// The hand-over of files between copies of the program. The Windows build's Qt carries no
// local sockets (no QtNetwork): there every copy opens its own window with its files.
#include "platform/handover.h"

THandOverResult HandOverToRunningCopy(const QString &, const QStringList &, int)
{
    return THandOverResult::NobodyListens;
}

THandOverServer::THandOverServer(QObject *Parent)
    : QObject(Parent)
{
}

THandOverServer::~THandOverServer() = default;

bool THandOverServer::isListening() const
{
    return false;
}

bool THandOverServer::Listen(const QString &, bool)
{
    return false;
}

void THandOverServer::readFrom(QLocalSocket *)
{
}
