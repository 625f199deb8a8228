// Output names: extension replacement, numbering, and which names count as taken on disk.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "platform/movenoreplace.h"
#include "platform/paths.h"
#include "testsupport.h"
#include "ui/progress/outputnames.h"

// Checks how an output file gets its path and finally takes it. Two groups of rows compare path
// texts alone, without touching the disk; the other two set up real files, folders, FIFOs and
// links in a temporary folder, one to see which numbered name is chosen, one to see that a move
// never replaces what stands there. Qt Test runs each test function once for every row of the
// function with the same name and "_data", and the column names must match those fetched.
class TestOutputNames : public QObject
{
    Q_OBJECT

private slots:
    void numberedFileName_data();
    void numberedFileName();
    void destinationPath_data();
    void destinationPath();
    void uniqueFileName_data();
    void uniqueFileName();
    void moveWithoutReplacing_data();
    void moveWithoutReplacing();
};

// The number goes before the last dot, but only a dot after the last slash counts; without one it
// goes at the end. A trailing dot counts although nothing follows it.
void TestOutputNames::numberedFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    QTest::newRow("number goes before the extension") << "/v/clip.mp4" << 2 << "/v/clip(2).mp4";
    QTest::newRow("only the last dot starts the extension") << "/v/a.b.mp4" << 3 << "/v/a.b(3).mp4";
    QTest::newRow("no extension: number at the end") << "/v/clip" << 2 << "/v/clip(2)";
    QTest::newRow("a dot in a folder name is no extension") << "/v.d/clip" << 2 << "/v.d/clip(2)";
    QTest::newRow("a bare trailing dot is the extension") << "/v/clip." << 2 << "/v/clip(2).";
    QTest::newRow("numbers of several digits") << "/v/clip.mp4" << 1234 << "/v/clip(1234).mp4";
}

void TestOutputNames::numberedFileName()
{
    QFETCH(QString, path);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(NumberedFileName(path, n), expected);
}

// The result is a folder and the source's name with its extension replaced by mp4. The folder is
// the source's own or the given text, depending on sameFolder.
void TestOutputNames::destinationPath_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sameFolder");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");

    // The folder given here must be ignored, because sameFolder is set.
    QTest::newRow("same folder") << "/v/clip.webm" << "clip.webm" << true << "/out" << "/v/clip.mp4";
    // Only the last extension is replaced, so "a.b" survives whole.
    QTest::newRow("same folder, two dots") << "/v/a.b.webm" << "a.b.webm" << true << "" << "/v/a.b.mp4";
    QTest::newRow("same folder, upper-case extension") << "/v/Trip.WEBM" << "Trip.WEBM" << true << ""
                                                        << "/v/Trip.mp4";
    // With no extension to replace, ".mp4" is appended, and the dot in "/v.d" must not be taken
    // for the start of one.
    QTest::newRow("same folder, dotted folder, no extension") << "/v.d/clip" << "clip" << true << ""
                                                               << "/v.d/clip.mp4";
    // The separator the program appends is the platform's ("\\" on Windows).
    const QString Sep(PathSeparator());
    // A separator is added only when the text does not end in one; the next row, with "/out/",
    // would otherwise get two.
    QTest::newRow("other folder without separator") << "/v/clip.webm" << "clip.webm" << false << "/out"
                                                    << "/out" + Sep + "clip.mp4";
    QTest::newRow("other folder with separator") << "/v/clip.webm" << "clip.webm" << false << "/out/"
                                                 << "/out/clip.mp4";
    // The text is neither made absolute nor tidied: "./" stays in the result.
    QTest::newRow("other folder used verbatim") << "/v/clip.webm" << "clip.webm" << false << "rel/./x"
                                                << "rel/./x" + Sep + "clip.mp4";
    // An empty text does not end in a separator either, so one is added and the path starts at the
    // root.
    QTest::newRow("empty folder text means the root") << "/v/clip.webm" << "clip.webm" << false << ""
                                                      << Sep + "clip.mp4";
}

void TestOutputNames::destinationPath()
{
    QFETCH(QString, source);
    QFETCH(QString, name);
    QFETCH(bool, sameFolder);
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QCOMPARE(DestinationPath(source, name, sameFolder, folder), expected);
}

