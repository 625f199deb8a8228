#include "platform/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
TShellHook &shellHook()
{
    static TShellHook Hook;
    return Hook;
}

QUrl targetUrl(const QString &Target)
{
    const QUrl Url(Target);
    // A web address keeps its scheme; anything else is a local path (never a URL to interpret).
    if (Url.scheme() == u"http" || Url.scheme() == u"https")
        return Url;
    return QUrl::fromLocalFile(Target);
}
} // namespace

void SetShellHook(TShellHook Hook)
{
    shellHook() = std::move(Hook);
}

void ShellOpen(const QString &Target)
{
    if (shellHook()) {
        shellHook()(QStringLiteral("open"), Target);
        return;
    }
    QDesktopServices::openUrl(targetUrl(Target));
}

void ShellExplore(const QString &Folder)
{
    if (shellHook()) {
        shellHook()(QStringLiteral("explore"), Folder);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(Folder));
}
