// The Windows branches: the registry store, the named mutex, the path delimiters "\", "/" and
// ":", duplicates that differ only in letter case, file errors from Windows error codes, the
// converter beside the program, how the converter runs (no console, below-normal priority, in a
// job that ends it with the program), and one real conversion through the window with the
// Windows ffmpeg.exe, whose outputs are those of the Linux build: resized recordings keep their
// shapes, Chromium's H.264 is copied, an Ogg named .webm converts, a recording without a stored
// length reports its progress, subtitles and chapters are kept.
//
// The real FFmpeg rows need things from outside: KESTROVA_SAMPLES, a folder holding the samples
// scripts/test-windows makes with Debian's FFmpeg (the Windows FFmpeg reads WebM but cannot write
// it); a build configured with KESTROVA_FFMPEG_EXE, which places ffmpeg.exe beside kestrova.exe;
// KESTROVA_FFPROBE, the Windows ffprobe.exe that reads the outputs; and the browser recordings
// (shared/recordings beside the project). When KESTROVA_OUTPUT names a folder, the real
// conversion writes its MP4 there for a look from outside.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QImage>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

#include <windows.h>
#include <tlhelp32.h>

#include "engine/conversion.h"
#include "engine/verdict.h"
#include "engine/tool/optionwords.h"
#include "engine/tool/toolpath.h"
#include "platform/apperror.h"
#include "platform/childprocess.h"
#include "platform/fileaccess.h"
#include "platform/fileerror_win.h"
#include "platform/longpath_win.h"
#include "platform/namedlock.h"
#include "platform/paths.h"
#include "testsupport.h"
#include "ui/main/appconstants.h"
#include "ui/main/imagelist.h"
#include "ui/main/mainform.h"
#include "ui/progress/outputnames.h"
#include "ui/progress/progressform.h"

namespace {
const wchar_t StoreKey[] = L"Software\\Dunmarrow\\Kestrova";
const wchar_t CountName[] = L"UseCount";

LPCWSTR wide(const QString &Text)
{
    return reinterpret_cast<LPCWSTR>(Text.utf16());
}

// The stored count as the registry holds it: its type and its data (a number for REG_DWORD,
// the text for REG_SZ), or type 0 when there is none.
struct TStored {
    DWORD Type = 0;
    QString Data;
};

TStored ReadStored()
{
    TStored Stored;
    BYTE Buffer[512] = {};
    DWORD Size = sizeof Buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, StoreKey, CountName, RRF_RT_ANY | RRF_NOEXPAND, &Stored.Type, Buffer, &Size)
        != ERROR_SUCCESS)
        return {};
    if (Stored.Type == REG_DWORD)
        Stored.Data = QString::number(*reinterpret_cast<const quint32 *>(Buffer));
    else if (Stored.Type == REG_SZ)
        Stored.Data = QString::fromWCharArray(reinterpret_cast<const wchar_t *>(Buffer));
    return Stored;
}

void WriteStored(DWORD Type, const QString &Data)
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, StoreKey, CountName);
    if (Type == REG_DWORD) {
        const DWORD Number = Data.toUInt();
        RegSetKeyValueW(HKEY_CURRENT_USER, StoreKey, CountName, REG_DWORD, &Number, sizeof Number);
    } else if (Type == REG_QWORD) {
        const quint64 Number = Data.toULongLong();
        RegSetKeyValueW(HKEY_CURRENT_USER, StoreKey, CountName, REG_QWORD, &Number, sizeof Number);
    } else if (Type == REG_SZ || Type == REG_MULTI_SZ) {
        // A list is its texts one after the other, each ending in NUL, and one NUL more.
        QString Text = Data;
        if (Type == REG_MULTI_SZ)
            Text.replace(u'|', QChar(0)).append(QChar(0));
        RegSetKeyValueW(HKEY_CURRENT_USER, StoreKey, CountName, Type, Text.utf16(),
                        DWORD((Text.size() + 1) * sizeof(wchar_t)));
    }
}

QString ReadText(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}

// The folder of the built program, with its trailing separator, as the program sets AppPath.
QString ProgramFolder()
{
    return WithTrailingSeparator(QDir::toNativeSeparators(QFileInfo(QStringLiteral(KESTROVA_PROGRAM_PATH)).path()));
}

bool HaveWindowsFfmpeg()
{
    return QFileInfo(ProgramFolder() + QStringLiteral("ffmpeg.exe")).isFile();
}

// True when the process has threads and every one of them is suspended: it has run nothing yet.
bool AllThreadsSuspended(qint64 ProcessId)
{
    const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (Snapshot == INVALID_HANDLE_VALUE)
        return false;
    int Threads = 0;
    bool Suspended = true;
    THREADENTRY32 Entry{};
    Entry.dwSize = sizeof Entry;
    for (BOOL More = Thread32First(Snapshot, &Entry); More; More = Thread32Next(Snapshot, &Entry)) {
        if (Entry.th32OwnerProcessID != DWORD(ProcessId))
            continue;
        ++Threads;
        const HANDLE Thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, Entry.th32ThreadID);
        // The count before this call: above zero when the thread was suspended already.
        const DWORD Before = Thread ? SuspendThread(Thread) : DWORD(-1);
        if (Before != DWORD(-1))
            ResumeThread(Thread);
        Suspended = Suspended && Before != DWORD(-1) && Before > 0;
        if (Thread)
            CloseHandle(Thread);
    }
    CloseHandle(Snapshot);
    return Threads > 0 && Suspended;
}

QString Sample(const QString &Name)
{
    const QString Folder = qEnvironmentVariable("KESTROVA_SAMPLES");
    return Folder.isEmpty() ? QString() : QDir(Folder).filePath(Name);
}

