/*
 * Turns a process's command line into a WindowLaunch value and back into arguments. The parser is
 * lenient and passes over what it does not know, while firstProblem walks a list by matching rules
 * and names the first argument to refuse. A value written by toArgs is in the form the parser
 * reads, which is how startDetached hands a launch to another process of the same executable. A
 * start can also be reduced to a single URL for a window that already runs. An option added here
 * therefore has to be taught to the parser, the checker, optionNames and toArgs together.
 */
#include "ui/workbench/WindowLaunch.h"

#include "workspace/WorkspaceHandle.h"

#include <QCoreApplication>
#include <QDir>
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
// Everything after it is a path, also what begins with a dash.
const QString kEndOfOptions = QStringLiteral("--");

// The window's Local API address, read by the command-line parser: one or two dashes, the
// value joined by "=" or as the next argument.
bool isBindOption(const QString &arg, bool *joinedValue)
{
    // For "--api-port=80" the dashes go first, "=" is then found at index 8, and "api-port" is
    // left to compare. An argument without a dash also loses its first character here, which does
    // no harm because the return line asks for the dash again.
    QStringView name(arg);
    name = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype eq = name.indexOf(u'=');
    *joinedValue = eq >= 0;
    if (eq >= 0)
        name = name.left(eq);
    // joinedValue is written even when the answer is false, so it means something to a caller only
    // after a true.
    return arg.startsWith(u'-') && (name == QLatin1String("api-host") || name == QLatin1String("api-port"));
}

// A folder opens as the workspace; a file opens in its folder. A path that names nothing is
// still handed on, so the window says what is wrong with it.
void takePath(WindowLaunch &launch, const QString &path)
{
    // An absolute path ignores the folder given here; a relative one is resolved against the
    // working folder. The cleaning that follows works on the text alone and does not follow links.
    const QFileInfo info(QDir::current(), path);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    // "/w/src/a.cpp" gives the folder "/w/src" and the file itself. Both fields are set in either
    // branch, so the last path on the command line wins and a folder named after a file drops that
    // file.
    if (info.isFile()) {
        launch.openFolder = QFileInfo(absolute).path();
        launch.openFile = absolute;
    } else {
        launch.openFolder = absolute;
        launch.openFile.clear();
    }
}

} // namespace

WindowLaunch WindowLaunch::parse(const QStringList &arguments)
{
    WindowLaunch launch;
    if (arguments.isEmpty())
        return launch;
    const QString &first = arguments.first();
    // Decides whether the first argument is the program path. ["app", "--new-window"] starts at 1
    // and ["--new-window"] at 0, while a first argument that is a plain path is taken for the
    // program and skipped.
    qsizetype i = first.startsWith(u'-') || first.startsWith(kLinkScheme, Qt::CaseInsensitive) ? 0 : 1;
    bool optionsEnded = false;
    for (; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        const bool hasNext = i + 1 < arguments.size();
        bool joinedValue = false;
        if (optionsEnded) {
            if (!arg.isEmpty())
                takePath(launch, arg);
        } else if (arg == kEndOfOptions) {
            optionsEnded = true;
        } else if (arg == kNewWindow) {
            launch.newWindow = true;
        } else if (arg == kOpenFolder && hasNext
                   && !arguments.at(i + 1).startsWith(QLatin1String("--"))) {
            // A value may begin with one dash but not with two, which firstProblem mirrors. The
            // file goes because an explicit folder replaces a path given earlier. Without a usable
            // value the option falls through the chain and is ignored.
            launch.openFolder = arguments.at(++i);
            launch.openFile.clear();
        } else if (arg == kOpenUrl && hasNext) {
            // The next argument is the link whatever it begins with; firstProblem and
            // extractOpenUrl read it the same way.
            launch.openUrl = arguments.at(++i);
        } else if (arg.startsWith(kLinkScheme, Qt::CaseInsensitive)) {
            launch.openUrl = arg;
        } else if (arg.startsWith(QLatin1String("file:"))) {
            const QString local = QUrl(arg, QUrl::TolerantMode).toLocalFile();
            if (!local.isEmpty())
                takePath(launch, local);
        } else if (arg == kConnectHost) {
            // The target is optional: a following argument that begins with a dash is left for the
            // next round as an option of its own.
            launch.connectHost = true;
            if (hasNext && !arguments.at(i + 1).startsWith(u'-'))
                launch.connectHostTarget = arguments.at(++i);
        } else if (WindowLaunch::isToolkitOption(arg)) {
            // The value has to be stepped over, or "-style fusion" would open "fusion" as a path.
            // With "=" the value is inside the argument already.
            if (!arg.contains(u'=') && hasNext && !arguments.at(i + 1).startsWith(u'-'))
                ++i; // its value
        } else if (isBindOption(arg, &joinedValue)) {
            // Stepped over for the same reason: the 8080 of "--api-port 8080" is not a path. The
            // value itself is not kept in the launch.
            if (!joinedValue && hasNext && !arguments.at(i + 1).startsWith(u'-'))
                ++i; // its value
        } else if (!arg.startsWith(u'-') && !arg.isEmpty()) {
            takePath(launch, arg);
        }
    }
    return launch;
}

