#pragma once

#include <QIcon>

// Indexes into the main window's image list.
enum TImageIndex : int {
    iiAudioFile = 0,
    iiVideoFile = 1,
    iiFailedFile = 2,
    iiAdd = 3,
    iiRemove = 4,
    iiConvert = 5,
};

QIcon ImageListIcon(int Index);
// The program's own icon.
QIcon ProgramIcon();