// Each entry of "existing" makes one thing in the temporary folder:
//   "f:NAME" a file, "d:NAME" a folder, "p:NAME" a FIFO, "l:NAME=TARGET" a symbolic link.
void TestOutputNames::uniqueFileName_data()
{
    // The wanted and expected names are relative to the temporary folder, which the test puts
    // before both.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free name") << QStringList{} << "clip.mp4" << "clip.mp4";
    // Numbering starts at 2, since the plain name counts as the first: with it and (2) taken, (3)
    // is next.
    QTest::newRow("name and (2) taken") << QStringList{"f:clip.mp4", "f:clip(2).mp4"} << "clip.mp4"
                                        << "clip(3).mp4";
    // Candidates come from the unnumbered name, never clip(2)(2).mp4 or clip(2)(3).mp4.
    QTest::newRow("first gap is used") << QStringList{"f:clip.mp4", "f:clip(3).mp4"} << "clip.mp4"
                                       << "clip(2).mp4";
    // Any entry takes a name: a folder named clip.mp4 would otherwise make every conversion of
    // clip.webm fail with "already exists".
    QTest::newRow("a folder takes the name") << QStringList{"d:clip.mp4"} << "clip.mp4" << "clip(2).mp4";
    QTest::newRow("a folder takes a number too") << QStringList{"f:clip.mp4", "d:clip(2).mp4"} << "clip.mp4"
                                                 << "clip(3).mp4";
    // Writing through a dangling link would create a file at its target.
    QTest::newRow("dangling link is taken") << QStringList{"l:clip.mp4=nowhere.mp4"} << "clip.mp4"
                                            << "clip(2).mp4";
    QTest::newRow("link to a file is taken") << QStringList{"f:target", "l:clip.mp4=target"}
                                             << "clip.mp4" << "clip(2).mp4";
    QTest::newRow("link to a folder is taken") << QStringList{"d:target", "l:clip.mp4=target"}
                                               << "clip.mp4" << "clip(2).mp4";
    // Such a link can never be resolved, so a check that follows links would report that nothing
    // is there.
    QTest::newRow("link to itself is taken") << QStringList{"l:clip.mp4=clip.mp4"} << "clip.mp4" << "clip(2).mp4";
    QTest::newRow("a FIFO is taken") << QStringList{"p:clip.mp4"} << "clip.mp4" << "clip(2).mp4";
    QTest::newRow("a folder, a FIFO and a link before the gap")
        << QStringList{"d:clip.mp4", "p:clip(2).mp4", "l:clip(3).mp4=nowhere"} << "clip.mp4" << "clip(4).mp4";
    QTest::newRow("no extension") << QStringList{"f:clip"} << "clip" << "clip(2)";
    // The parent is a plain file, so nothing can exist below it. Were the failed lookup counted as
    // "taken", every numbered name would fail the same way and the search would find no end.
    QTest::newRow("a file on the way: the name is free") << QStringList{"f:file"} << "file/clip.mp4"
                                                         << "file/clip.mp4";
    // With its extension the name has 304 characters, more than common file systems allow. A
    // number only makes it longer, so here too the name must count as free for the search to end.
    QTest::newRow("a name too long is free") << QStringList{} << QString(300, u'x') + ".mp4"
                                             << QString(300, u'x') + ".mp4";
}

void TestOutputNames::uniqueFileName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, wanted);
    QFETCH(QString, expected);

    QTemporaryDir Folder;
    QVERIFY(Folder.isValid());
    const QDir Dir(Folder.path());
    // Entries are made in list order, before the function under test looks at the folder.
    for (const QString &Entry : existing) {
        // Skips the kind and its colon and stops at the first "=", so "l:clip.mp4=target" gives
        // "clip.mp4"; entries without "=" keep the whole rest.
        const QString Name = Entry.mid(2).section(u'=', 0, 0);
        const QString Path = Dir.filePath(Name);
        switch (Entry.front().toLatin1()) {
        // Creating the file is enough, as only its presence matters. The braces give File a scope
        // of its own, so it is closed at once and no later case label jumps past its construction.
        case 'f': {
            QFile File(Path);
            QVERIFY(File.open(QIODevice::WriteOnly));
            break;
        }
        case 'd':
            QVERIFY(Dir.mkdir(Name));
            break;
        case 'p':
            // Skips the whole row, because without the FIFO the expected number would be wrong.
            if (!MakeFifo(Path))
                QSKIP("no FIFOs in this platform's file system");
            break;
        case 'l':
#ifdef Q_OS_WIN
            QSKIP("no symbolic links for a program to rely on on Windows");
#endif
            // The target is the text after "=", written into the link as it stands. A relative one
            // is resolved from the link's own folder, so "target" means the entry beside it and
            // "nowhere" stays dangling.
            QVERIFY(QFile::link(Entry.section(u'=', 1), Path));
            break;
        }
    }
    QCOMPARE(UniqueFileName(Dir.filePath(wanted)), Dir.filePath(expected));
}

