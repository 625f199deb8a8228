// One window for files opened one after another: a copy of the program started with files hands
// them to the copy already running for the same user, which lists them.
#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

enum class THandOverResult {
    Taken,          // the running copy has the paths; this copy can end
    NobodyListens,  // no copy runs (or only a name left behind by one that is gone)
    NoAnswer,       // a copy listens but did not take the paths in time
    Untrusted,      // what listens under the name is not this user's: it is never told anything
};

// Sends Paths to the copy listening under the per-user name made from Name, and waits at most
// TimeoutMs for it to take them. Only a copy of this very user is ever told them: a name held
// by anyone else gives Untrusted before a byte is sent.
THandOverResult HandOverToRunningCopy(const QString &Name, const QStringList &Paths, int TimeoutMs = 1000);

// Where the hand-over under Name meets (a socket's path on POSIX, a pipe's name on Windows);
// empty when this user has no folder of their own for it, and then there is no hand-over.
QString HandOverAddress(const QString &Name);

// Tests play "another user" where they cannot become one (Windows under Wine): while set, every
// copy the hand-over meets, at either end, is taken for another user's.
void TreatHandOverPeersAsStrangersForTests(bool Strangers);

// The running copy's side: receives the paths that later copies hand over.
class THandOverServer final : public QObject
{
    Q_OBJECT

public:
    explicit THandOverServer(QObject *Parent = nullptr);
    ~THandOverServer() override;
    Q_DISABLE_COPY_MOVE(THandOverServer)

    // Listens under the per-user name made from Name. A name left behind by a copy that is gone,
    // or held by someone who is not this user, is taken over where the platform lets a name move; so is the name of a copy that still accepts connections, when
    // TakeOverFromSilentCopy (it did not answer a hand-over) and the platform lets a name move
    // (Windows keeps a pipe's name with the copy that made it). False when this copy does not
    // listen: another copy does.
    bool Listen(const QString &Name, bool TakeOverFromSilentCopy);
    bool isListening() const;

signals:
    void PathsReceived(const QStringList &Paths);

private:
    class TListener; // the platform's side; it hears only copies of this user
    std::unique_ptr<TListener> m_listener;
};