// The Windows ffprobe.exe that reads what the Windows ffmpeg.exe wrote, or empty.
QString Ffprobe()
{
    const QString Path = qEnvironmentVariable("KESTROVA_FFPROBE");
    return QFileInfo(Path).isFile() ? Path : QString();
}

QByteArray RunFor(const QString &Program, const QStringList &Arguments)
{
    QProcess Process;
    Process.start(Program, Arguments);
    if (!Process.waitForFinished(120000) || Process.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(Program), Process.readAllStandardError().constData());
        return {};
    }
    return Process.readAllStandardOutput();
}

// ffprobe's answer for one stream (or the file, for "format"/"chapter" entries), one value a line.
QStringList Probe(const QString &Path, const QString &Stream, const QString &Entries)
{
    QStringList Arguments{QStringLiteral("-v"), QStringLiteral("error")};
    if (!Stream.isEmpty())
        Arguments << QStringLiteral("-select_streams") << Stream;
    Arguments << QStringLiteral("-show_entries") << Entries << QStringLiteral("-of")
              << QStringLiteral("default=nw=1:nk=1") << QStringLiteral("file:") + Path;
    return QString::fromUtf8(RunFor(Ffprobe(), Arguments)).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// What the Windows ffmpeg.exe logs while it decodes Path's first video stream through Filter
// (from Seconds, Count pictures) into nothing: it writes no picture formats, its filters report.
QString FilterLog(const QString &Path, double Seconds, int Count, const QString &Filter)
{
    QProcess Process;
    Process.start(ProgramFolder() + QStringLiteral("ffmpeg.exe"),
                  {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-nostats"), QStringLiteral("-ss"),
                   QString::number(Seconds), QStringLiteral("-i"), QStringLiteral("file:") + Path,
                   QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-frames:v"), QString::number(Count),
                   QStringLiteral("-vf"), Filter, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!Process.waitForFinished(120000) || Process.exitCode() != 0)
        return {};
    return QString::fromUtf8(Process.readAllStandardError());
}

// The checksum of each of the first Count decoded pictures (showinfo's, of every plane): equal
// for a copied stream, never for one encoded again.
QStringList PictureSums(const QString &Path, int Count)
{
    QStringList Sums;
    const QRegularExpression Sum(QStringLiteral(" checksum:([0-9A-Fa-f]+)"));
    for (auto Matches = Sum.globalMatch(FilterLog(Path, 0, Count, QStringLiteral("showinfo"))); Matches.hasNext();)
        Sums << Matches.next().captured(1);
    return Sums.mid(0, Count); // the filter may see a picture more than the output takes
}

// For each of Count pictures from Seconds: the first and the last column (or row) holding a pixel
// brighter than Limit, within the part Crop leaves of the picture (FFmpeg's cropdetect, reset
// for every picture). Sorted, so the middle one is the median.
QList<QPair<int, int>> BrightBounds(const QString &Path, double Seconds, int Count, const QString &Crop, int Limit,
                                    bool Rows)
{
    // Grey, so that a line of two pixels can be cut out (4:2:0 pictures have no odd lines).
    const QString Filter = QStringLiteral("format=gray,") + (Crop.isEmpty() ? QString() : QStringLiteral("crop=%1,").arg(Crop))
                           + QStringLiteral("cropdetect=limit=%1:round=1:reset=1:skip=0").arg(Limit);
    const QRegularExpression Bounds(QStringLiteral("x1:(-?\\d+) x2:(-?\\d+) y1:(-?\\d+) y2:(-?\\d+)"));
    QList<QPair<int, int>> Found;
    for (auto Matches = Bounds.globalMatch(FilterLog(Path, Seconds, Count, Filter)); Matches.hasNext();) {
        const QRegularExpressionMatch Match = Matches.next();
        Found << (Rows ? qMakePair(Match.captured(3).toInt(), Match.captured(4).toInt())
                           : qMakePair(Match.captured(1).toInt(), Match.captured(2).toInt()));
    }
    Found = Found.mid(0, Count); // the filter may see a picture more than the output takes
    std::sort(Found.begin(), Found.end(), [](const auto &A, const auto &B) { return A.second - A.first < B.second - B.first; });
    return Found;
}

// Converts Source through the window with the real ffmpeg.exe into Folder; true when the batch
// ends with the closing note of a success.
bool ConvertThroughTheWindow(const QString &Source, const QString &Folder)
{
    RecordedMessages().clear();
    TMainForm Form;
    Form.AppPath = ProgramFolder();
    Form.show();
    if (!QTest::qWaitForWindowExposed(&Form))
        return false;
    Form.AddFile(QDir::toNativeSeparators(Source));
    QTest::mouseClick(Form.rbOtherFolder, Qt::LeftButton);
    Form.edOutputFolder->setText(QDir::toNativeSeparators(Folder));
    QTest::mouseClick(Form.btnConvert, Qt::LeftButton);
    const bool Finished = RecordedMessages().size() == 1
                          && RecordedMessages().front().Text == QStringLiteral("The conversion is finished.");
    if (!Finished && !RecordedMessages().isEmpty())
        qWarning("%s", qPrintable(RecordedMessages().front().Text));
    return Finished && Form.FileCount() == 0;
}

// What a run reports to the progress callback: the largest length and the last position.
qint64 ReportedLength = 0;
qint64 LastPosition = 0;
void RecordProgress(qint64 Position, qint64 Size, bool &Cancel)
{
    Cancel = false;
    ReportedLength = std::max(ReportedLength, Size);
    LastPosition = Position;
}

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void registryStore_data();
    void registryStore();
    void namedLockIsAMutex();
    void twoCopiesBothRunAndHoldTheMutex();

    void lastPathDelimiter_data();
    void lastPathDelimiter();
    void outputPaths_data();
    void outputPaths();
    void driveRelativeFileInTheList();
    void duplicatesIgnoreLetterCase();

    void fileSizeErrors_data();
    void fileSizeErrors();
    void errorCodesMapToTheTexts_data();
    void errorCodesMapToTheTexts();
    void extendedLengthPaths_data();
    void extendedLengthPaths();
    void filesPastTheOldPathLimit();

    void converterBesideTheProgram();
    void toolRunsHiddenAtBelowNormalPriority();
    void toolJoinsItsJobBeforeItRuns();
    void toolDiesWithTheProgram();
    void barsMoveThroughTheWindow();
    void realConversionThroughTheWindow();
    void realFailureReasonIsOneLine();
    void resizedRecordingKeepsItsShapes();
    void chromiumH264IsCopied();
    void otherContainersNamedWebm_data();
    void otherContainersNamedWebm();
    void recordingWithoutLengthReportsProgress();
    void subtitlesAndChaptersKept();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWindows::initTestCase()
{
    IsolateSettings(); // HKEY_CURRENT_USER is a key of the test's own from here on
    InstallRecorders();
}

void TestWindows::init()
{
    RecordedMessages().clear();
    RecordedShellCalls().clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestWindows::registryStore_data()
{
    QTest::addColumn<int>("storedType"); // 0: no value
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint32>("useCount");
    QTest::addColumn<int>("writtenType");
    QTest::addColumn<QString>("written");

    QTest::newRow("no value: first run, written as REG_DWORD") << 0 << "" << 1 << int(REG_DWORD) << "1";
    QTest::newRow("REG_DWORD counts on as REG_DWORD") << int(REG_DWORD) << "7" << 8 << int(REG_DWORD) << "8";
    QTest::newRow("REG_SZ read as integer text, written back as text")
        << int(REG_SZ) << "41" << 42 << int(REG_SZ) << "42";
    QTest::newRow("REG_SZ hexadecimal with $") << int(REG_SZ) << "$10" << 17 << int(REG_SZ) << "17";
    QTest::newRow("REG_SZ that is no number: first run, still text")
        << int(REG_SZ) << "many" << 1 << int(REG_SZ) << "1";
    QTest::newRow("REG_DWORD 0xFFFFFFFF is -1 and wraps to zero")
        << int(REG_DWORD) << "4294967295" << 0 << int(REG_DWORD) << "0";
    QTest::newRow("REG_DWORD largest count wraps to the smallest")
        << int(REG_DWORD) << "2147483647" << qint32(INT_MIN) << int(REG_DWORD) << "2147483648";
    // Types the program never writes: a number stays a number, anything else counts as no value.
    QTest::newRow("REG_QWORD is a number") << int(REG_QWORD) << "9" << 10 << int(REG_DWORD) << "10";
    QTest::newRow("REG_MULTI_SZ counts as a first run") << int(REG_MULTI_SZ) << "3|4" << 1 << int(REG_DWORD) << "1";
}

void TestWindows::registryStore()
{
    QFETCH(int, storedType);
    QFETCH(QString, stored);
    QFETCH(qint32, useCount);
    QFETCH(int, writtenType);
    QFETCH(QString, written);

    WriteStored(DWORD(storedType), stored);
    {
        TMainForm Form;
        QCOMPARE(Form.UseCount, useCount);
    }
    const TStored After = ReadStored();
    QCOMPARE(int(After.Type), writtenType);
    QCOMPARE(After.Data, written);
    QVERIFY(RecordedMessages().isEmpty());
    QCOMPARE(RecordedShellCalls().size(), useCount == 1 ? 1 : 0); // the site opens after a first run
}

void TestWindows::namedLockIsAMutex()
{
    const QString Name = QStringLiteral("KestrovaTestLock%1").arg(QCoreApplication::applicationPid());
    QVERIFY(!OpenMutexW(SYNCHRONIZE, FALSE, wide(Name)));
    AcquireNamedLock(Name);
    const HANDLE Mutex = OpenMutexW(SYNCHRONIZE, FALSE, wide(Name));
    QVERIFY(Mutex);
    CloseHandle(Mutex);
    AcquireNamedLock(Name); // taken again in the same process: no error, no wait
}

void TestWindows::twoCopiesBothRunAndHoldTheMutex()
{
    // Two copies of the program's window, each in its own process; both come up. They are
    // killed at the end, so neither writes its count into the user's registry.
    QProcess Copies[2];
    const auto Stop = qScopeGuard([&] {
        for (QProcess &Copy : Copies) {
            Copy.kill();
            Copy.waitForFinished();
        }
    });
    for (QProcess &Copy : Copies) {
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Copy.setProcessEnvironment(Environment);
        Copy.start(QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("run")});
        QVERIFY(Copy.waitForStarted());
    }
    for (QProcess &Copy : Copies) {
        QString Said;
        QDeadlineTimer Deadline(30000);
        while (!Said.contains(u'\n') && Copy.waitForReadyRead(int(Deadline.remainingTime())))
            Said += QString::fromUtf8(Copy.readAll());
        QVERIFY2(Said.startsWith(u"running "), qPrintable(Said));
    }
    const HANDLE Mutex = OpenMutexW(SYNCHRONIZE, FALSE, wide(MutexName));
    QVERIFY(Mutex);
    CloseHandle(Mutex);
}

void TestWindows::lastPathDelimiter_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("index");

    QTest::newRow("backslash") << "C:\\videos\\clip.webm" << 9;
    QTest::newRow("slash") << "C:/videos/clip.webm" << 9;
    QTest::newRow("both, slash last") << "C:\\videos/clip.webm" << 9;
    QTest::newRow("drive-relative: the colon") << "C:clip.webm" << 1;
    QTest::newRow("drive root") << "C:\\clip.webm" << 2;
    QTest::newRow("network share") << "\\\\server\\share\\clip.webm" << 14;
    QTest::newRow("name alone") << "clip.webm" << -1;
}

void TestWindows::lastPathDelimiter()
{
    QFETCH(QString, path);
    QFETCH(int, index);
    QCOMPARE(LastPathDelimiter(path), qsizetype(index));
}

void TestWindows::outputPaths_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sameFolder");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("destination");

    QTest::newRow("beside, drive-relative") << "C:clip.webm" << "clip.webm" << true << "" << "C:clip.mp4";
    QTest::newRow("beside, dot in a folder name") << "C:\\v.1\\clip" << "clip" << true << "" << "C:\\v.1\\clip.mp4";
    QTest::newRow("into a drive root") << "D:\\v\\clip.webm" << "clip.webm" << false << "C:\\" << "C:\\clip.mp4";
    QTest::newRow("into a drive's current folder") << "D:\\v\\clip.webm" << "clip.webm" << false << "C:"
                                                   << "C:clip.mp4";
    QTest::newRow("folder without separator gets a backslash")
        << "D:\\v\\clip.webm" << "clip.webm" << false << "C:\\out" << "C:\\out\\clip.mp4";
    QTest::newRow("folder ending in a slash keeps it") << "D:\\v\\clip.webm" << "clip.webm" << false << "C:/out/"
                                                       << "C:/out/clip.mp4";
}

