// Hostile inputs end to end: files that are empty, damaged, disguised, oddly shaped or oddly
// named, and things that are no files at all, each offered through the Add Files command of the
// real window and then converted in one batch with the real FFmpeg. Every input is either refused
// with the application's error box or converted, and marked as the list's rules say; nothing that
// existed before the batch is changed, and nothing is left running.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
class tst_HostileInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QSKIP("made of POSIX things: FIFOs, sockets, links, /proc, file modes"); }
};
#else
#include <functional>
#include <memory>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "testsupport.h"
#include "ui/main/imagelist.h"
#include "ui/main/mainform.h"
#include "ui/main/messages.h"
#include "ui/progress/progressform.h"

namespace {
enum class TOutcome { Converts, Fails, Refused, PassedOver };

// One input: where it lies under the input folder, how it is made, and what must become of it.
struct TInput {
    QByteArray Tag;
    QString Path;                            // absolute
    std::function<bool(const QString &)> Make; // makes the input at Path
    TOutcome Outcome;
    // Converts: the output's stream codecs. Fails: a pattern of the row's reason. Refused: the
    // error box's text.
    QString Expected;
    double Seconds = 2.0;       // Converts: the output's length
    QString VideoShape;         // Converts: the output's video stream, when it matters
    bool NeedsUnprivileged = false; // permission bits do not stop root
    QString Output;                 // the output's name when it is not the source's with .mp4
};

using TMaker = std::function<bool(const QString &)>;

TInput Converts(const QByteArray &Tag, const QString &Path, const TMaker &Make, const QString &Codecs,
                const QString &VideoShape = QString(), double Seconds = 2.0)
{
    return {Tag, Path, Make, TOutcome::Converts, Codecs, Seconds, VideoShape, false, QString()};
}

TInput Fails(const QByteArray &Tag, const QString &Path, const TMaker &Make, const QString &ReasonPattern)
{
    return {Tag, Path, Make, TOutcome::Fails, ReasonPattern, 0.0, QString(), false, QString()};
}

TInput Refused(const QByteArray &Tag, const QString &Path, const TMaker &Make, const QString &BoxText,
               bool NeedsUnprivileged = false)
{
    return {Tag, Path, Make, TOutcome::Refused, BoxText, 0.0, QString(), NeedsUnprivileged, QString()};
}

// An input the list takes nothing from and says nothing about: a folder that holds no WebM file.
TInput PassedOver(const QByteArray &Tag, const QString &Path, const TMaker &Make)
{
    return {Tag, Path, Make, TOutcome::PassedOver, QString(), 0.0, QString(), false, QString()};
}

TInput WithOutputName(TInput Input, const QString &Name)
{
    Input.Output = Name;
    return Input;
}

// ---- Making samples -----------------------------------------------------------------------

QStringList VideoSource(const QString &Size, double Seconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=10:duration=%2").arg(Size).arg(Seconds)};
}

QStringList AudioSource(double Seconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(Seconds)};
}

const QStringList Vp9{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"};
const QStringList Opus{"-c:a", "libopus"};

// Runs FFmpeg to make a sample; the standard output, a pipe, is handed back when asked for.
bool RunFfmpeg(const QStringList &Arguments, QByteArray *StandardOutput = nullptr)
{
    QProcess Process;
    Process.start(QStringLiteral("ffmpeg"),
                  QStringList{"-nostdin", "-y", "-v", "error"} + Arguments);
    if (!Process.waitForFinished(120000) || Process.exitStatus() != QProcess::NormalExit ||
        Process.exitCode() != 0) {
        qWarning("ffmpeg %s: %s", qPrintable(Arguments.join(u' ')),
                 Process.readAllStandardError().constData());
        return false;
    }
    if (StandardOutput)
        *StandardOutput = Process.readAllStandardOutput();
    return true;
}

bool WriteBytes(const QString &Path, const QByteArray &Bytes)
{
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::NewOnly) && File.write(Bytes) == Bytes.size();
}

