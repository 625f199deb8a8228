// The program's named lock on POSIX systems: which file it takes, that the lock is held, and
// that nothing planted under its name in a shared folder is followed or used.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/namedlock.h"

namespace {
const QString LockName = QStringLiteral("KestrovaMutexName");

#ifndef Q_OS_WIN
// Sets an environment variable for the life of the object.
class TEnvironment
{
public:
    TEnvironment(const char *Name, const QByteArray &Value) : m_name(Name), m_saved(qgetenv(Name))
    {
        qputenv(Name, Value);
    }
    ~TEnvironment()
    {
        if (m_saved.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_saved);
    }
    Q_DISABLE_COPY_MOVE(TEnvironment)

private:
    const char *m_name;
    QByteArray m_saved;
};

// True when some open file description holds a lock on Path: an exclusive lock taken through
// a description of its own is then refused.
bool isLocked(const QString &Path)
{
    const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0)
        return false;
    const bool Locked = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(Fd);
    return Locked;
}

int fileMode(const QString &Path)
{
    struct stat Info {};
    if (::lstat(QFile::encodeName(Path).constData(), &Info) != 0)
        return -1;
    return int(Info.st_mode & 07777);
}

void writeFile(const QString &Path, const QByteArray &Content)
{
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly) || File.write(Content) != Content.size())
        qFatal("cannot write %s", qPrintable(Path));
}

QByteArray readFile(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}
#endif
} // namespace

class TestNamedLock : public QObject
{
    Q_OBJECT

private slots:
    void lockFile_data();
    void lockFile();
    void anotherUsersFileIsNotUsed();
};

void TestNamedLock::lockFile_data()
{
    QTest::addColumn<bool>("runtimeFolder"); // a usable runtime folder, else the shared one
    QTest::addColumn<QString>("planted");    // what waits under the lock file's name

    QTest::newRow("runtime folder") << true << "nothing";
    QTest::newRow("runtime folder, a link in the way") << true << "link to a new file";
    QTest::newRow("temporary folder") << false << "nothing";
    QTest::newRow("temporary folder, the lock file of an earlier run") << false << "own file";
    QTest::newRow("temporary folder, a link to a new file") << false << "link to a new file";
    QTest::newRow("temporary folder, a link to a file") << false << "link to a file";
    QTest::newRow("temporary folder, a FIFO") << false << "fifo";
}

void TestNamedLock::lockFile()
{
#ifdef Q_OS_WIN
    QSKIP("the lock is a named mutex there");
#else
    QFETCH(bool, runtimeFolder);
    QFETCH(QString, planted);

    const QTemporaryDir Root;
    QVERIFY(Root.isValid());
    const QString Runtime = Root.filePath(QStringLiteral("run"));
    const QString Temp = Root.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(Runtime));
    QVERIFY(QDir().mkpath(Temp));
    QVERIFY(QFile::setPermissions(Runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner));
    const TEnvironment TempEnvironment("TMPDIR", QFile::encodeName(Temp));
    QByteArray RuntimeVariable = QFile::encodeName(Runtime);
    if (!runtimeFolder) {
        // No runtime folder can be had: the variable names a file, and so does the folder Qt
        // falls back on.
        RuntimeVariable = QFile::encodeName(Root.filePath(QStringLiteral("not a folder")));
        writeFile(QString::fromLocal8Bit(RuntimeVariable), "x");
        const passwd *User = ::getpwuid(::geteuid());
        QVERIFY(User);
        writeFile(Temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(User->pw_name), "x");
    }
    const TEnvironment RuntimeEnvironment("XDG_RUNTIME_DIR", RuntimeVariable);

    // In the shared folder the name carries the user's id.
    const QString LockFile = runtimeFolder
                                 ? Runtime + u'/' + LockName
                                 : Temp + u'/' + LockName + u'-' + QString::number(::geteuid());
    const QString Target = Root.filePath(QStringLiteral("target"));
    if (planted == u"own file") {
        writeFile(LockFile, {});
        QVERIFY(QFile::setPermissions(LockFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    } else if (planted == u"link to a new file") {
        QVERIFY(QFile::link(Target, LockFile));
    } else if (planted == u"link to a file") {
        writeFile(Target, "keep me");
        QVERIFY(QFile::link(Target, LockFile));
    } else if (planted == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(LockFile).constData(), 0600), 0);
    }

    AcquireNamedLock(LockName);

    const QFileInfo Lock(LockFile);
    if (planted == u"nothing" || planted == u"own file") {
        QVERIFY(Lock.isFile() && !Lock.isSymLink());
        QCOMPARE(fileMode(LockFile), 0600);
        QVERIFY(isLocked(LockFile));
        return;
    }
    // Whatever was planted is left as it was, and nothing is locked through it.
    if (planted == u"fifo") {
        QCOMPARE(Lock.isFile(), false);
        QVERIFY(Lock.exists());
        return;
    }
    QVERIFY(Lock.isSymLink());
    if (planted == u"link to a new file") {
        QVERIFY(!QFileInfo::exists(Target));
    } else {
        QCOMPARE(readFile(Target), QByteArray("keep me"));
        QVERIFY(!isLocked(Target));
    }
#endif
}

void TestNamedLock::anotherUsersFileIsNotUsed()
{
#ifdef Q_OS_WIN
    QSKIP("the lock is a named mutex there");
#else
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QTemporaryDir Root;
    QVERIFY(Root.isValid());
    const TEnvironment TempEnvironment("TMPDIR", QFile::encodeName(Root.path()));
    const TEnvironment RuntimeEnvironment("XDG_RUNTIME_DIR", QFile::encodeName(Root.filePath("none")));
    writeFile(Root.filePath(QStringLiteral("none")), "x");
    writeFile(Root.filePath(QStringLiteral("runtime-root")), "x");

    // Left by another user, open to everyone: the lock is not taken on it.
    const QString LockFile = Root.filePath(LockName + QStringLiteral("-0"));
    writeFile(LockFile, {});
    QCOMPARE(::chmod(QFile::encodeName(LockFile).constData(), 0666), 0);
    QCOMPARE(::chown(QFile::encodeName(LockFile).constData(), 65534, 65534), 0);

    AcquireNamedLock(LockName);
    QVERIFY(!isLocked(LockFile));
#endif
}

QTEST_GUILESS_MAIN(TestNamedLock)
#include "tst_namedlock.moc"
