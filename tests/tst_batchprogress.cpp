// What a batch shows beyond its bars, on a scripted batch of the fake tool: the estimate of the
// time left in the progress window, and (on Linux) the progress on the launcher, which the test
// hears on a session bus of its own.
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <memory>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#endif

#include "testsupport.h"
#include "ui/main/mainform.h"
#include "ui/progress/progressform.h"

namespace {
// One LauncherEntry Update as heard on the bus.
struct TLauncherUpdate {
    QString AppUri;
    double Progress;
    bool Visible;
};
} // namespace

class TestBatchProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void timeLeftAndLauncherFollowTheBatch();

    // The LauncherEntry signal. QtDBus delivers signals only to slots named by their signature.
    void launcherUpdate(const QString &AppUri, const QVariantMap &Properties);

private:
    QProcess m_bus;
    bool m_busRuns = false;
    QList<TLauncherUpdate> m_updates;
};

void TestBatchProgress::initTestCase()
{
    IsolateSettings();
    InstallRecorders();
    QGuiApplication::setDesktopFileName(QStringLiteral("example.dunmarrow.Kestrova"));
#ifndef Q_OS_WIN
    // A session bus of the test's own, named to the program before its first use of the bus.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(20000))
        QSKIP("no dbus-daemon to run a session bus with (Debian: dbus-daemon)");
    const QByteArray Address = m_bus.readLine().trimmed();
    QVERIFY(!Address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", Address);
    QDBusConnection Listener = QDBusConnection::connectToBus(QString::fromUtf8(Address), QStringLiteral("listener"));
    QVERIFY(Listener.isConnected());
    QVERIFY(Listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                             QStringLiteral("Update"), this, SLOT(launcherUpdate(QString,QVariantMap))));
    m_busRuns = true;
#endif
}

void TestBatchProgress::cleanupTestCase()
{
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.kill();
        m_bus.waitForFinished();
    }
}

void TestBatchProgress::launcherUpdate(const QString &AppUri, const QVariantMap &Properties)
{
    m_updates.append({AppUri, Properties.value(QStringLiteral("progress"), -1.0).toDouble(),
                      Properties.value(QStringLiteral("progress-visible")).toBool()});
}

void TestBatchProgress::timeLeftAndLauncherFollowTheBatch()
{
    QTemporaryDir Tool;
    QTemporaryDir Files;
    TMainForm Form;
    Form.AppPath = InstallFakeConverter(Tool);
    Form.show();
    // Two files of three seconds each, reported ten times a second.
    QStringList Sources;
    for (const QString &Name : {QStringLiteral("a.webm"), QStringLiteral("b.webm")}) {
        Sources << QDir::toNativeSeparators(Files.filePath(Name));
        WriteFakeScript(Files.filePath(Name), {QStringLiteral("progress 3 30 100"), QStringLiteral("output"),
                                               QStringLiteral("exit 0")});
    }
    Form.AddFiles(Sources);

    QStringList TimeLeftTexts;
    bool Clipped = false;
    TWatcher Watcher([&] {
        if (!ProgressForm)
            return;
        const QLabel *Label = ProgressForm->lblTimeLeft;
        if (TimeLeftTexts.isEmpty() || TimeLeftTexts.constLast() != Label->text()) {
            TimeLeftTexts.append(Label->text());
            Clipped = Clipped || Label->fontMetrics().horizontalAdvance(Label->text()) > Label->width()
                      || Label->geometry().right() >= ProgressForm->btnCancel->x();
        }
    });
    Form.btnConvertClick();
    QCOMPARE(Form.FileCount(), 0);
    qInfo("time left shown: %s", qPrintable(TimeLeftTexts.join(u" | ")));

    // Nothing at first; once the pace is known an estimate, in the space left of Cancel (in seconds
    // or minutes: the pace, and so the estimate, depends on how fast the machine starts the tool).
    QVERIFY2(TimeLeftTexts.size() >= 2, qPrintable(TimeLeftTexts.join(u" | ")));
    QCOMPARE(TimeLeftTexts.constFirst(), QString());
    const QRegularExpression Estimate(QStringLiteral("^About \\d+ (seconds|minutes?) left$"));
    QVERIFY2(Estimate.match(TimeLeftTexts.at(1)).hasMatch(), qPrintable(TimeLeftTexts.join(u" | ")));
    QVERIFY(!Clipped);

    if (!m_busRuns)
        QSKIP("the launcher's progress is a Linux thing; the batch above ran with the taskbar's calls");
    // The launcher's bar rises with the batch and is taken away at its end.
    QTRY_VERIFY(!m_updates.isEmpty() && !m_updates.constLast().Visible);
    double Last = 0;
    int Visible = 0;
    for (const TLauncherUpdate &Update : std::as_const(m_updates)) {
        QCOMPARE(Update.AppUri, QStringLiteral("application://example.dunmarrow.Kestrova.desktop"));
        if (!Update.Visible)
            continue;
        ++Visible;
        QVERIFY2(Update.Progress >= Last && Update.Progress <= 1, qPrintable(QString::number(Update.Progress)));
        Last = Update.Progress;
    }
    qInfo("%d launcher updates, the last shown at %.3f", int(m_updates.size()), Last);
    QVERIFY(Visible >= 3);
    QVERIFY(Last > 0.9);
    // Only the last update hides it.
    for (qsizetype I = 0; I + 1 < m_updates.size(); ++I)
        QVERIFY(m_updates.at(I).Visible);
}

QTEST_MAIN(TestBatchProgress)
#include "tst_batchprogress.moc"
