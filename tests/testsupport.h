#pragma once

// Shared fixtures of the tests.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QPoint;
class QTemporaryDir;
class QWidget;
class TMainForm;

// Makes a folder that holds "ffmpeg" as a link to the fake converter ("ffmpeg.exe", a copy of
// it, on Windows) and returns it with a trailing separator: set it as TMainForm::AppPath to convert with the fake.
QString InstallFakeConverter(const QTemporaryDir &Folder);

// True in a Windows build that runs under Wine, whose answers differ from Windows' in places.
bool RunningUnderWine();

// Makes a named pipe (FIFO) at Path; false where the platform has none in its file system (Windows).
bool MakeFifo(const QString &Path);

// Writes a fake converter script (see tests/fakes/fake_converter.cpp) as the file Path.
void WriteFakeScript(const QString &Path, const QStringList &Commands);

// The FFmpeg the program runs in the tests that use the real tool (the tool under test): the one
// in the folder KESTROVA_TEST_FFMPEG_DIR names, or else the system's on PATH. Samples and the
// ffprobe checks of outputs always use the system's FFmpeg, whichever version is under test.
// Its folder with a trailing separator, to set as TMainForm::AppPath (empty when there is none).
QString ToolUnderTestFolder();
// The program itself, and its version as "FFmpeg 9.0.2 (/path/to/ffmpeg)" for messages.
QString ToolUnderTest();
QString ToolUnderTestVersion();

// The folder of real browser recordings (shared/recordings beside the project, see its README),
// with a trailing separator; empty when this machine has none. KESTROVA_RECORDINGS_DIR names
// another place.
QString RecordingsFolder();

// Makes a WebM with the system's FFmpeg from lavfi test sources. Extra arguments go before the
// output (for example {"-c:v", "libvpx"}). Default: VP9 + Opus, 320x240, 10 fps.
bool MakeWebmSample(const QString &Path, double Seconds, const QStringList &Extra = {});
// A WebM of Minutes minutes made in a moment: ten seconds of 320x240 VP9 at 25 fps and Opus, at
// low rates, repeated by copying. For tests that must catch the real tool converting on any
// machine: the fastest takes a while over an hour, and such a conversion is never waited for to
// its end.
bool MakeLongWebmSample(const QString &Path, int Minutes = 60);
bool HaveRealFfmpeg();

// A tmpfs of Size ("64k") mounted on Folder for the life of the object, where the process may
// mount (root on Linux); mounted() says whether it is.
class TTmpfs
{
public:
    TTmpfs(const QString &Folder, bool ReadOnly, const QByteArray &Size);
    ~TTmpfs();
    Q_DISABLE_COPY_MOVE(TTmpfs)
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// Runs a program to its end (two minutes at most): true when it exited with 0; otherwise its
// output is logged as a warning.
bool RunTool(const QString &Program, const QStringList &Arguments);
// Runs a program and returns its standard output (empty on failure).
QString RunAndRead(const QString &Program, const QStringList &Arguments);
// Duration in seconds of a media file and its stream codec names, read with ffprobe.
double ProbeDuration(const QString &Path);
QStringList ProbeCodecs(const QString &Path);

// Points the per-user settings at a fresh temporary folder for the life of the test program.
void IsolateSettings();

// Records message boxes and shell calls instead of showing or opening anything.
struct TRecordedMessage {
    int Kind; // TMessageKind
    QString Caption;
    QString Text;
};
QList<TRecordedMessage> &RecordedMessages();
QList<QPair<QString, QString>> &RecordedShellCalls(); // (verb, target)
void InstallRecorders();

// A message box as it was really shown, with the format its text was drawn in.
struct TShownBox {
    bool Seen = false;
    QString Caption;
    QString Text;
    int TextFormat = -1;      // Qt::TextFormat of the box
    QString LabelText;        // what its text label holds
    int LabelTextFormat = -1; // and how that label draws it
};
// Waits for the next message box to come up (with the recorder's hook removed, boxes are real),
// records it into Box and presses its OK button. Box must outlive the box.
void AnswerNextMessageBox(TShownBox &Box);

// What the main window's list-dependent controls show, each one on its own.
struct TControlState {
    bool HintVisible;
    bool ConvertEnabled;
    bool RemoveEnabled;
    bool PopupRemoveEnabled;
    bool PlayEnabled;
    bool OpenFolderEnabled;
    bool operator==(const TControlState &) const = default;
};
char *toString(const TControlState &State);
TControlState ControlState(const TMainForm &Form);
// The three states the list can be in.
constexpr TControlState NoRows{true, false, false, false, false, false};
constexpr TControlState RowsNoneSelected{false, true, false, false, false, false};
constexpr TControlState RowsSelected{false, true, true, true, true, true};
Q_DECLARE_METATYPE(TControlState)

// Mouse gestures delivered to the top-level window the way the window system delivers them, so
// that Qt makes the double-click and the context-menu event itself. Pos is in Widget's
// coordinates.
void DoubleClickAt(QWidget *Widget, const QPoint &Pos);
void RightClickAt(QWidget *Widget, const QPoint &Pos);

// Runs Watch on every turn of the event loop for the life of the object (while a batch runs).
class TWatcher
{
public:
    explicit TWatcher(std::function<void()> Watch)
    {
        QObject::connect(&m_timer, &QTimer::timeout, Watch);
        m_timer.start(0);
    }

private:
    QTimer m_timer;
};

// True while the process runs (on Linux: exists and is no zombie).
bool IsRunning(qint64 Pid);
// The first running child of Parent whose program is Name ("ffmpeg"; Name.exe on Windows), or 0.
qint64 ChildNamed(qint64 Parent, const QByteArray &Name);

// The tool writes under a temporary name in a folder of the program's own beside the output's
// name (".kestrova-…"), moved to that name only when finished: whether it has written part of
// one in Folder, and whether anything of that kind is left there.
bool PartWritten(const QString &Folder);
bool TemporaryLeft(const QString &Folder);

// A Matroska element built by hand: its ID, a size field of 8 bytes and its payload. Size
// EbmlUnknownSize writes the size a live writer leaves open; any other Size than the default
// writes that size whatever the payload holds (a lying head).
constexpr qint64 EbmlUnknownSize = -1;
QByteArray EbmlElement(quint32 Id, const QByteArray &Payload, qint64 Size = -2);

// Converts Source into Destination (removed first) as the program does, with the FFmpeg under
// test: Destination, or empty (the reason printed) when it was not converted.
QString ConvertedWithToolUnderTest(const QString &Source, const QString &Destination);
