#include "ui/main/imagelist.h"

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

QIcon ImageListIcon(int Index)
{
    static const std::array<const char *, 6> Files = {
        "audiofile", "videofile", "failed", "add", "remove", "convert"};
    if (Index < 0 || Index >= int(Files.size()))
        return {};
    initResources();
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(Files[std::size_t(Index)])));
}

QIcon ProgramIcon()
{
    initResources();
    return QIcon(QStringLiteral(":/icons/kestrova.svg"));
}