// The finished output reaches its name only where nothing stands: whatever is there (a file, a
// folder, a link, a dangling one too) stays as it was, and the output stays where it was.
void TestOutputNames::moveWithoutReplacing_data()
{
    QTest::addColumn<QString>("there"); // what stands at the name: "", "file", "folder", "link", "dangling"
    // The enum travels as an int, which Qt Test can store and print without a metatype of its own.
    QTest::addColumn<int>("result");

    QTest::newRow("a free name") << "" << int(TMoveResult::Moved);
    QTest::newRow("somebody's file") << "file" << int(TMoveResult::NameTaken);
    QTest::newRow("a folder") << "folder" << int(TMoveResult::NameTaken);
    QTest::newRow("a link to a file") << "link" << int(TMoveResult::NameTaken);
    QTest::newRow("a dangling link") << "dangling" << int(TMoveResult::NameTaken);
    // Here the name itself is free but its folder does not exist, so the result has to be Failed
    // and not NameTaken.
    QTest::newRow("the folder is gone") << "gone" << int(TMoveResult::Failed);
}

void TestOutputNames::moveWithoutReplacing()
{
    QFETCH(QString, there);
    QFETCH(int, result);
#ifdef Q_OS_WIN
    if (there == u"link" || there == u"dangling")
        QSKIP("no symbolic links for a program to rely on on Windows");
#endif
    QTemporaryDir Folder;
    QVERIFY(Folder.isValid());
    const QString From = Folder.filePath(QStringLiteral("clip.part"));
    // The "gone" folder is never created, which is what makes that row's move fail.
    const QString To = Folder.filePath(there == u"gone" ? QStringLiteral("gone/clip.mp4") : QStringLiteral("clip.mp4"));
    const QString Target = Folder.filePath(QStringLiteral("theirs"));
    // NewOnly refuses an existing file, so the setup itself cannot overwrite anything by mistake.
    const auto write = [](const QString &Path, const QByteArray &Content) {
        QFile File(Path);
        return File.open(QIODevice::NewOnly) && File.write(Content) == Content.size();
    };
    QVERIFY(write(From, "ours"));
    if (there == u"file")
        QVERIFY(write(To, "theirs"));
    else if (there == u"folder")
        QVERIFY(QDir(Folder.path()).mkdir(QStringLiteral("clip.mp4")));
    else if (there == u"link" || there == u"dangling") {
        // The target is written only for "link"; for "dangling" the same link is made and leads
        // nowhere.
        if (there == u"link")
            QVERIFY(write(Target, "theirs"));
        QVERIFY(QFile::link(Target, To));
    }

    // Starts at 0 so that the check further down can tell that a refused move has set it.
    int Error = 0;
    QCOMPARE(int(MoveWithoutReplacing(From, To, Error)), result);
    // A file that cannot be opened reads as empty, which never equals the non-empty contents
    // expected below.
    const auto read = [](const QString &Path) {
        QFile File(Path);
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
    };
    if (result == int(TMoveResult::Moved)) {
        QCOMPARE(read(To), QByteArray("ours"));
        // The old name must be gone, which tells a move from a copy.
        QVERIFY(!QFile::exists(From));
        return;
    }
    // From here on every row is a refused move: the output must still be whole under its first
    // name, and an error code must be given.
    QCOMPARE(read(From), QByteArray("ours"));
    QVERIFY(Error != 0);
    // For "link" the read goes through the link, so this checks the contents of the file it points
    // to.
    if (there == u"file" || there == u"link")
        QCOMPARE(read(To), QByteArray("theirs"));
    if (there == u"folder")
        QVERIFY(QFileInfo(To).isDir());
    // Both halves matter: the link must still be there, and nothing may have been created at its
    // target by writing through it.
    if (there == u"dangling")
        QVERIFY(QFileInfo(To).isSymLink() && !QFile::exists(Target));
}

// No application object is created; the tests need only paths and files.
QTEST_APPLESS_MAIN(TestOutputNames)
#include "tst_outputnames.moc"