// Values must be consumed as parse consumes them, or a value would be judged as an option: in
// "--open-folder -x" both take "-x" as the folder. Plain arguments are passed over, and the scan
// stops at "--" because paths follow it.
QString WindowLaunch::firstProblem(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        const bool hasNext = i + 1 < arguments.size();
        bool joinedValue = false;
        if (arg == kEndOfOptions)
            return QString();
        if (!arg.startsWith(u'-') || arg == kNewWindow)
            continue;
        if (arg == kOpenFolder) {
            if (!hasNext || arguments.at(i + 1).startsWith(QLatin1String("--")))
                return QStringLiteral("--open-folder requires a folder");
            ++i;
        } else if (arg == kOpenUrl) {
            if (!hasNext)
                return QStringLiteral("--open-url requires a link");
            ++i;
        } else if (arg == kConnectHost) {
            if (hasNext && !arguments.at(i + 1).startsWith(u'-'))
                ++i;
        } else if (isBindOption(arg, &joinedValue)) {
            if (joinedValue)
                continue;
            if (!hasNext || arguments.at(i + 1).startsWith(u'-'))
                return QStringLiteral("%1 requires a value").arg(arg);
            ++i;
        } else {
            return QStringLiteral("Unknown option '%1'").arg(arg);
        }
    }
    return QString();
}

QStringList WindowLaunch::optionNames()
{
    return {kNewWindow, kOpenFolder, kOpenUrl, kConnectHost};
}

// Returns at the first match. An "--open-url" at the end of the list has no value and is passed
// over.
QString WindowLaunch::extractOpenUrl(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == kOpenUrl && i + 1 < arguments.size())
            return arguments.at(i + 1).trimmed();
        if (arg.startsWith(kLinkScheme, Qt::CaseInsensitive))
            return arg.trimmed();
    }
    return QString();
}

QString WindowLaunch::handOverUrl() const
{
    // One file: URL can carry a single path and nothing else, so a start that asks for more is not
    // handed over. takePath sets the folder along with the file, so an empty folder means there is
    // no file either.
    if (newWindow || connectHost || !openUrl.trimmed().isEmpty() || openFolder.trimmed().isEmpty())
        return QString();
    QString path = openFile;
    if (path.isEmpty()) {
        const WorkspaceHandle handle = WorkspaceHandle::parse(openFolder.trimmed());
        // A remote folder, or a value the window must say is wrong, is for a window of its own.
        if (!handle.isLocal())
            return QString();
        // Relative to this process's working folder, which the running window does not share.
        path = QFileInfo(handle.path).absoluteFilePath();
    }
    return QUrl::fromLocalFile(QDir::cleanPath(path)).toString(QUrl::FullyEncoded);
}

// The order matters to parse. "--" and the file come last, since what follows "--" is read as a
// path, and the file then sets the folder again. Folder "/w" with file "/w/a.txt" gives
// "--open-folder /w -- /w/a.txt". A missing host target is followed by a dash or the end, so
// nothing is mistaken for it. Trimming decides whether a value is written, but the value goes out
// untrimmed.
QStringList WindowLaunch::toArgs() const
{
    QStringList args;
    if (newWindow)
        args << kNewWindow;
    if (!openFolder.trimmed().isEmpty())
        args << kOpenFolder << openFolder;
    if (connectHost) {
        args << kConnectHost;
        if (!connectHostTarget.trimmed().isEmpty())
            args << connectHostTarget;
    }
    if (!openUrl.trimmed().isEmpty())
        args << kOpenUrl << openUrl;
    // A path argument names the file and, by its folder, the workspace.
    if (!openFile.isEmpty())
        args << kEndOfOptions << openFile;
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
    // A copy, because the caller's launch is const and must not turn into a secondary one. The
    // flag makes the new process skip both the restored workspace and the Local API.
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
    // An app link alone does not count, so a start with just a link still restores the last
    // workspace.
    return newWindow || !openFolder.trimmed().isEmpty() || connectHost;
}

bool WindowLaunch::skipLocalApi() const
{
    return newWindow;
}

bool WindowLaunch::isToolkitOption(const QString &argument)
{
    static const QStringList names = {
        QStringLiteral("-platform"),      QStringLiteral("-platformpluginpath"),
        QStringLiteral("-plugin"),        QStringLiteral("-qwindow"),
        QStringLiteral("-style"),         QStringLiteral("-stylesheet"),
        QStringLiteral("-widgetcount"),   QStringLiteral("-reverse"),
        QStringLiteral("-qmljsdebugger"), QStringLiteral("-session"),
        QStringLiteral("-display"),       QStringLiteral("-geometry"),
        QStringLiteral("-name"),          QStringLiteral("-title"),
    };
    for (const QString &name : names) {
        if (argument == name)
            return true;
        // "-style=fusion" matches "-style" because "=" follows the name. Without that test
        // "-stylesheet" would match "-style" too. Names carry a single dash, so "--style" is not
        // matched.
        if (argument.size() > name.size() && argument.startsWith(name)
            && argument.at(name.size()) == u'=')
            return true;
    }
    return false;
}
