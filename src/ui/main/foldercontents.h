// The files a folder brings into the list: those under it, in the order a file manager shows them.
#pragma once

#include <QCollator>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Names the way people read them, as file managers sort them: case-insensitive, numbers by
// value ("clip2" before "clip10").
QCollator NaturalOrder();

// Walks the tree under one folder step by step, giving the files whose names end in Extension
// (".webm", any letter case) as native paths. In a file manager's order: in each folder its
// subfolders first, then its files, each group sorted by Collator (NaturalOrder()). Hidden entries and links to folders are passed
// over, as is a folder that cannot be read. It holds only the subfolder names along the path it
// is on and one folder's files at a time, so a walk of "/" stays small.
class TFolderWalker final
{
public:
    TFolderWalker(const QString &Folder, const QString &Extension, const QCollator &Collator);
    ~TFolderWalker();
    Q_DISABLE_COPY_MOVE(TFolderWalker)

    // Appends the next files found to Found, at most MaxFiles of them (fewer when a folder's
    // files end, so that a caller hears of them soon). False when the walk is over.
    bool Next(QStringList &Found, int MaxFiles);

private:
    struct TFrame;
    QString m_extension;
    QCollator m_collator;
    std::vector<TFrame> m_frames; // the folders from the top of the walk to the current one
};

// The files under Folder, all at once (see TFolderWalker for which and in what order).
QStringList FilesUnderFolder(const QString &Folder, const QString &Extension);

// A walk of one folder off the caller's thread. Found files arrive in batches on the thread that
// made the walk, in the walker's order; a few batches at most are under way at any time, so a
// receiver that is busy holds the walk instead of piling up its results. Deleting the walk
// stops it.
class TFolderWalk final : public QObject
{
    Q_OBJECT

public:
    TFolderWalk(const QString &Folder, const QString &Extension, QObject *Parent = nullptr);
    ~TFolderWalk() override;
    Q_DISABLE_COPY_MOVE(TFolderWalk)

    void Start();
    // Stops the walk: no batch follows, nor Finished. Returns once its work has returned.
    void Stop();

signals:
    void FilesFound(const QStringList &Files);
    void Finished();

private:
    struct TShared;
    const QString m_folder;
    const QString m_extension;
    const QCollator m_collator;
    std::shared_ptr<TShared> m_shared;
    bool m_started = false;
};
