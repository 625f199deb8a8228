// The run count: read when the main window is created, written back when it is destroyed, and
// the maker's site opened at the end of the first run only.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "testsupport.h"
#include "ui/main/appconstants.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void runCount_data();
    void runCount();
    void countsRunAfterRun();
    void unwritableStoreShowsErrorAndSkipsSite();
    void garbageFileStartsCountingAgain_data();
    void garbageFileStartsCountingAgain();

private:
    // Where the store of the current test lives.
    QString storeFile() const;
    void writeStoreFile(const QByteArray &Contents) const;
    QByteArray readStoreFile() const;
    // One run of the program: creates the window, hands back its count, destroys it.
    qint32 run() const;

    std::unique_ptr<QTemporaryDir> Folder;
};

void TestSettings::initTestCase()
{
    IsolateSettings();
    InstallRecorders();
}

void TestSettings::init()
{
#ifdef Q_OS_WIN
    QSKIP("the store is the registry there, not a file: tst_windows covers it");
#endif
    // A fresh folder per test: the stored count of one case never leaks into the next.
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder->path());
    RecordedMessages().clear();
    RecordedShellCalls().clear();
}

QString TestSettings::storeFile() const
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, OrganisationName, ApplicationTitle)
        .fileName();
}

void TestSettings::writeStoreFile(const QByteArray &Contents) const
{
    QDir().mkpath(QFileInfo(storeFile()).path());
    QFile File(storeFile());
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Contents);
}

QByteArray TestSettings::readStoreFile() const
{
    QFile File(storeFile());
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

qint32 TestSettings::run() const
{
    TMainForm Form;
    return Form.UseCount;
}

void TestSettings::runCount_data()
{
    QTest::addColumn<QByteArray>("stored"); // the line in the store, or empty for no value
    QTest::addColumn<qint32>("useCount");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<bool>("siteOpened");

    QTest::newRow("no value: first run") << QByteArray() << 1 << QByteArray("UseCount=1") << true;
    QTest::newRow("second run") << QByteArray("UseCount=1") << 2 << QByteArray("UseCount=2") << false;
    QTest::newRow("text 41") << QByteArray("UseCount=41") << 42 << QByteArray("UseCount=42") << false;
    QTest::newRow("empty text counts as a first run") << QByteArray("UseCount=") << 1
                                                      << QByteArray("UseCount=1") << true;
    QTest::newRow("garbage text counts as a first run") << QByteArray("UseCount=many") << 1
                                                        << QByteArray("UseCount=1") << true;
    QTest::newRow("digits with a tail count as a first run") << QByteArray("UseCount=12abc") << 1
                                                             << QByteArray("UseCount=1") << true;
    QTest::newRow("a list value counts as a first run") << QByteArray("UseCount=3, 4") << 1
                                                        << QByteArray("UseCount=1") << true;
    QTest::newRow("zero is a first run") << QByteArray("UseCount=0") << 1 << QByteArray("UseCount=1") << true;
    QTest::newRow("hex with $") << QByteArray("UseCount=$10") << 17 << QByteArray("UseCount=17") << false;
    QTest::newRow("hex with 0x") << QByteArray("UseCount=0x1F") << 32 << QByteArray("UseCount=32") << false;
    QTest::newRow("wraps around after the largest count")
        << QByteArray("UseCount=2147483647") << qint32(-2147483647 - 1)
        << QByteArray("UseCount=-2147483648") << false;
    QTest::newRow("minus one wraps to zero, not a first run") << QByteArray("UseCount=-1") << 0
                                                               << QByteArray("UseCount=0") << false;
    QTest::newRow("decimal beyond 32 bits counts as a first run")
        << QByteArray("UseCount=4294967296") << 1 << QByteArray("UseCount=1") << true;
}

void TestSettings::runCount()
{
    QFETCH(QByteArray, stored);
    QFETCH(qint32, useCount);
    QFETCH(QByteArray, written);
    QFETCH(bool, siteOpened);

    if (!stored.isEmpty())
        writeStoreFile("[General]\n" + stored + "\n");

    {
        TMainForm Form;
        QCOMPARE(Form.UseCount, useCount);
        QVERIFY(RecordedShellCalls().isEmpty()); // nothing opens while the program runs
    }

    QVERIFY2(readStoreFile().contains(written + '\n'), readStoreFile().constData());
    const QList<QPair<QString, QString>> Expected =
        siteOpened ? QList<QPair<QString, QString>>{{QStringLiteral("open"), SiteAddress}}
                   : QList<QPair<QString, QString>>{};
    QCOMPARE(RecordedShellCalls(), Expected);
    QVERIFY(RecordedMessages().isEmpty());
}

void TestSettings::countsRunAfterRun()
{
    QCOMPARE(run(), 1);
    QCOMPARE(run(), 2);
    QCOMPARE(run(), 3);
    QCOMPARE(RecordedShellCalls().size(), 1);
}

void TestSettings::unwritableStoreShowsErrorAndSkipsSite()
{
    // A folder where the store's file belongs: it can be neither read nor written.
    QVERIFY(QDir().mkpath(storeFile()));

    QCOMPARE(run(), 1);

    QCOMPARE(RecordedMessages().size(), 1);
    const TRecordedMessage &Box = RecordedMessages().constFirst();
    QCOMPARE(Box.Kind, int(TMessageKind::Error));
    QCOMPARE(Box.Caption, QStringLiteral("Kestrova"));
    // The text ends in a quote, whose code lies below that of the full stop, so none is added.
    QCOMPARE(Box.Text, QStringLiteral("Failed to set data for 'UseCount'"));
    QVERIFY(RecordedShellCalls().isEmpty());
}

void TestSettings::garbageFileStartsCountingAgain_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("binary noise") << QByteArray("\xff\xfe\x00\x01[\x7f\x80=\n\x00\x00==[[", 17);
    QTest::newRow("unterminated section") << QByteArray("[General\nUseCount");
    QTest::newRow("broken escapes") << QByteArray("[General]\nUseCount=\"\\x\n@Variant(\\0\\0\\0\\x7f)\n");
}

void TestSettings::garbageFileStartsCountingAgain()
{
    QFETCH(QByteArray, contents);
    writeStoreFile(contents);

    const qint32 First = run();
    QVERIFY(RecordedMessages().isEmpty());
    // Whatever the damaged file held, the next run finds the count the last run wrote.
    QCOMPARE(run(), First + 1);
    QVERIFY(RecordedMessages().isEmpty());
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