void TestWindows::outputPaths()
{
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(bool, sameFolder);
    QFETCH(QString, folder);
    QFETCH(QString, destination);
    QCOMPARE(DestinationPath(source, name, sameFolder, folder), destination);
}

void TestWindows::driveRelativeFileInTheList()
{
    // "C:clip.webm" is clip.webm in the current folder of drive C:.
    QVERIFY(m_dir->path().startsWith(u"C:", Qt::CaseInsensitive));
    QFile File(m_dir->filePath(QStringLiteral("clip.webm")));
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write("1234567");
    File.close();
    const QString Previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const auto Restore = qScopeGuard([&] { QDir::setCurrent(Previous); });

    TMainForm Form;
    Form.AddFile(QStringLiteral("C:clip.webm"));
    QCOMPARE(Form.FileCount(), 1);
    QCOMPARE(Form.ItemName(0), QStringLiteral("clip.webm"));
    QCOMPARE(Form.GetItemPath(0), QStringLiteral("C:clip.webm"));
    QCOMPARE(Form.ItemSize(0), qint64(7));
    QVERIFY(RecordedMessages().isEmpty());
}

void TestWindows::duplicatesIgnoreLetterCase()
{
    for (const QString &Name : {QStringLiteral("clip.webm"), QStringLiteral("ärger.webm")}) {
        QFile File(m_dir->filePath(Name));
        QVERIFY(File.open(QIODevice::WriteOnly));
    }
    const QString Folder = QDir::toNativeSeparators(m_dir->path()) + u'\\';
    TMainForm Form;
    Form.AddFiles({Folder + QStringLiteral("clip.webm"), Folder + QStringLiteral("Clip.WEBM"),
                   Folder + QStringLiteral("ärger.webm"), Folder + QStringLiteral("ÄRGER.WEBM")});
    QCOMPARE(Form.FileCount(), 2);
    QCOMPARE(Form.GetItemPath(0), Folder + QStringLiteral("clip.webm"));
    QCOMPARE(Form.GetItemPath(1), Folder + QStringLiteral("ärger.webm"));
    QVERIFY(RecordedMessages().isEmpty());
}

