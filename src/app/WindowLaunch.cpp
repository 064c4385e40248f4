/*
 * Turns a process's argument list into a WindowLaunch and back, so one window process can ask for
 * another. parse() reads the options that toArgs() writes, and startDetached() passes them to a
 * new process of the same executable. The skip functions then derive from the fields what a start
 * leaves out.
 */
#include "app/WindowLaunch.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

const QString kNewWindow = QStringLiteral("--new-window");
const QString kOpenFolder = QStringLiteral("--open-folder");
const QString kOpenUrl = QStringLiteral("--open-url");
const QString kConnectHost = QStringLiteral("--connect-host");
// Compared without letter case, as every URI scheme is.
const QString kLinkScheme = QStringLiteral("vorlix:");

} // namespace

WindowLaunch WindowLaunch::parse(const QStringList &arguments)
{
    WindowLaunch launch;
    if (arguments.isEmpty())
        return launch;
    const QString &first = arguments.first();
    // Entry 0 counts as the program path unless it looks like an option or an app link: {"app",
    // "--new-window"} is read from 1, {"--new-window"} from 0.
    qsizetype i = first.startsWith(u'-') || first.startsWith(kLinkScheme, Qt::CaseInsensitive) ? 0 : 1;
    for (; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        const bool hasNext = i + 1 < arguments.size();
        if (arg == kNewWindow) {
            launch.newWindow = true;
        } else if (arg == kOpenFolder && hasNext
                   && !arguments.at(i + 1).startsWith(QLatin1String("--"))) {
            // The increment consumes the value. With "--open-folder --new-window" no folder is
            // taken, and the next turn still reads --new-window.
            launch.openFolder = arguments.at(++i);
        } else if (arg == kOpenUrl && hasNext) {
            launch.openUrl = arguments.at(++i);
        } else if (arg.startsWith(kLinkScheme, Qt::CaseInsensitive)) {
            launch.openUrl = arg;
        } else if (arg.startsWith(QLatin1String("file:"))) {
            const QString local = QUrl(arg, QUrl::TolerantMode).toLocalFile();
            // A URL that names no local file gives an empty path, which must not overwrite a
            // folder read earlier.
            if (!local.isEmpty())
                launch.openFolder = local;
        } else if (arg == kConnectHost) {
            launch.connectHost = true;
            // The target is optional: before another option, or at the end, the flag stands alone.
            if (hasNext && !arguments.at(i + 1).startsWith(u'-'))
                launch.connectHostTarget = arguments.at(++i);
        }
    }
    return launch;
}

QStringList WindowLaunch::optionNames()
{
    return {kNewWindow, kOpenFolder, kOpenUrl, kConnectHost};
}

QString WindowLaunch::extractOpenUrl(const QStringList &arguments)
{
    // Returns at the first link, whereas parse() keeps the last one.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == kOpenUrl && i + 1 < arguments.size())
            return arguments.at(i + 1).trimmed();
        if (arg.startsWith(kLinkScheme, Qt::CaseInsensitive))
            return arg.trimmed();
    }
    return QString();
}

QStringList WindowLaunch::toArgs() const
{
    QStringList args;
    if (newWindow)
        args << kNewWindow;
    if (!openFolder.trimmed().isEmpty())
        args << kOpenFolder << openFolder;
    // A target without the flag is not written.
    if (connectHost) {
        args << kConnectHost;
        if (!connectHostTarget.trimmed().isEmpty())
            args << connectHostTarget;
    }
    if (!openUrl.trimmed().isEmpty())
        args << kOpenUrl << openUrl;
    return args;
}

bool WindowLaunch::startDetached(const WindowLaunch &launch, QString *error)
{
    const QString program = QCoreApplication::applicationFilePath();
    if (program.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("Application path is empty.");
        return false;
    }
    // The copy keeps the caller's launch unchanged while the new process is always marked
    // secondary.
    WindowLaunch secondary = launch;
    secondary.newWindow = true;
    if (!QProcess::startDetached(program, secondary.toArgs(), QFileInfo(program).absolutePath())) {
        if (error)
            *error = QStringLiteral("Failed to start a new Vorlix process.");
        return false;
    }
    return true;
}

bool WindowLaunch::skipRestoreLastWorkspace() const
{
    // A link alone does not count, so openUrl leaves the restore on.
    return newWindow || !openFolder.trimmed().isEmpty() || connectHost;
}

bool WindowLaunch::skipLocalApi() const
{
    return newWindow;
}
