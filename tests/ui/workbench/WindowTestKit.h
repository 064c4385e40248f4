#pragma once

// Shared by the window wiring tests: the log lines given out while a tap lives, and the
// window's top-bar entries and shortcuts found by their texts.

#include "core/AppLog.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QShortcut>
#include <QStringList>
#include <QTest>

namespace WindowTestKit {

struct LogTap
{
    QStringList lines;
    QStringList channels; // the channel of each line
    QMetaObject::Connection connection;
    LogTap()
    {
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

inline QShortcut *windowShortcut(MainWindow &window, const QString &keys)
{
    for (QShortcut *shortcut : window.findChildren<QShortcut *>()) {
        if (shortcut->key() == QKeySequence(keys))
            return shortcut;
    }
    return nullptr;
}

inline bool showActive(MainWindow &window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, 5000);
}

} // namespace WindowTestKit