void TestWindows::fileSizeErrors_data()
{
    QTest::addColumn<QString>("recipe");
    QTest::addColumn<int>("code");

    QTest::newRow("missing file") << "missing" << 2;
    QTest::newRow("missing folder on the way") << "no folder" << 3;
    QTest::newRow("a file used as a folder") << "through a file" << 3;
    QTest::newRow("characters Windows refuses in names") << "bad name" << 3;
    QTest::newRow("name longer than the system allows") << "too long" << 3;
    QTest::newRow("folder") << "folder" << 5;
    QTest::newRow("file another program holds without sharing") << "locked" << 5;
    QTest::newRow("device") << "device" << 5;
}

void TestWindows::fileSizeErrors()
{
    QFETCH(QString, recipe);
    QFETCH(int, code);

    const QString Plain = m_dir->filePath(QStringLiteral("plain.webm"));
    {
        QFile File(Plain);
        QVERIFY(File.open(QIODevice::WriteOnly));
    }
    QString Path;
    HANDLE Holder = INVALID_HANDLE_VALUE;
    const auto Release = qScopeGuard([&] {
        if (Holder != INVALID_HANDLE_VALUE)
            CloseHandle(Holder);
    });
    if (recipe == u"missing") {
        Path = m_dir->filePath(QStringLiteral("missing.webm"));
    } else if (recipe == u"no folder") {
        Path = m_dir->filePath(QStringLiteral("nowhere/clip.webm"));
    } else if (recipe == u"through a file") {
        Path = Plain + QStringLiteral("\\inner.webm");
    } else if (recipe == u"bad name") {
        Path = m_dir->filePath(QStringLiteral("what?.webm"));
    } else if (recipe == u"too long") {
        if (RunningUnderWine())
            QSKIP("Wine reports a name too long as not found; Windows as an invalid name");
        Path = m_dir->filePath(QString(300, u'n') + QStringLiteral(".webm"));
    } else if (recipe == u"folder") {
        Path = m_dir->path();
    } else if (recipe == u"locked") {
        Path = Plain;
        Holder = CreateFileW(wide(Path), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(Holder != INVALID_HANDLE_VALUE);
    } else if (recipe == u"device") {
        Path = QStringLiteral("NUL");
    }

    try {
        ReadFileSize(Path);
        QFAIL("no error");
    } catch (const EInOutError &Error) {
        QCOMPARE(Error.code(), code);
        QCOMPARE(Error.message(), InOutErrorText(code, Path));
    }
}

void TestWindows::extendedLengthPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("opened");

    // Six folders of 50 characters: past MAX_PATH whatever comes before them.
    const QString Deep = QStringList(6, QString(50, u'd')).join(u'/') + QStringLiteral("/clip.webm");
    const QString DeepNative = QDir::toNativeSeparators(Deep);
    QTest::newRow("short path: as it is") << "C:/videos/clip.webm" << "C:/videos/clip.webm";
    QTest::newRow("long path on a drive") << "C:/" + Deep << R"(\\?\C:\)" + DeepNative;
    QTest::newRow("long path with backslashes") << R"(C:\)" + DeepNative << R"(\\?\C:\)" + DeepNative;
    QTest::newRow("long path with . and ..: cleaned first")
        << "C:/a/./b/../" + Deep << R"(\\?\C:\a\)" + DeepNative;
    QTest::newRow("long path on a share") << "//server/share/" + Deep << R"(\\?\UNC\server\share\)" + DeepNative;
    QTest::newRow("long path already extended") << R"(\\?\C:\)" + DeepNative << R"(\\?\C:\)" + DeepNative;
}

