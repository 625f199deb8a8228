/*
 * Supplies tests with converters real and fake, sample media, isolated settings, recorded dialogs,
 * simulated clicks, and checks on processes and folders. Samples are made and probed with the
 * ffmpeg and ffprobe on the PATH, while the tool under test may come from a folder named in the
 * environment; that choice is made once per process and kept. IsolateSettings has to run before
 * code that touches settings, and InstallRecorders before code whose messages or shell calls a
 * test inspects, because the hooks append to process-wide lists that keep their entries between
 * tests. A failing tool comes back as false or an empty value, whereas qFatal ends the whole run.
 */
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <sys/stat.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

#include "engine/conversion.h"
#include "engine/tool/toolpath.h"
#include "platform/shell.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"

QString InstallFakeConverter(const QTemporaryDir &Folder)
{
#ifdef Q_OS_WIN
    // A shortcut is no program to Windows: the folder gets a copy named ffmpeg.exe.
    const QString Copy = Folder.filePath(QStringLiteral("ffmpeg.exe"));
    // QFile::copy refuses to overwrite, so a copy left by an earlier call in the same folder has
    // to go first.
    QFile::remove(Copy);
    if (!QFile::copy(QStringLiteral(FAKE_CONVERTER_PATH), Copy))
        qFatal("cannot copy the fake converter to %s", qPrintable(Copy));
#else
    const QString Link = Folder.filePath(QStringLiteral("ffmpeg"));
    QFile::remove(Link);
    QFile::link(QStringLiteral(FAKE_CONVERTER_PATH), Link);
#endif
    // The trailing slash lets callers append a program name directly, as ToolUnderTest does with
    // its own folder.
    return Folder.path() + u'/';
}

bool RunningUnderWine()
{
#ifdef Q_OS_WIN
    // Wine's ntdll exports wine_get_version and the one in Windows does not, so finding the symbol
    // is the whole test; nothing is called.
    const HMODULE Ntdll = GetModuleHandleW(L"ntdll.dll");
    return Ntdll && GetProcAddress(Ntdll, "wine_get_version");
#else
    return false;
#endif
}

bool MakeFifo(const QString &Path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(Path);
    // False tells the caller that no pipe exists at Path, the same answer as a failed mkfifo
    // elsewhere.
    return false;
#else
    // mkfifo also fails when something already exists at Path, so the name has to be unused.
    return ::mkfifo(QFile::encodeName(Path).constData(), 0600) == 0;
#endif
}

void WriteFakeScript(const QString &Path, const QStringList &Commands)
{
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(Path));
    // The marker line comes before the commands, which follow one per line; an existing script is
    // replaced, not extended.
    File.write("#fake\n");
    File.write(Commands.join(u'\n').toUtf8());
    File.write("\n");
}

QString ToolUnderTestFolder()
{
    // Worked out on the first call and kept, so changing the environment variable later in the
    // same process has no effect.
    static const QString Folder = [] {
        const QString Chosen = qEnvironmentVariable("KESTROVA_TEST_FFMPEG_DIR");
        if (!Chosen.isEmpty()) {
            // A folder named but holding no FFmpeg is a mistake in the test run, not a reason to
            // test another FFmpeg instead.
            if (!QFileInfo(QDir(Chosen).filePath(ConverterToolName())).isExecutable())
                qFatal("KESTROVA_TEST_FFMPEG_DIR=%s holds no %s", qPrintable(Chosen),
                       qPrintable(ConverterToolName()));
            return QDir(Chosen).absolutePath() + u'/';
        }
        // With no folder chosen, the PATH decides; an empty result means there is no tool to test.
        const QString System = QStandardPaths::findExecutable(ConverterToolName());
        return System.isEmpty() ? QString() : QFileInfo(System).absolutePath() + u'/';
    }();
    return Folder;
}

QString RecordingsFolder()
{
    static const QString Folder = [] {
        // Order is priority: the first folder that holds a README.md wins, so the environment
        // variable overrides the two fixed places.
        QStringList Candidates{qEnvironmentVariable("KESTROVA_RECORDINGS_DIR"),
                               QStringLiteral(KESTROVA_SOURCE_DIR "/../shared/recordings"),
                               QStringLiteral("/work/shared/recordings")}; // a clone elsewhere on this machine
        for (const QString &Candidate : Candidates) {
            // An unset variable gives an empty string, which QDir takes as the current folder;
            // without the first check a README.md there would count as the recordings.
            if (!Candidate.isEmpty() && QFileInfo(QDir(Candidate).filePath(QStringLiteral("README.md"))).isFile())
                return QDir(Candidate).absolutePath() + u'/';
        }
        return QString();
    }();
    return Folder;
}