QByteArray ReadBytes(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

QString Probe(const QString &Path, const QString &Entries, const QString &Streams = QString())
{
    QStringList Arguments{"-v", "error"};
    if (!Streams.isEmpty())
        Arguments << "-select_streams" << Streams;
    Arguments << "-show_entries" << Entries << "-of" << "default=nw=1" << "file:" + Path;
    return RunAndRead(QStringLiteral("ffprobe"), Arguments);
}

// Folders nested so deep that the whole path is longer than PATH_MAX (4096 bytes). No call that
// takes a whole path can reach it, so it is made step by step from open folders.
QString DeepPath(const QString &Base)
{
    QString Path = Base;
    for (int Level = 1; Path.size() <= 4200; ++Level)
        Path += QStringLiteral("/level %1 ").arg(Level, 2, 10, QChar(u'0')) + QString(240, u'd');
    return Path + QStringLiteral("/deep.webm");
}

bool MakeAtDepth(const QString &Path, const QByteArray &Bytes)
{
    const QStringList Parts = Path.split(u'/', Qt::SkipEmptyParts);
    int Folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype I = 0; Folder >= 0 && I + 1 < Parts.size(); ++I) {
        const QByteArray Name = QFile::encodeName(Parts[I]);
        if (::mkdirat(Folder, Name.constData(), 0755) != 0 && errno != EEXIST) {
            ::close(Folder);
            return false;
        }
        const int Next = ::openat(Folder, Name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(Folder);
        Folder = Next;
    }
    if (Folder < 0)
        return false;
    const int File = ::openat(Folder, QFile::encodeName(Parts.back()).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(Folder);
    if (File < 0)
        return false;
    const bool Written = ::write(File, Bytes.constData(), size_t(Bytes.size())) == Bytes.size();
    ::close(File);
    return Written;
}

bool MakeSocket(const QString &Path)
{
    const QByteArray Native = QFile::encodeName(Path);
    sockaddr_un Address{};
    if (size_t(Native.size()) >= sizeof(Address.sun_path))
        return false;
    Address.sun_family = AF_UNIX;
    qstrcpy(Address.sun_path, Native.constData());
    const int Socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool Bound = Socket >= 0 && ::bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0;
    if (Socket >= 0)
        ::close(Socket); // the socket's name stays in the folder
    return Bound;
}

// ---- The folder tree before and after ------------------------------------------------------

// Every entry under a folder, by relative path, with what stands there: its kind and mode, and
// for a file its size, modification time and SHA-256, for a link its target. Walked from open
// folders, so depth is no limit.
using TTree = QMap<QByteArray, QByteArray>;

QByteArray FileChecksum(int Folder, const char *Name)
{
    const int File = ::openat(Folder, Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (File < 0)
        return "unreadable";
    QCryptographicHash Hash(QCryptographicHash::Sha256);
    char Buffer[65536];
    ssize_t Read = 0;
    while ((Read = ::read(File, Buffer, sizeof Buffer)) > 0)
        Hash.addData(QByteArrayView(Buffer, Read));
    ::close(File);
    return Read < 0 ? QByteArray("read error") : Hash.result().toHex();
}

void WalkTree(int Folder, const QByteArray &Prefix, TTree &Tree)
{
    DIR *Listing = ::fdopendir(::dup(Folder));
    if (!Listing)
        return;
    while (const dirent *Entry = ::readdir(Listing)) {
        const QByteArray Name(Entry->d_name);
        if (Name == "." || Name == "..")
            continue;
        struct stat Info {};
        if (::fstatat(Folder, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QByteArray Relative = Prefix + Name;
        const QByteArray Mode = " mode " + QByteArray::number(Info.st_mode, 8);
        if (S_ISDIR(Info.st_mode)) {
            Tree[Relative] = "folder" + Mode; // its times change as outputs appear in it
            const int Sub = ::openat(Folder, Entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (Sub >= 0) {
                WalkTree(Sub, Relative + '/', Tree);
                ::close(Sub);
            }
        } else if (S_ISLNK(Info.st_mode)) {
            char Target[4096];
            const ssize_t Length = ::readlinkat(Folder, Entry->d_name, Target, sizeof Target);
            Tree[Relative] = "link to " + QByteArray(Target, qMax<ssize_t>(Length, 0));
        } else if (S_ISREG(Info.st_mode)) {
            Tree[Relative] = "file" + Mode + " size " + QByteArray::number(qint64(Info.st_size)) +
                             " time " + QByteArray::number(qint64(Info.st_mtim.tv_sec)) + '.' +
                             QByteArray::number(qint64(Info.st_mtim.tv_nsec)) + " sha256 " +
                             FileChecksum(Folder, Entry->d_name);
        } else {
            Tree[Relative] = (S_ISFIFO(Info.st_mode) ? "fifo" : S_ISSOCK(Info.st_mode) ? "socket" : "other") + Mode;
        }
    }
    ::closedir(Listing);
}

TTree Snapshot(const QString &Root)
{
    TTree Tree;
    const int Folder = ::open(QFile::encodeName(Root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Folder >= 0) {
        WalkTree(Folder, QByteArray(), Tree);
        ::close(Folder);
    }
    return Tree;
}

// Removes what lies in a folder however deep it goes (QDir cannot reach past PATH_MAX).
void EmptyFolder(int Folder)
{
    DIR *Listing = ::fdopendir(::dup(Folder));
    if (!Listing)
        return;
    ::rewinddir(Listing);
    while (const dirent *Entry = ::readdir(Listing)) {
        if (qstrcmp(Entry->d_name, ".") == 0 || qstrcmp(Entry->d_name, "..") == 0)
            continue;
        struct stat Info {};
        if (::fstatat(Folder, Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(Info.st_mode)) {
            const int Sub = ::openat(Folder, Entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (Sub >= 0) {
                EmptyFolder(Sub);
                ::close(Sub);
            }
            ::unlinkat(Folder, Entry->d_name, AT_REMOVEDIR);
        } else {
            ::unlinkat(Folder, Entry->d_name, 0);
        }
    }
    ::closedir(Listing);
}

// ---- Checks --------------------------------------------------------------------------------

// A reason a user can read: one line of printable text in words, not a status line, not bytes
// decoded into replacement characters, and not the "file:" form in which the program hands
// paths to the tool.
bool IsReadableReason(const QString &Reason)
{
    if (Reason.trimmed().isEmpty() || Reason.size() > 4500)
        return false;
    for (const QChar C : Reason) {
        if (!C.isPrint() || C == QChar::ReplacementCharacter)
            return false;
    }
    return !Reason.startsWith(u"frame=") && !Reason.startsWith(u"size=") && !Reason.contains(u"file:") &&
           Reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,} [A-Za-z]{2,}")));
}

QString OutputOf(const TInput &Input)
{
    if (!Input.Output.isEmpty())
        return QFileInfo(Input.Path).path() + u'/' + Input.Output;
    return Input.Path.chopped(int(qstrlen(".webm"))) + QStringLiteral(".mp4");
}

// The program's own child processes that are still there (none may outlive a batch).
QStringList ChildProcesses()
{
    QStringList Children;
    const QByteArray Self = QByteArray::number(qint64(::getpid()));
    const QStringList Entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &Pid : Entries) {
        const QByteArray Stat = ReadBytes(QStringLiteral("/proc/%1/stat").arg(Pid));
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ")".
        const qsizetype NameEnd = Stat.lastIndexOf(')');
        if (NameEnd < 0)
            continue;
        const QList<QByteArray> Fields = Stat.mid(NameEnd + 2).split(' ');
        if (Fields.size() > 1 && Fields[1] == Self)
            Children << Pid + u' ' + QString::fromUtf8(Stat.left(NameEnd + 1));
    }
    return Children;
}
} // namespace

class tst_HostileInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void inputs_data();
    void inputs();
    void batchChangesNothingButAddsOutputs();

private:
    QList<TInput> MakeInputList();
    void AddThroughDialog(const QString &Path);

    QTemporaryDir m_root;    // the inputs, and the outputs beside them
    QTemporaryDir m_scratch; // material that is not an input
    QString m_in;
    QList<TInput> m_inputs;
    QList<bool> m_offered;                    // by input: offered to the Add Files command
    QList<QList<TRecordedMessage>> m_addBoxes; // by input: boxes shown while adding it
    QStringList m_addedPaths;                 // the list's rows before the batch
    QMap<QString, QPair<int, QString>> m_leftAfterBatch; // path -> (image index, tooltip)
    QList<TRecordedMessage> m_batchBoxes;
    QStringList m_childrenAfterBatch;
    TTree m_before;
    TTree m_after;
    std::unique_ptr<TMainForm> m_form;
};

QList<TInput> tst_HostileInputs::MakeInputList()
{
    const QString In = m_in;
    const QString Clip = m_scratch.filePath(QStringLiteral("clip.webm"));
    const auto CopyOfClip = [Clip](const QString &Path) { return QFile::copy(Clip, Path); };
    const auto Encode = [](const QStringList &Arguments) {
        return [Arguments](const QString &Path) { return RunFfmpeg(Arguments + QStringList{"file:" + Path}); };
    };
    const QStringList TwoSeconds = VideoSource(QStringLiteral("160x120"), 2) + AudioSource(2);
    const QString H264Aac = QStringLiteral("h264 aac");
    const QString NotFound = QStringLiteral("The specified file was not found.");
    const QString AccessDenied = QStringLiteral("File access denied.");
    // The reason names the file by its plain path, on one line.
    // The tool may read a source only as a container: what holds none is named as no video.
    const auto InvalidData = [](const QString &ShownPath) {
        return u'^' + QRegularExpression::escape(QFileInfo(ShownPath).fileName() + QStringLiteral(" is not a video file")) +
               u'$';
    };
    const QString Deep = DeepPath(In);

    QList<TInput> Inputs;
    Inputs << Converts("plain VP9/Opus", In + "/plain.webm", CopyOfClip, H264Aac);
    Inputs << Fails("zero bytes", In + "/empty.webm", [](const QString &Path) { return WriteBytes(Path, {}); },
                    InvalidData(In + "/empty.webm"));
    Inputs << Fails("zero bytes with a line break in its name", In + "/empty line\nbreak.webm",
                    [](const QString &Path) { return WriteBytes(Path, {}); }, InvalidData(In + "/empty line break.webm"));
    Inputs << Fails("random bytes", In + "/noise.webm",
                    [](const QString &Path) {
                        QByteArray Bytes(64 * 1024, Qt::Uninitialized);
                        QRandomGenerator Random(20240611); // the same noise in every run
                        for (char &Byte : Bytes)
                            Byte = char(Random.bounded(256));
                        return WriteBytes(Path, Bytes);
                    },
                    InvalidData(In + "/noise.webm"));
    // The header knows 6 s, the data stops after about 3: FFmpeg converts what is there and ends
    // normally, so only the comparison with the known length can tell. (A much shorter sample
    // would lose less than the second by which a complete file may fall short of its length.)
    Inputs << Fails("WebM cut off at half its length", In + "/cut in half.webm",
                    [this](const QString &Path) {
                        const QString Whole = m_scratch.filePath(QStringLiteral("six seconds.webm"));
                        if (!RunFfmpeg(VideoSource(QStringLiteral("160x120"), 6) + AudioSource(6) + Vp9 + Opus +
                                       QStringList{"file:" + Whole}))
                            return false;
                        const QByteArray Bytes = ReadBytes(Whole);
                        return WriteBytes(Path, Bytes.left(Bytes.size() / 2));
                    },
                    QStringLiteral("^Only \\d+\\.\\d s of 6\\.0 s could be converted; the source file is "
                                   "damaged or incomplete$"));
    // At one frame a second the last stamp may lie seconds before the end of a complete file,
    // but not half the length before it.
    Inputs << Fails("video only at one frame a second, cut off at half", In + "/slow cut in half.webm",
                    [this](const QString &Path) {
                        const QString Whole = m_scratch.filePath(QStringLiteral("twenty seconds.webm"));
                        if (!RunFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=1:duration=20"} +
                                       Vp9 + QStringList{"file:" + Whole}))
                            return false;
                        const QByteArray Bytes = ReadBytes(Whole);
                        return WriteBytes(Path, Bytes.left(Bytes.size() / 2));
                    },
                    QStringLiteral("^Only \\d+\\.\\d s of 20\\.0 s could be converted"));
    // FFmpeg goes by the content, not by the name.
    Inputs << Converts("MP4 renamed to .webm", In + "/mp4 inside.webm",
                       Encode(TwoSeconds + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                                       "-f", "mp4"}),
                       H264Aac);
    Inputs << Converts("Matroska with MPEG-4 and MP3 renamed to .webm", In + "/matroska inside.webm",
                       Encode(TwoSeconds + QStringList{"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "matroska"}),
                       H264Aac);
    Inputs << Converts("VP8/Vorbis", In + "/vp8 vorbis.webm",
                       Encode(TwoSeconds + QStringList{"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used",
                                                       "8", "-c:a", "libvorbis"}),
                       H264Aac);
    // What browsers record with today.
    Inputs << Converts("AV1/Opus", In + "/av1 opus.webm",
                       Encode(TwoSeconds + QStringList{"-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8"} +
                              Opus),
                       H264Aac);
    Inputs << Converts("video only", In + "/video only.webm",
                       Encode(VideoSource(QStringLiteral("160x120"), 2) + Vp9), QStringLiteral("h264"));
    // A slide show or a screen recording without sound: whole seconds between frames. FFmpeg's
    // last time stamp then lies a few frames before the end of a file that converted completely.
    Inputs << Converts("video only, one frame a second", In + "/one frame a second.webm",
                       Encode(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=1:duration=6"} + Vp9),
                       QStringLiteral("h264"), QString(), 6.0);
    // The subtitles come along as MP4 text.
    Inputs << Converts("with a WebVTT subtitle track", In + "/subtitled.webm",
                       [this, TwoSeconds](const QString &Path) {
                           const QString Subtitles = m_scratch.filePath(QStringLiteral("subtitles.vtt"));
                           return WriteBytes(Subtitles, "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello\n") &&
                                  RunFfmpeg(TwoSeconds + QStringList{"-i", "file:" + Subtitles, "-map", "0", "-map", "1",
                                                                     "-map", "2"} +
                                            Vp9 + Opus + QStringList{"-c:s", "webvtt", "file:" + Path});
                       },
                       QStringLiteral("h264 aac mov_text"));
    // 8-bit High profile, which every player takes, not High 10.
    Inputs << Converts("10-bit VP9 (profile 2)", In + "/ten bit.webm",
                       Encode(TwoSeconds + Vp9 + QStringList{"-pix_fmt", "yuv420p10le", "-profile:v", "2"} + Opus),
                       H264Aac, QStringLiteral("profile=High\npix_fmt=yuv420p"));
    // As a browser's recorder writes it: never seeks back, so the header holds no duration and
    // there is nothing to compare the converted length with.
    Inputs << Converts("no duration in the header (written to a pipe)", In + "/from a pipe.webm",
                       [TwoSeconds](const QString &Path) {
                           QByteArray Bytes;
                           return RunFfmpeg(TwoSeconds + Vp9 + Opus + QStringList{"-f", "webm", "pipe:1"}, &Bytes) &&
                                  WriteBytes(Path, Bytes);
                       },
                       H264Aac);
    Inputs << Converts("audio only", In + "/audio only.webm", Encode(AudioSource(2) + Opus), QStringLiteral("aac"));
    // 4:2:0 H.264 needs even dimensions; VP9 does not. (testsrc2 would round the size to even.)
    Inputs << Converts("odd dimensions 641x359", In + "/odd 641x359.webm",
                       Encode(QStringList{"-f", "lavfi", "-i", "testsrc=size=641x359:rate=10:duration=2"} +
                              AudioSource(2) + Vp9 + QStringList{"-pix_fmt", "yuv420p"} + Opus),
                       H264Aac,
                       QStringLiteral("width=640\nheight=358"));

    const QList<QPair<QByteArray, QString>> Names{
        {"name with spaces", QStringLiteral("  name with  spaces .webm")},
        {"name with quotes", QStringLiteral("it's \"quoted\" `too`.webm")},
        {"name with a newline", QStringLiteral("line\nbreak.webm")},
        {"name with non-ASCII letters", QStringLiteral("Ünïcødé ñame 日本語 ✓.webm")},
        {"name with a leading dash", QStringLiteral("-i -y.webm")},
        {"name that looks like a protocol (concat:)", QStringLiteral("concat:a.webm")},
        {"name that looks like a protocol (http:)", QStringLiteral("http:x.webm")},
        {"name with a backslash", QStringLiteral("back\\slash.webm")},
        {"name with a tab and a terminal escape", QStringLiteral("tab\there \x1b[31mred.webm")},
        {"name with printf and arg patterns", QStringLiteral("%1 %2 %s %n frame%03d.webm")},
        {"name that is only the extension", QStringLiteral(".webm")},
        // 125 two-byte letters and the extension: 130 characters, 255 bytes.
        {"name of 255 bytes", QString(125, QChar(0xE9)) + QStringLiteral(".webm")},
    };
    for (const auto &[Tag, Name] : Names)
        Inputs << Converts(Tag, In + u'/' + Name, CopyOfClip, H264Aac);

    // No call that takes a whole path can open it on Linux, so it cannot be measured or converted.
    Inputs << Refused("path longer than 4096 bytes", Deep,
                      [Clip](const QString &Path) { return MakeAtDepth(Path, ReadBytes(Clip)); },
                      QStringLiteral("Invalid file name - %1.").arg(Deep));
    Inputs << Converts("link to a WebM", In + "/link.webm",
                       [this, CopyOfClip](const QString &Path) {
                           return QDir().mkpath(m_in + "/linked") && CopyOfClip(m_in + "/linked/target.webm") &&
                                  QFile::link(QStringLiteral("linked/target.webm"), Path);
                       },
                       H264Aac);
    // Where the output would go, a link already stands: writing through it would change a file
    // that is not the program's, so the output takes the next free name.
    Inputs << WithOutputName(Converts("output name taken by a link to a source", In + "/trap.webm",
                                      [this, CopyOfClip](const QString &Path) {
                                          return CopyOfClip(Path) && CopyOfClip(m_in + "/trap target.webm") &&
                                                 QFile::link(QStringLiteral("trap target.webm"), m_in + "/trap.mp4");
                                      },
                                      H264Aac),
                             QStringLiteral("trap(2).mp4"));
    Inputs << WithOutputName(Converts("output name taken by a dangling link", In + "/lure.webm",
                                      [this, CopyOfClip](const QString &Path) {
                                          return CopyOfClip(Path) && QDir().mkpath(m_root.filePath("elsewhere")) &&
                                                 QFile::link(QStringLiteral("../elsewhere/lure.mp4"), m_in + "/lure.mp4");
                                      },
                                      H264Aac),
                             QStringLiteral("lure(2).mp4"));
    Inputs << Refused("dangling link", In + "/dangling.webm",
                      [](const QString &Path) { return QFile::link(QStringLiteral("nowhere.webm"), Path); },
                      NotFound);
    Inputs << Refused("link to itself", In + "/loop.webm",
                      [](const QString &Path) { return QFile::link(QStringLiteral("loop.webm"), Path); },
                      QStringLiteral("Invalid file name - %1/loop.webm.").arg(In));
    // A device would feed the converter for ever.
    Inputs << Refused("link to a device", In + "/zero device.webm",
                      [](const QString &Path) { return QFile::link(QStringLiteral("/dev/zero"), Path); },
                      AccessDenied);
    // Names are text to the program: bytes that are no UTF-8 cannot be named, only refused.
    Inputs << Refused("name that is not UTF-8", In + "/latin " + QChar::ReplacementCharacter + ".webm",
                      [this, CopyOfClip](const QString &) {
                          const QString Written = m_scratch.filePath(QStringLiteral("latin.webm"));
                          return CopyOfClip(Written) &&
                                 ::rename(QFile::encodeName(Written).constData(),
                                          QFile::encodeName(m_in).append("/latin \xE9.webm").constData()) == 0;
                      },
                      NotFound);
    Inputs << Refused("file without read permission", In + "/no permission.webm",
                      [CopyOfClip](const QString &Path) {
                          return CopyOfClip(Path) && QFile::setPermissions(Path, QFileDevice::WriteOwner);
                      },
                      AccessDenied, true);
    // A folder brings the WebM files under it; one named like a WebM file holding none brings nothing.
    Inputs << PassedOver("folder named x.webm", In + "/folder/x.webm",
                         [](const QString &Path) { return QDir().mkpath(Path); });
    Inputs << Refused("FIFO named x.webm", In + "/fifo/x.webm",
                      [](const QString &Path) {
                          return QDir().mkpath(QFileInfo(Path).path()) &&
                                 ::mkfifo(QFile::encodeName(Path).constData(), 0644) == 0;
                      },
                      AccessDenied);
    Inputs << Refused("socket named x.webm", In + "/socket/x.webm",
                      [](const QString &Path) { return QDir().mkpath(QFileInfo(Path).path()) && MakeSocket(Path); },
                      AccessDenied);
    return Inputs;
}

void tst_HostileInputs::AddThroughDialog(const QString &Path)
{
    TMainForm::SetAskForFilesHook([Path](QWidget *) { return QStringList{Path}; });
    QTest::mouseClick(m_form->btnAddFiles, Qt::LeftButton);
    TMainForm::SetAskForFilesHook({});
    // A folder is walked in the background: its files, and any box it brings, come with the walk.
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->IsAddingFolders(), 60000);
}

void tst_HostileInputs::initTestCase()
{
    if (!HaveRealFfmpeg() || QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        QSKIP("no FFmpeg here to make WebM samples with (under Wine the Linux suite runs this)");
    IsolateSettings();
    InstallRecorders();
    QVERIFY(m_root.isValid() && m_scratch.isValid());
    m_in = m_root.filePath(QStringLiteral("in"));
    QVERIFY(QDir().mkpath(m_in));

    // The one ordinary sample that many inputs copy.
    QVERIFY(RunFfmpeg(VideoSource(QStringLiteral("160x120"), 2) + AudioSource(2) + Vp9 + Opus +
                      QStringList{"file:" + m_scratch.filePath(QStringLiteral("clip.webm"))}));
    m_inputs = MakeInputList();
    const bool Privileged = ::geteuid() == 0;
    for (const TInput &Input : std::as_const(m_inputs)) {
        if (Input.NeedsUnprivileged && Privileged)
            continue;
        QVERIFY2(Input.Make(Input.Path), Input.Tag.constData());
    }
    // The samples are what they claim to be.
    QCOMPARE(Probe(m_in + "/from a pipe.webm", QStringLiteral("format=duration")), QStringLiteral("duration=N/A"));
    QCOMPARE(Probe(m_in + "/ten bit.webm", QStringLiteral("stream=profile,pix_fmt"), QStringLiteral("v:0")),
             QStringLiteral("profile=Profile 2\npix_fmt=yuv420p10le"));
    QCOMPARE(Probe(m_in + "/odd 641x359.webm", QStringLiteral("stream=width,height"), QStringLiteral("v:0")),
             QStringLiteral("width=641\nheight=359"));
    QCOMPARE(ProbeCodecs(m_in + "/subtitled.webm"), (QStringList{"vp9", "opus", "webvtt"}));
    QCOMPARE(ProbeCodecs(m_in + "/av1 opus.webm"), (QStringList{"av1", "opus"}));
    QCOMPARE(Probe(m_in + "/mp4 inside.webm", QStringLiteral("format=format_name")),
             QStringLiteral("format_name=mov,mp4,m4a,3gp,3g2,mj2"));

    m_before = Snapshot(m_root.path());

    m_form = std::make_unique<TMainForm>();
    m_form->AppPath = ToolUnderTestFolder();
    qInfo("converting with %s", qPrintable(ToolUnderTestVersion()));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

    for (const TInput &Input : std::as_const(m_inputs)) {
        const bool Offered = !(Input.NeedsUnprivileged && Privileged);
        m_offered << Offered;
        const qsizetype Before = RecordedMessages().size();
        if (Offered)
            AddThroughDialog(Input.Path);
        m_addBoxes << RecordedMessages().mid(Before);
    }
    for (int I = 0; I < m_form->FileCount(); ++I)
        m_addedPaths << m_form->GetItemPath(I);

    const qsizetype Before = RecordedMessages().size();
    QVERIFY(m_form->btnConvert->isEnabled());
    QTest::mouseClick(m_form->btnConvert, Qt::LeftButton); // returns when the batch is over
    QVERIFY(!ProgressForm);
    m_batchBoxes = RecordedMessages().mid(Before);
    for (int I = 0; I < m_form->FileCount(); ++I)
        m_leftAfterBatch.insert(m_form->GetItemPath(I),
                                {m_form->ItemImageIndex(I), m_form->ItemFailureReason(I)});
    m_childrenAfterBatch = ChildProcesses();
    m_after = Snapshot(m_root.path());
}

void tst_HostileInputs::cleanupTestCase()
{
    m_form.reset();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
    if (m_root.isValid()) {
        // QTemporaryDir cannot remove what lies deeper than PATH_MAX.
        const int Folder = ::open(QFile::encodeName(m_root.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Folder >= 0) {
            EmptyFolder(Folder);
            ::close(Folder);
        }
    }
}

void tst_HostileInputs::inputs_data()
{
    QTest::addColumn<int>("index");
    for (int I = 0; I < m_inputs.size(); ++I)
        QTest::newRow(m_inputs[I].Tag.constData()) << I;
}

void tst_HostileInputs::inputs()
{
    QFETCH(int, index);
    const TInput &Input = m_inputs[index];
    if (!m_offered[index])
        QSKIP("running as root, which permission bits do not stop");
    const QList<TRecordedMessage> &Boxes = m_addBoxes[index];
    const QString Output = OutputOf(Input);

    switch (Input.Outcome) {
    case TOutcome::Refused:
        QCOMPARE(Boxes.size(), 1);
        QCOMPARE(Boxes.front().Kind, int(TMessageKind::Error));
        QCOMPARE(Boxes.front().Caption, QStringLiteral("Kestrova"));
        QCOMPARE(Boxes.front().Text, Input.Expected);
        QVERIFY(!m_addedPaths.contains(Input.Path));
        QVERIFY(!m_after.contains(QFile::encodeName(QDir(m_root.path()).relativeFilePath(Output))));
        break;

    case TOutcome::PassedOver:
        QVERIFY(Boxes.isEmpty());
        QVERIFY(!m_addedPaths.contains(Input.Path));
        QVERIFY(!m_after.contains(QFile::encodeName(QDir(m_root.path()).relativeFilePath(Output))));
        break;

    case TOutcome::Fails: {
        QVERIFY(Boxes.isEmpty());
        QVERIFY(m_addedPaths.contains(Input.Path));
        QVERIFY2(m_leftAfterBatch.contains(Input.Path), "a failed file stays in the list");
        const auto [ImageIndex, Reason] = m_leftAfterBatch.value(Input.Path);
        QCOMPARE(ImageIndex, int(iiFailedFile));
        QVERIFY2(IsReadableReason(Reason), qPrintable(Reason));
        QVERIFY2(Reason.contains(QRegularExpression(Input.Expected)), qPrintable(Reason));
        break;
    }

    case TOutcome::Converts: {
        QVERIFY(Boxes.isEmpty());
        QVERIFY(m_addedPaths.contains(Input.Path));
        QVERIFY2(!m_leftAfterBatch.contains(Input.Path),
                 qPrintable(m_leftAfterBatch.value(Input.Path).second));
        QCOMPARE(ProbeCodecs(Output).join(u' '), Input.Expected);
        const double Seconds = ProbeDuration(Output);
        QVERIFY2(qAbs(Seconds - Input.Seconds) < 0.25, qPrintable(QString::number(Seconds)));
        if (Input.VideoShape.contains(u"profile"))
            QCOMPARE(Probe(Output, QStringLiteral("stream=profile,pix_fmt"), QStringLiteral("v:0")), Input.VideoShape);
        else if (!Input.VideoShape.isEmpty())
            QCOMPARE(Probe(Output, QStringLiteral("stream=width,height"), QStringLiteral("v:0")), Input.VideoShape);
        break;
    }
    }
}

void tst_HostileInputs::batchChangesNothingButAddsOutputs()
{
    // Everything that was there is still there, byte for byte, with its mode and time.
    for (auto It = m_before.cbegin(); It != m_before.cend(); ++It) {
        QVERIFY2(m_after.contains(It.key()), It.key().constData());
        QCOMPARE(m_after.value(It.key()), It.value());
    }
    // The only new entries are the outputs of offered inputs, as files; every converted input has one.
    QSet<QByteArray> Possible;
    QSet<QByteArray> Required;
    for (int I = 0; I < m_inputs.size(); ++I) {
        const QByteArray Output = QFile::encodeName(QDir(m_root.path()).relativeFilePath(OutputOf(m_inputs[I])));
        if (m_addedPaths.contains(m_inputs[I].Path))
            Possible << Output;
        if (m_inputs[I].Outcome == TOutcome::Converts)
            Required << Output;
    }
    for (auto It = m_after.cbegin(); It != m_after.cend(); ++It) {
        if (m_before.contains(It.key()))
            continue;
        QVERIFY2(Possible.contains(It.key()), It.key().constData());
        QVERIFY2(It.value().startsWith("file "), It.key().constData());
    }
    for (const QByteArray &Output : std::as_const(Required))
        QVERIFY2(m_after.contains(Output), Output.constData());

    // The failed rows stay, the rest left; the batch ended with its closing message.
    QStringList Failed;
    for (const TInput &Input : std::as_const(m_inputs)) {
        if (Input.Outcome == TOutcome::Fails)
            Failed << Input.Path;
    }
    Failed.sort();
    QCOMPARE(m_leftAfterBatch.keys(), Failed); // the map's keys come sorted
    QCOMPARE(m_batchBoxes.size(), 1);
    QCOMPARE(m_batchBoxes.front().Caption, QStringLiteral("Information"));
    QCOMPARE(m_batchBoxes.front().Text,
             QStringLiteral("The conversion is finished. Some files were not converted."));
    QVERIFY2(m_childrenAfterBatch.isEmpty(), qPrintable(m_childrenAfterBatch.join(u'\n')));
}
#endif

QTEST_MAIN(tst_HostileInputs)
#include "tst_hostileinputs.moc"