void TestWindows::extendedLengthPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, opened);
    QCOMPARE(ExtendedLengthPath(path), opened);
}

// A file deeper than MAX_PATH is measured, read and seen as a taken name. (Wine lets any length
// through; on Windows this needs the extended form unless long paths are switched on.)
void TestWindows::filesPastTheOldPathLimit()
{
    QString Folder = m_dir->path();
    while (Folder.size() < MAX_PATH + 40)
        Folder += u'/' + QString(40, u'f');
    QVERIFY(QDir().mkpath(Folder));
    const QString Path = Folder + QStringLiteral("/clip.webm");
    {
        QFile File(Path);
        QVERIFY(File.open(QIODevice::WriteOnly));
        QCOMPARE(File.write(QByteArray(1000, 'x')), qint64(1000));
    }
    for (const QString &Written : {Path, QDir::toNativeSeparators(Path)}) {
        QCOMPARE(ReadFileSize(Written), qint64(1000));
        QVERIFY(IsNameTaken(Written));
        const TReadOnlyFile Opened(Written);
        char Head[4] = {};
        QCOMPARE(Opened.readAt(996, Head, 4), qint64(4));
        QCOMPARE(QByteArray(Head, 4), QByteArray("xxxx"));
    }
    QVERIFY(!IsNameTaken(Folder + QStringLiteral("/other.webm")));
}

void TestWindows::errorCodesMapToTheTexts_data()
{
    QTest::addColumn<int>("error"); // GetLastError's code
    QTest::addColumn<QString>("text");

    const QString InvalidName = QStringLiteral("Invalid file name - X:\\clip.webm");
    QTest::newRow("ERROR_FILE_NOT_FOUND") << 2 << "The specified file was not found";
    QTest::newRow("ERROR_PATH_NOT_FOUND") << 3 << InvalidName;
    QTest::newRow("ERROR_INVALID_NAME") << 123 << InvalidName;
    QTest::newRow("ERROR_BAD_PATHNAME") << 161 << InvalidName;
    QTest::newRow("ERROR_FILENAME_EXCED_RANGE") << 206 << InvalidName;
    QTest::newRow("ERROR_TOO_MANY_OPEN_FILES") << 4 << "Too many open files";
    QTest::newRow("ERROR_ACCESS_DENIED") << 5 << "File access denied";
    QTest::newRow("ERROR_SHARING_VIOLATION") << 32 << "File access denied";
    QTest::newRow("ERROR_LOCK_VIOLATION") << 33 << "File access denied";
    QTest::newRow("ERROR_DISK_FULL keeps its number") << 112 << "I/O error 112";
    QTest::newRow("ERROR_IO_DEVICE keeps its number") << 1117 << "I/O error 1117";
}

void TestWindows::errorCodesMapToTheTexts()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(FileErrorOfWindowsCode(ulong(error), QStringLiteral("X:\\clip.webm")).message(), text);
}

void TestWindows::converterBesideTheProgram()
{
    // The program's own folder comes with a backslash.
    {
        TMainForm Form;
        QCOMPARE(Form.AppPath, QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + u'\\');
    }

    const QString Folder = QDir::toNativeSeparators(m_dir->path()) + u'\\';
    const QByteArray SavedPath = qgetenv("PATH");
    const auto RestorePath = qScopeGuard([&] { qputenv("PATH", SavedPath); });
    qputenv("PATH", QFile::encodeName(m_dir->filePath(QStringLiteral("empty"))));

    // "ffmpeg" without its extension is no program here.
    QVERIFY(QFile::copy(QStringLiteral(FAKE_CONVERTER_PATH), m_dir->filePath(QStringLiteral("ffmpeg"))));
    QCOMPARE(FindConverterTool(Folder), QString());
    QVERIFY(QFile::copy(QStringLiteral(FAKE_CONVERTER_PATH), m_dir->filePath(QStringLiteral("ffmpeg.exe"))));
    QCOMPARE(QDir::toNativeSeparators(FindConverterTool(Folder)).toLower(),
             (Folder + QStringLiteral("ffmpeg.exe")).toLower());

    if (!HaveWindowsFfmpeg())
        QSKIP("the build has no ffmpeg.exe beside kestrova.exe (KESTROVA_FFMPEG_EXE)");
    QCOMPARE(QFileInfo(FindConverterTool(ProgramFolder())), QFileInfo(ProgramFolder() + QStringLiteral("ffmpeg.exe")));
}