QString ToolUnderTest()
{
    const QString Folder = ToolUnderTestFolder();
    return Folder.isEmpty() ? QString() : Folder + ConverterToolName();
}

QString ToolUnderTestVersion()
{
    static const QString Version = [] {
        const QString Tool = ToolUnderTest();
        if (Tool.isEmpty())
            return QStringLiteral("no FFmpeg");
        // "ffmpeg version 9.0.2 Copyright (c) 2000-2026 the FFmpeg developers"
        const QStringList Words = RunAndRead(Tool, {QStringLiteral("-version")}).section(u'\n', 0, 0).split(u' ');
        // For the line above, the words are "ffmpeg", "version", "9.0.2", so the third is the
        // number. If the tool fails, RunAndRead returns an empty string, which splits into one
        // empty word, and the size check prevents reading past it.
        const QString Number = Words.size() > 2 && Words[1] == u"version" ? Words[2] : QStringLiteral("of unknown version");
        return QStringLiteral("FFmpeg %1 (%2)").arg(Number, Tool);
    }();
    return Version;
}

bool HaveRealFfmpeg()
{
    // Asks about the ffmpeg on the PATH, which MakeWebmSample starts, and not about the one
    // ToolUnderTest returns; the two can differ.
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

bool MakeWebmSample(const QString &Path, double Seconds, const QStringList &Extra)
{
    QStringList Args{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=320x240:rate=10:duration=%1").arg(Seconds),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(Seconds)};
    // Extra replaces the default codec options as a whole, so a caller that passes anything must
    // name its own codecs. Standing after both inputs, the options apply to the output.
    if (Extra.isEmpty())
        Args << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-deadline")
             << QStringLiteral("realtime") << QStringLiteral("-cpu-used") << QStringLiteral("8")
             << QStringLiteral("-c:a") << QStringLiteral("libopus");
    else
        Args << Extra;
    // The file: prefix keeps ffmpeg from reading a colon in the path as the end of a protocol
    // name.
    Args << QStringLiteral("file:") + Path;
    QProcess Process;
    Process.start(QStringLiteral("ffmpeg"), Args);
    if (!Process.waitForFinished(120000) || Process.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", Process.readAllStandardError().constData());
        return false;
    }
    return QFile::exists(Path);
}

bool MakeLongWebmSample(const QString &Path, int Minutes)
{
    // Only ten seconds are encoded; the long sample repeats them by stream copy, which is far
    // quicker than encoding its full length. -stream_loop counts the repeats after the first pass:
    // for 2 minutes, 2 * 6 - 1 = 11 repeats plus the first make 12 pieces, or 120 seconds.
    const QString Piece = Path + QStringLiteral(".piece.webm");
    const bool Made = MakeWebmSample(Piece, 10,
                                     {"-r", "25", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                      "-b:v", "50k", "-c:a", "libopus", "-b:a", "16k"})
                      && RunTool(QStringLiteral("ffmpeg"),
                                 {"-nostdin", "-y", "-v", "error", "-stream_loop", QString::number(Minutes * 6 - 1),
                                  "-i", "file:" + Piece, "-c", "copy", "file:" + Path});
    // Runs whether or not the second step worked, so a failure leaves no piece beside the sample.
    QFile::remove(Piece);
    return Made;
}

TTmpfs::TTmpfs(const QString &Folder, bool ReadOnly, const QByteArray &Size)
    : m_folder(QFile::encodeName(Folder))
{
#ifdef Q_OS_LINUX
    // Size is passed on in tmpfs's own notation, so "1m" becomes "size=1m".
    const QByteArray Options = "size=" + Size;
    // Mounting needs privileges the test may lack, so failure is remembered and not fatal.
    m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", ReadOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL,
                        Options.constData())
        == 0;
#else
    Q_UNUSED(ReadOnly);
    Q_UNUSED(Size);
#endif
}

TTmpfs::~TTmpfs()
{
#ifdef Q_OS_LINUX
    // Unmounts only what this object mounted; otherwise a failed mount could detach another file
    // system at that folder. MNT_DETACH succeeds even while files there are still open.
    if (m_mounted)
        ::umount2(m_folder.constData(), MNT_DETACH);
#endif
}

bool RunTool(const QString &Program, const QStringList &Arguments)
{
    QProcess Process;
    Process.start(Program, Arguments);
    // A program that cannot start also makes waitForFinished return false. After a timeout, the
    // QProcess destructor kills the program, so it does not outlive this call.
    if (!Process.waitForFinished(120000) || Process.exitStatus() != QProcess::NormalExit ||
        Process.exitCode() != 0) {
        qWarning("%s %s: %s%s", qPrintable(Program), qPrintable(Arguments.join(u' ')),
                 Process.readAllStandardOutput().constData(), Process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// An empty result may mean failure or simply no output; callers cannot tell them apart.
QString RunAndRead(const QString &Program, const QStringList &Arguments)
{
    QProcess Process;
    Process.start(Program, Arguments);
    if (!Process.waitForFinished(60000) || Process.exitCode() != 0)
        return {};
    return QString::fromUtf8(Process.readAllStandardOutput()).trimmed();
}

double ProbeDuration(const QString &Path)
{
    // When ffprobe fails, the empty text converts to 0, so a duration of 0 also stands for an
    // unreadable file.
    return RunAndRead(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                       QStringLiteral("format=duration"), QStringLiteral("-of"),
                       QStringLiteral("default=nw=1:nk=1"), QStringLiteral("file:") + Path})
        .toDouble();
}

QStringList ProbeCodecs(const QString &Path)
{
    // ffprobe prints one codec name per stream, so "vp9" and "opus" on two lines become a list of
    // two. Skipping empty parts makes a failed probe an empty list instead of a list with one
    // empty name.
    return RunAndRead(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                       QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                       QStringLiteral("default=nw=1:nk=1"), QStringLiteral("file:") + Path})
        .split(u'\n', Qt::SkipEmptyParts);
}

#ifdef Q_OS_WIN
namespace {
// A key of its own stands in for HKEY_CURRENT_USER in this process, so the registry store
// never sees the user's own values; it is deleted when the test program ends.
class TRegistryStandIn
{
public:
    // The process id in the key name keeps test programs that run at the same time apart.
    TRegistryStandIn()
        : m_name(QStringLiteral("Software\\Kestrova tests\\%1").arg(QCoreApplication::applicationPid()))
    {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(m_name.utf16()), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &m_key, nullptr)
                != ERROR_SUCCESS
            || RegOverridePredefKey(HKEY_CURRENT_USER, m_key) != ERROR_SUCCESS)
            qFatal("cannot set up a registry key for the test");
    }
    ~TRegistryStandIn()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(m_name.utf16()));
        // RegDeleteKeyW refuses a key that still has subkeys, so the parent survives while another
        // test process has its own key there.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Kestrova tests"); // when no other test uses it
    }
    Q_DISABLE_COPY_MOVE(TRegistryStandIn)

