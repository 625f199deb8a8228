#include "ui/main/imagelist.h"

#include <QCoreApplication>
#include <QString>
#include <array>

// The icons live in the core library's resources, which a static library must register itself.
static void initResources()
{
    static const bool Done = [] {
        Q_INIT_RESOURCE(kestrova);
        return true;
    }();
    Q_UNUSED(Done);
}

namespace {
// Icons are made once per application and shared by every row: making one costs far more than
// copying it. They are dropped with the application, before the icon plugins go.
std::array<QIcon, 6> *IconCache = nullptr;

void dropIconCache()
{
    delete IconCache;
    IconCache = nullptr;
}
} // namespace

QIcon ImageListIcon(int Index)
{
    static const std::array<const char *, 6> Files = {
        "audiofile", "videofile", "failed", "add", "remove", "convert"};
    if (Index < 0 || Index >= int(Files.size()))
        return {};
    if (!IconCache) {
        initResources();
        IconCache = new std::array<QIcon, 6>;
        for (std::size_t I = 0; I < Files.size(); ++I)
            (*IconCache)[I] = QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(Files[I])));
        qAddPostRoutine(dropIconCache);
    }
    return (*IconCache)[std::size_t(Index)];
}

QIcon ProgramIcon()
{
    initResources();
    return QIcon(QStringLiteral(":/icons/kestrova.svg"));
}
