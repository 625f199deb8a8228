#pragma once

#include <QString>
#include <QtGlobal>

// A regular file opened for reading. The constructor throws EInOutError when the file cannot be
// opened or measured; a folder, FIFO, socket or device is "access denied" and is never opened (nor
// is one swapped in under the name between the look and the open), so opening never blocks.
// Reads take their own position: one object may serve several threads.
class TReadOnlyFile
{
public:
    explicit TReadOnlyFile(const QString &Path);
    ~TReadOnlyFile();
    TReadOnlyFile(const TReadOnlyFile &) = delete;
    TReadOnlyFile &operator=(const TReadOnlyFile &) = delete;

    // The length in bytes when the file was opened.
    qint64 size() const { return m_size; }
    // Reads up to Length bytes from Offset into Buffer: the count read (fewer at the end of the
    // file, 0 past it), -1 on a read error.
    qint64 readAt(qint64 Offset, char *Buffer, qint64 Length) const;

private:
    qintptr m_handle; // a file descriptor (POSIX) or a HANDLE (Windows)
    qint64 m_size = 0;
};

// Length in bytes of a regular file, opened for reading as TReadOnlyFile does. Throws EInOutError
// when the file cannot be opened or measured; never blocks.
qint64 ReadFileSize(const QString &Path);

// (platform/nametaken_*.cpp) Whether an output name is taken: any entry stands under it, a file, a
// folder, a FIFO or a link (a dangling one too, since writing through it would create a file elsewhere).
bool IsNameTaken(const QString &Path);