private:
    QString m_name;
    HKEY m_key = nullptr;
};
} // namespace
#endif

void IsolateSettings()
{
#ifdef Q_OS_WIN
    // Static, so the override lasts until the program ends and repeated calls do not set it up
    // again. It is needed because QSettings::setPath has no effect on the native format under
    // Windows.
    static TRegistryStandIn Registry;
#endif
    static QTemporaryDir Folder;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Folder.path());
}

QList<TRecordedMessage> &RecordedMessages()
{
    static QList<TRecordedMessage> Messages;
    return Messages;
}

QList<QPair<QString, QString>> &RecordedShellCalls()
{
    static QList<QPair<QString, QString>> Calls;
    return Calls;
}

void InstallRecorders()
{
    // The lambdas capture nothing and reach the lists through their accessors, so they stay valid
    // after this function returns.
    SetMessageHook([](TMessageKind Kind, const QString &Caption, const QString &Text) {
        RecordedMessages().append({int(Kind), Caption, Text});
    });
    SetShellHook([](const QString &Verb, const QString &Target) {
        RecordedShellCalls().append({Verb, Target});
    });
}

// Call this before the code that opens the box, since a modal box blocks its caller. Box is held
// by reference and must live until the box has been answered.
void AnswerNextMessageBox(TShownBox &Box)
{
    // Looked for on every turn of the event loop, the box's own modal loop included.
    auto *Poll = new QTimer(qApp);
    QObject::connect(Poll, &QTimer::timeout, Poll, [Poll, &Box] {
        auto *Shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Another modal widget, or a box not yet visible, leaves the timer running for the next
        // turn.
        if (!Shown || !Shown->isVisible())
            return;
        Box.Seen = true;
        Box.Caption = Shown->windowTitle();
        Box.Text = Shown->text();
        Box.TextFormat = int(Shown->textFormat());
        // This is the object name Qt gives the label inside its message box; reading it records
        // what is displayed besides what was set.
        if (const auto *Label = Shown->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            Box.LabelText = Label->text();
            Box.LabelTextFormat = int(Label->textFormat());
        }
        // The timer stops before the click, so it cannot answer a second box. It is deleted later
        // because its own signal is still being delivered.
        Poll->stop();
        Poll->deleteLater();
        Shown->button(QMessageBox::Ok)->click();
    });
    Poll->start(0);
}