void TestWindows::toolRunsHiddenAtBelowNormalPriority()
{
    const QString Report = m_dir->filePath(QStringLiteral("report.txt"));
    const QString Source = m_dir->filePath(QStringLiteral("clip.webm"));
    WriteFakeScript(Source, {"report " + Report, "output", "exit 0"});
    QString Output;
    QString Reason;
    QVERIFY2(ExecuteConverter(QStringLiteral(FAKE_CONVERTER_PATH), Source, m_dir->filePath(QStringLiteral("clip.mp4")),
                              QString(), Output, nullptr, Reason),
             qPrintable(Reason));
    QCOMPARE(ReadText(Report),
             QStringLiteral("priority=%1\nconsole=0\n").arg(BELOW_NORMAL_PRIORITY_CLASS));
}

void TestWindows::toolJoinsItsJobBeforeItRuns()
{
    // The tool is created suspended; before start() returns it is in the job at below-normal
    // priority and running, and what it reports from its first lines says the same.
    const QString Report = m_dir->filePath(QStringLiteral("report.txt"));
    const QString Script = m_dir->filePath(QStringLiteral("clip.webm"));
    WriteFakeScript(Script, {"report " + Report, "hang"});
    QProcess Tool;
    PrepareChildProcess(Tool);
    int SuspendedWhenCreated = -1;
    QObject::connect(&Tool, &QProcess::stateChanged, &Tool, [&](QProcess::ProcessState State) {
        if (State == QProcess::Running) // emitted once the process exists, before "started"
            SuspendedWhenCreated = AllThreadsSuspended(Tool.processId()) ? 1 : 0;
    });
    const auto Stop = qScopeGuard([&] {
        Tool.kill();
        Tool.waitForFinished();
    });
    Tool.start(QStringLiteral(FAKE_CONVERTER_PATH), {QStringLiteral("-i"), QStringLiteral("file:") + Script});
    QVERIFY(Tool.waitForStarted());
    QCOMPARE(SuspendedWhenCreated, 1);

    // Wine asks for the full query right where Windows takes the limited one.
    const HANDLE Handle = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, DWORD(Tool.processId()));
    QVERIFY(Handle);
    const auto Close = qScopeGuard([&] { CloseHandle(Handle); });
    BOOL InJob = FALSE;
    QVERIFY(IsProcessInJob(Handle, nullptr, &InJob));
    QVERIFY(InJob);
    QCOMPARE(GetPriorityClass(Handle), DWORD(BELOW_NORMAL_PRIORITY_CLASS));
    QVERIFY(!AllThreadsSuspended(Tool.processId()));
    QTRY_COMPARE_WITH_TIMEOUT(ReadText(Report), QStringLiteral("priority=%1\nconsole=0\n").arg(BELOW_NORMAL_PRIORITY_CLASS),
                              30000);
    QCOMPARE(Tool.state(), QProcess::Running);
}

void TestWindows::toolDiesWithTheProgram()
{
    // The program is killed in the middle of a real conversion (of an hour of video); the job it
    // put the tool in ends the tool with it.
    const QString Long = Sample(QStringLiteral("hour.webm"));
    if (!HaveWindowsFfmpeg() || Long.isEmpty())
        QSKIP("needs ffmpeg.exe beside kestrova.exe and KESTROVA_SAMPLES");
    const QString Source = m_dir->filePath(QStringLiteral("hour.webm"));
    QVERIFY(QFile::copy(Long, Source));

    QProcess Driver;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Driver.setProcessEnvironment(Environment);
    Driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Driver.start(QStringLiteral(KESTROVA_DRIVER_PATH), {QStringLiteral("convert"), ProgramFolder(), Source});
    QVERIFY(Driver.waitForStarted());
    const auto Stop = qScopeGuard([&] {
        Driver.kill();
        Driver.waitForFinished();
    });

    qint64 Tool = 0;
    // The tool is asked for its release first, by short runs of its own: the one looked for is the
    // one that has begun writing the output.
    QTRY_VERIFY_WITH_TIMEOUT(PartWritten(m_dir->path()), 30000);
    QTRY_VERIFY((Tool = ChildNamed(Driver.processId(), "ffmpeg")) != 0);
    const HANDLE Killer = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(Driver.processId()));
    QVERIFY(Killer);
    QVERIFY(TerminateProcess(Killer, 1));
    CloseHandle(Killer);
    QVERIFY(Driver.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!IsRunning(Tool), 30000);
    // Ended, not finished: no MP4 took the name (its unfinished part stays in the program's
    // hidden folder, the program being killed).
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("hour.mp4"))));
}

void TestWindows::barsMoveThroughTheWindow()
{
    // The tool reports half of its length and then waits: both bars are seen part-way, whatever
    // the machine's speed, and Cancel ends the wait.
    const QString Source = m_dir->filePath(QStringLiteral("half way.webm"));
    WriteFakeScript(Source, {"err   Duration: 00:00:10.00, start: 0.000000, bitrate: 100 kb/s\\n",
                             "err frame=50 fps=25 q=-1.0 size=0kB time=00:00:05.00 bitrate=N/A speed=1x\\r",
                             "output", "hang"});
    QTemporaryDir Tool;
    QVERIFY(Tool.isValid());
    TMainForm Form;
    Form.AppPath = InstallFakeConverter(Tool);
    Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Form));
    Form.AddFile(QDir::toNativeSeparators(Source));

    // Part-way: past the start, short of the end; seen so, the watcher presses Cancel.
    bool CurrentMidway = false;
    bool OverallMidway = false;
    bool Cancelled = false;
    TWatcher Watcher([&] {
        if (!ProgressForm || !ProgressForm->isVisible() || Cancelled)
            return;
        const auto Midway = [](const QProgressBar *Bar) {
            return Bar->maximum() > 0 && Bar->value() > Bar->minimum() && Bar->value() < Bar->maximum();
        };
        CurrentMidway = Midway(ProgressForm->pbCurFile);
        OverallMidway = Midway(ProgressForm->pbOverall);
        if (CurrentMidway && OverallMidway) {
            Cancelled = true;
            ProgressForm->btnCancel->click();
        }
    });
    QTest::mouseClick(Form.btnConvert, Qt::LeftButton);
    QVERIFY(CurrentMidway);
    QVERIFY(OverallMidway);
    QCOMPARE(Form.FileCount(), 1); // cancelled: the file stays in the list
}

