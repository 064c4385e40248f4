#pragma once

// Mouse helpers of the Source Control tests under X: a pointer move and a click on an entry
// of the next popup menu.

#include "../workbench/X11TestKit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QPoint>
#include <QTimer>

#include <memory>

namespace ScmX11Kit {

inline bool moveTo(const QPoint &global)
{
    return X11TestKit::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                QString::number(global.x()), QString::number(global.y())});
}

// When the next popup menu shows, clicks the entry `text` with the mouse. The menu's own loop
// runs meanwhile, so this polls from a timer of its own, for a bounded time.
inline std::shared_ptr<bool> clickWhenShown(const QString &text)
{
    auto clicked = std::make_shared<bool>(false);
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(25);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clicked, text, tries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) {
            if (++*tries >= 400)
                timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        for (QAction *action : menu->actions()) {
            if (action->text() == text) {
                *clicked = moveTo(menu->mapToGlobal(menu->actionGeometry(action).center()))
                    && X11TestKit::xdotool({QStringLiteral("click"), QStringLiteral("1")});
                break;
            }
        }
        if (!*clicked)
            menu->close();
    });
    timer->start();
    return clicked;
}

} // namespace ScmX11Kit
