/*
 * The three structs are scope guards that a test holds as locals: the constructor opens a
 * workspace, swaps the terminal backends or starts listening to the log, and the destructor
 * closes, resets or disconnects again. None can be copied, since the copy's destructor would undo
 * the work a second time. The two lookups need a built window and give null when nothing matches,
 * so a test has to check the result before it uses it.
 */
#pragma once

// Shared by the window wiring tests: the log lines given out while a tap lives, the
// window's top-bar entries and shortcuts found by their texts, a temporary workspace and
// terminals without a shell.

#include "core/HostRequestPool.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSessionService.h"
#include "workspace/WorkspaceService.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QShortcut>
#include <QStringList>
#include <QTest>

namespace WindowTestKit {

// A temporary folder opened as the application's workspace.
struct OpenWorkspace
{
    QTemporaryDir dir;
    QString root;
    bool ok = false;
    OpenWorkspace()
    {
        // Both preferences are written before open(), so they are in force when the workspace
        // opens. The destructor does not put them back.
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        UiTestKit::settings()->setPreference(QStringLiteral("worktree_cleanup_interval_hours"), 0);
        // canonicalPath() resolves symbolic links, so root can differ from dir.path(); compare
        // paths against root.
        root = QDir(dir.path()).canonicalPath();
        ok = UiTestKit::app()->workspaceService()->open(root).ok;
    }
    ~OpenWorkspace()
    {
        // Pool work may still use files of the folder, so it gets up to five seconds per pool to
        // finish before the workspace closes. The folder itself goes last, when the member dir is
        // destroyed after this body.
        QThreadPool::globalInstance()->waitForDone(5000);
        HostRequestPool::pool()->waitForDone(5000);
        UiTestKit::app()->workspaceService()->close();
    }
    OpenWorkspace(const OpenWorkspace &) = delete;
    OpenWorkspace &operator=(const OpenWorkspace &) = delete;
    // Replaces a file of the same name and returns its full path, or an empty string if it cannot
    // be opened, as when name lies in a subfolder that does not exist.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = root + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(bytes);
        return path;
    }
};

// The application's terminals on in-memory backends until the object dies.
struct MemoryTerminals
{
    TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
    MemoryTerminals()
    {
        terminals->setLocalBackendFactory([] { return new MemoryPtyBackend; });
    }
    ~MemoryTerminals()
    {
        // The sessions close before the factory is cleared, so none on a memory backend outlives
        // this object.
        terminals->closeAll();
        terminals->setLocalBackendFactory({});
    }
    MemoryTerminals(const MemoryTerminals &) = delete;
    MemoryTerminals &operator=(const MemoryTerminals &) = delete;
};

struct LogTap
{
    // Filled together with channels, so the same index in both lists belongs to one log entry.
    QStringList lines;
    QStringList channels; // the channel of each line
    QMetaObject::Connection connection;
    LogTap()
    {
        // No context object is passed, so Qt would not drop the connection with the tap; the
        // destructor must, because the lambda holds this.
        connection = QObject::connect(AppLog::instance(), &AppLog::lineAppended,
                                      [this](const QString &channel, const QString &line) {
                                          channels.append(channel);
                                          lines.append(line);
                                      });
    }
    ~LogTap() { QObject::disconnect(connection); }
    LogTap(const LogTap &) = delete;
    LogTap &operator=(const LogTap &) = delete;
    bool contains(const QString &text) const
    {
        for (const QString &line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
};

inline QAction *topBarAction(MainWindow &window, const QString &text)
{
    for (QAction *action : window.findChild<TopBar *>()->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Compares key sequences rather than text, so "ctrl+p" finds the same shortcut as "Ctrl+P".
inline QShortcut *windowShortcut(MainWindow &window, const QString &keys)
{
    for (QShortcut *shortcut : window.findChildren<QShortcut *>()) {
        if (shortcut->key() == QKeySequence(keys))
            return shortcut;
    }
    return nullptr;
}

// False if the window has not become active within five seconds. Key presses reach window
// shortcuts only in an active window.
inline bool showActive(MainWindow &window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, 5000);
}

} // namespace WindowTestKit