void TestWindows::realConversionThroughTheWindow()
{
    // What the run ends with, not what is seen on the way: the bars' way is the test above's.
    const QString Clip = Sample(QStringLiteral("window.webm"));
    if (!HaveWindowsFfmpeg() || Clip.isEmpty())
        QSKIP("needs ffmpeg.exe beside kestrova.exe and KESTROVA_SAMPLES");
    const QString Source = m_dir->filePath(QStringLiteral("my clip.webm"));
    QVERIFY(QFile::copy(Clip, Source));
    QString OutputFolder = qEnvironmentVariable("KESTROVA_OUTPUT");
    if (OutputFolder.isEmpty())
        OutputFolder = m_dir->path();
    const QString Destination = QDir(OutputFolder).filePath(QStringLiteral("my clip.mp4"));
    QFile::remove(Destination);

    QVERIFY(ConvertThroughTheWindow(Source, OutputFolder));
    QFile Mp4(Destination);
    QVERIFY(Mp4.open(QIODevice::ReadOnly));
    const QByteArray Head = Mp4.read(64 * 1024); // faststart: the index comes first
    QCOMPARE(Head.mid(4, 4), QByteArray("ftyp"));
    QVERIFY(Head.contains("avc1"));
    QVERIFY(Head.contains("mp4a"));
}

void TestWindows::realFailureReasonIsOneLine()
{
    // FFmpeg's lines end in "\r\n" here: the reason shown is one clean line.
    if (!HaveWindowsFfmpeg())
        QSKIP("the build has no ffmpeg.exe beside kestrova.exe (KESTROVA_FFMPEG_EXE)");
    const QString Source = QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("not a vidéo.webm")));
    {
        QFile File(Source);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write("this is text, not a WebM file\r\n");
    }
    QString Output;
    QString Reason;
    QVERIFY(!ExecuteConverter(ProgramFolder() + QStringLiteral("ffmpeg.exe"), Source,
                              QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("out.mp4"))), ConverterOptions,
                              Output, nullptr, Reason));
    QVERIFY2(Output.contains(QStringLiteral("\r\n")), qPrintable(Output));
    QVERIFY2(!Reason.contains(u'\r') && !Reason.contains(u'\n'), qPrintable(Reason));
    // A file that holds no container is named as no video, whatever words this FFmpeg gives
    // it, and its name comes through whole.
    QCOMPARE(Reason, QStringLiteral("not a vidéo.webm is not a video file"));
    // FFmpeg writes the name as UTF-8 whatever the code page; it is read as it is.
    QVERIFY2(Output.contains(Source), qPrintable(Output));
}

// The real recordings, converted through the window with the shipped ffmpeg.exe, come out as
// on Linux.
void TestWindows::resizedRecordingKeepsItsShapes()
{
    // Firefox's recording changes from 640x360 to 800x600 at 4 s. The 800x600 part is fitted
    // into 640x360 at its own shape: 480x360 between black bars, its square (362 pixels wide at
    // 800x600) square, never squeezed into 640x360.
    if (!HaveWindowsFfmpeg() || Ffprobe().isEmpty() || RecordingsFolder().isEmpty())
        QSKIP("needs ffmpeg.exe beside kestrova.exe, KESTROVA_FFPROBE and the browser recordings");
    QVERIFY(ConvertThroughTheWindow(RecordingsFolder() + QStringLiteral("firefox-vp8-resized.webm"), m_dir->path()));
    const QString Output = m_dir->filePath(QStringLiteral("firefox-vp8-resized.mp4"));
    QCOMPARE(Probe(Output, QStringLiteral("v:0"), QStringLiteral("stream=width,height")),
             (QStringList{QStringLiteral("640"), QStringLiteral("360")}));
    // Each size is measured in ten pictures, and the middle measure counts: the bouncing
    // diamond crosses the square's middle column now and then. Bars are black (16), the
    // square's outline white; the ends of a line (a sixteenth) hold the dashed border.
    struct TPart {
        double From;
        int Left, Width, Square;
    };
    for (const TPart &Part : {TPart{1.0, 0, 640, 218}, TPart{5.0, 80, 480, 217}}) {
        const QList<QPair<int, int>> Content = BrightBounds(Output, Part.From, 10, QString(), 28, false);
        QCOMPARE(Content.size(), 10);
        const int Left = Content[5].first;
        const int Width = Content[5].second - Content[5].first + 1;
        QVERIFY2(qAbs(Left - Part.Left) <= 3 && qAbs(Width - Part.Width) <= 3,
                 qPrintable(QStringLiteral("from %1 s the picture fills %2 columns from %3").arg(Part.From).arg(Width).arg(Left)));
        const int Margin = Width / 16;
        const QList<QPair<int, int>> Across =
            BrightBounds(Output, Part.From, 10, QStringLiteral("%1:2:%2:180").arg(Width - 2 * Margin).arg(Left + Margin), 150, false);
        const QList<QPair<int, int>> Down =
            BrightBounds(Output, Part.From, 10, QStringLiteral("2:%1:%2:%3").arg(360 - 2 * 22).arg(Left + Width / 2).arg(22), 150, true);
        QCOMPARE(Across.size(), 10);
        QCOMPARE(Down.size(), 10);
        const int SquareWidth = Across[5].second - Across[5].first + 1;
        const int SquareHeight = Down[5].second - Down[5].first + 1;
        QVERIFY2(qAbs(SquareWidth - Part.Square) <= 4 && qAbs(SquareHeight - Part.Square) <= 4,
                 qPrintable(QStringLiteral("from %1 s the square is %2x%3").arg(Part.From).arg(SquareWidth).arg(SquareHeight)));
    }
}