char *toString(const TControlState &State)
{
    const auto Word = [](bool On) { return On ? "on" : "off"; };
    // qstrdup allocates with new[], and the receiver owns the result, as QTest expects of a
    // toString overload.
    return qstrdup(QStringLiteral("hint %1, Convert %2, Remove %3, popup Remove %4, Play %5, "
                                  "Open Containing Folder %6")
                       .arg(Word(State.HintVisible), Word(State.ConvertEnabled),
                            Word(State.RemoveEnabled), Word(State.PopupRemoveEnabled),
                            Word(State.PlayEnabled), Word(State.OpenFolderEnabled))
                       .toUtf8()
                       .constData());
}

TControlState ControlState(const TMainForm &Form)
{
    // The values are matched to the fields of TControlState by position, so the order here must
    // follow its declaration. isVisible is false while the form itself is hidden, so the hint can
    // only count as visible once the form is shown.
    return {Form.lblAddFiles->isVisible(),   Form.btnConvert->isEnabled(),
            Form.btnRemove->isEnabled(),     Form.mniRemove->isEnabled(),
            Form.mniPlay->isEnabled(),       Form.mniOpenFolder->isEnabled()};
}

void DoubleClickAt(QWidget *Widget, const QPoint &Pos)
{
    QWidget *Window = Widget->window();
    // The click goes to the window, with the position converted to its coordinates, so Qt picks
    // the widget under the point as it does for a real mouse. The window needs a native handle, so
    // it must have been shown.
    QTest::mouseDClick(Window->windowHandle(), Qt::LeftButton, {}, Widget->mapTo(Window, Pos));
}

void RightClickAt(QWidget *Widget, const QPoint &Pos)
{
    QWidget *Window = Widget->window();
    QTest::mouseClick(Window->windowHandle(), Qt::RightButton, {}, Widget->mapTo(Window, Pos));
}

#ifdef Q_OS_WIN
bool IsRunning(qint64 Pid)
{
    const HANDLE Process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(Pid));
    if (!Process)
        return false;
    // A process handle becomes signalled when the process ends; a wait of zero length that times
    // out therefore means it is still running.
    const bool Running = WaitForSingleObject(Process, 0) == WAIT_TIMEOUT;
    CloseHandle(Process);
    return Running;
}