void TestWindows::chromiumH264IsCopied()
{
    // Chromium's H.264 (in-stream parameter sets, no frame durations) is copied: its pictures
    // are the source's own, so their checksums match.
    if (!HaveWindowsFfmpeg() || Ffprobe().isEmpty() || RecordingsFolder().isEmpty())
        QSKIP("needs ffmpeg.exe beside kestrova.exe, KESTROVA_FFPROBE and the browser recordings");
    const QString Source = RecordingsFolder() + QStringLiteral("chromium-h264-resized.webm");
    QVERIFY(ConvertThroughTheWindow(Source, m_dir->path()));
    const QString Output = m_dir->filePath(QStringLiteral("chromium-h264-resized.mp4"));
    const QStringList SourceSums = PictureSums(Source, 30);
    QCOMPARE(SourceSums.size(), 30);
    QCOMPARE(PictureSums(Output, 30), SourceSums);
    QCOMPARE(Probe(Output, QStringLiteral("v:0"), QStringLiteral("stream=profile")),
             QStringList{QStringLiteral("Constrained")} + QStringList{QStringLiteral("Baseline")});
    QCOMPARE(Probe(Output, QStringLiteral("v:0"), QStringLiteral("stream=nb_frames")), QStringList{QStringLiteral("195")});
}

void TestWindows::otherContainersNamedWebm_data()
{
    QTest::addColumn<QString>("sample");
    QTest::newRow("Ogg with Theora and Vorbis") << QStringLiteral("ogg-theora-vorbis.webm");
}

void TestWindows::otherContainersNamedWebm()
{
    QFETCH(QString, sample);
    const QString Made = Sample(sample);
    if (!HaveWindowsFfmpeg() || Ffprobe().isEmpty() || !QFileInfo(Made).isFile())
        QSKIP("needs ffmpeg.exe beside kestrova.exe, KESTROVA_FFPROBE and the sample in KESTROVA_SAMPLES");
    const QString Source = m_dir->filePath(sample);
    QVERIFY(QFile::copy(Made, Source));
    QVERIFY(ConvertThroughTheWindow(Source, m_dir->path()));
    const QString Output = m_dir->filePath(QFileInfo(sample).completeBaseName() + QStringLiteral(".mp4"));
    QCOMPARE(Probe(Output, QString(), QStringLiteral("stream=codec_name")),
             (QStringList{QStringLiteral("h264"), QStringLiteral("aac")}));
    const QStringList Length = Probe(Output, QString(), QStringLiteral("format=duration"));
    QVERIFY2(!Length.isEmpty() && qAbs(Length.first().toDouble() - 3.0) < 0.2, qPrintable(Length.join(u' ')));
}

void TestWindows::recordingWithoutLengthReportsProgress()
{
    // Chromium's VP8 recording stores no length: the program reads it from the file's last
    // clusters, so the run reports progress against it. FFmpeg's last status line, written
    // whatever the machine's speed, reaches its end.
    if (!HaveWindowsFfmpeg() || RecordingsFolder().isEmpty())
        QSKIP("needs ffmpeg.exe beside kestrova.exe and the browser recordings");
    ReportedLength = 0;
    LastPosition = 0;
    QString Reason;
    QVERIFY2(ConvertSource(ProgramFolder() + QStringLiteral("ffmpeg.exe"),
                           RecordingsFolder() + QStringLiteral("chromium-vp8-timeslice.webm"),
                           m_dir->filePath(QStringLiteral("timeslice.mp4")), RecordProgress, Reason),
             qPrintable(Reason));
    QVERIFY2(ReportedLength > 7000 && ReportedLength < 8500, qPrintable(QString::number(ReportedLength)));
    QVERIFY2(LastPosition > ReportedLength * 9 / 10, qPrintable(QStringLiteral("%1 of %2").arg(LastPosition).arg(ReportedLength)));
}

void TestWindows::subtitlesAndChaptersKept()
{
    const QString Made = Sample(QStringLiteral("subtitles-chapters.webm"));
    if (!HaveWindowsFfmpeg() || Ffprobe().isEmpty() || !QFileInfo(Made).isFile())
        QSKIP("needs ffmpeg.exe beside kestrova.exe, KESTROVA_FFPROBE and the sample in KESTROVA_SAMPLES");
    const QString Source = m_dir->filePath(QStringLiteral("talk.webm"));
    QVERIFY(QFile::copy(Made, Source));
    QVERIFY(ConvertThroughTheWindow(Source, m_dir->path()));
    const QString Output = m_dir->filePath(QStringLiteral("talk.mp4"));
    QCOMPARE(Probe(Output, QStringLiteral("v"), QStringLiteral("stream=codec_name")), QStringList{QStringLiteral("h264")});
    QCOMPARE(Probe(Output, QStringLiteral("a"), QStringLiteral("stream=codec_name")), QStringList{QStringLiteral("aac")});
    QCOMPARE(Probe(Output, QStringLiteral("s"), QStringLiteral("stream=codec_name")), QStringList{QStringLiteral("mov_text")});
    QCOMPARE(Probe(Output, QString(), QStringLiteral("chapter_tags=title")),
             (QStringList{QStringLiteral("Opening"), QStringLiteral("Questions")}));
}

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