// The first running child of Parent whose program is Name (.exe), or 0.
qint64 ChildNamed(qint64 Parent, const QByteArray &Name)
{
    const HANDLE Snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (Snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const QString Program = QString::fromLatin1(Name) + QStringLiteral(".exe");
    qint64 Found = 0;
    PROCESSENTRY32W Entry{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    Entry.dwSize = sizeof Entry;
    for (bool More = Process32FirstW(Snapshot, &Entry); More && !Found; More = Process32NextW(Snapshot, &Entry)) {
        // The snapshot may be out of date by now, so a match is also checked with IsRunning.
        if (Entry.th32ParentProcessID == DWORD(Parent)
            && QString::fromWCharArray(Entry.szExeFile).compare(Program, Qt::CaseInsensitive) == 0
            && IsRunning(Entry.th32ProcessID))
            Found = Entry.th32ProcessID;
    }
    CloseHandle(Snapshot);
    return Found;
}
#else
// True while the process exists and is not a zombie (a zombie runs no more code; its parent
// is gone, so it waits only for whoever adopted it to reap it).
bool IsRunning(qint64 Pid)
{
    QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!Stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray Text = Stat.readAll();
    const qsizetype Close = Text.lastIndexOf(')'); // the command name may hold anything
    // In "42 (a) b) S 7" the last parenthesis is at index 8 and the state, S, at index 10. Text
    // too short to hold a state counts as ended.
    const char State = Close >= 0 && Close + 2 < Text.size() ? Text.at(Close + 2) : 'X';
    return State != 'Z' && State != 'X';
}

// The first running child of Parent whose command name is Name, or 0.
qint64 ChildNamed(qint64 Parent, const QByteArray &Name)
{
    const QStringList Entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &Entry : Entries) {
        bool IsNumber = false;
        const qint64 Pid = Entry.toLongLong(&IsNumber);
        if (!IsNumber)
            continue;
        QFile Stat(QStringLiteral("/proc/%1/stat").arg(Pid));
        // A process can end between the listing and this open, which is no error here.
        if (!Stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray Text = Stat.readAll();
        const qsizetype Open = Text.indexOf('(');
        const qsizetype Close = Text.lastIndexOf(')');
        if (Open < 0 || Close < 0)
            continue;
        // What follows the name starts with the state and then the parent's id: "42 (ffmpeg) S 7"
        // gives "S" and "7", so field 1 is the parent. Linux cuts command names to 15 characters,
        // so a longer Name finds nothing.
        const QList<QByteArray> Fields = Text.mid(Close + 2).split(' ');
        if (Text.mid(Open + 1, Close - Open - 1) == Name && Fields.size() > 1
            && Fields.at(1).toLongLong() == Parent && IsRunning(Pid))
            return Pid;
    }
    return 0;
}
#endif

bool PartWritten(const QString &Folder)
{
    const QDir Dir(Folder);
    // Names that start with a dot are listed only with QDir::Hidden. A temporary folder counts
    // once a file lies directly in it; an empty one does not.
    for (const QString &Temporary : Dir.entryList({QStringLiteral(".kestrova-*")}, QDir::Dirs | QDir::Hidden))
        if (!QDir(Dir.filePath(Temporary)).entryList(QDir::Files).isEmpty())
            return true;
    return false;
}

bool TemporaryLeft(const QString &Folder)
{
    // Unlike PartWritten, this counts files as well as folders, and empty folders too.
    return !QDir(Folder).entryList({QStringLiteral(".kestrova-*")}, QDir::AllEntries | QDir::Hidden).isEmpty();
}

QByteArray EbmlElement(quint32 Id, const QByteArray &Payload, qint64 Size)
{
    QByteArray Bytes;
    // Writes the identifier high byte first without leading zero bytes: 0x4286 becomes 42 86. Once
    // a byte is out, later zero bytes are kept.
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
        if (Id >> Shift || !Bytes.isEmpty())
            Bytes += char(Id >> Shift & 0xFF);
    }
    // The size always takes eight bytes: a leading 01 marks that length and 56 bits hold the
    // value, with all of them set meaning unknown. Size -2 takes the payload's length, so 3 bytes
    // give 01 00 00 00 00 00 00 03; another value is written as given, even if it disagrees with
    // the payload.
    const quint64 Value = Size == EbmlUnknownSize ? 0x01FFFFFFFFFFFFFF
                                                  : 0x0100000000000000 | quint64(Size == -2 ? Payload.size() : Size);
    for (int Shift = 56; Shift >= 0; Shift -= 8)
        Bytes += char(Value >> Shift & 0xFF);
    return Bytes + Payload;
}

QString ConvertedWithToolUnderTest(const QString &Source, const QString &Destination)
{
    // Removing an earlier output first keeps a failed conversion from leaving a stale file that
    // looks like its result.
    QFile::remove(Destination);
    QString Reason;
    if (!ConvertSource(ToolUnderTest(), Source, Destination, nullptr, Reason)) {
        qWarning("%s: %s", qPrintable(Source), qPrintable(Reason));
        return {};
    }
    return Destination;
}
