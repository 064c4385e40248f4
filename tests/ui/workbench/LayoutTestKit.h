/*
 * Looks up the pieces of a live MainWindow once, when Parts is constructed, and keeps them as
 * plain pointers that the tests then read and drive. A test builds the window first, then Parts,
 * and checks complete() before it follows a pointer, since a failed lookup leaves null. The free
 * functions need no Parts: they read a splitter's saved state, show the window at a chosen size,
 * and put the layout settings back to known values.
 */
#pragma once

// Shared by the layout tests: the window's panels, splitters, toggles and timers found by
// their names and texts, the sizes a splitter was given, and the layout settings reset.

#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QDataStream>
#include <QPropertyAnimation>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace LayoutTestKit {

struct Parts
{
    explicit Parts(MainWindow &window)
        : window(window)
    {
        workbench = window.findChild<QSplitter *>(QStringLiteral("workbenchSplitter"));
        center = window.findChild<QSplitter *>(QStringLiteral("centerSplitter"));
        side = window.findChild<SidePanel *>();
        aux = window.findChild<AuxPanel *>();
        bottom = window.findChild<BottomPanel *>();
        bar = window.findChild<ActivityBar *>();
        top = window.findChild<TopBar *>();
        centralRoot = window.findChild<QWidget *>(QStringLiteral("centralRoot"));
        workbenchRoot = window.findChild<QWidget *>(QStringLiteral("workbenchRoot"));
        // The animations are told apart by the widget they move, so side and aux must already be
        // found when this loop runs.
        for (QPropertyAnimation *animation : window.findChildren<QPropertyAnimation *>()) {
            if (animation->targetObject() == side)
                sideSlide = animation;
            else if (animation->targetObject() == aux)
                auxSlide = animation;
        }
        // Matched by tooltip, so rewording one leaves its pointer null and complete() false. The
        // output panel's button is matched by prefix, which allows more text after it.
        for (QToolButton *button : window.statusBar()->findChildren<QToolButton *>()) {
            if (button->toolTip() == QLatin1String("Toggle Primary Side Bar"))
                primaryToggle = button;
            else if (button->toolTip() == QLatin1String("Toggle Auxiliary Panel"))
                auxiliaryToggle = button;
            else if (button->toolTip().startsWith(QLatin1String("Toggle Output Panel")))
                bottomToggle = button;
        }
        // Recognised only by being single-shot with a 400 ms interval. Changing that interval in
        // the window means changing it here, and if several timers match, the last one wins.
        for (QTimer *timer : window.findChildren<QTimer *>()) {
            if (timer->interval() == 400 && timer->isSingleShot())
                persistTimer = timer;
        }
    }
    bool complete() const
    {
        return workbench && center && side && aux && bottom && bar && top && centralRoot
            && workbenchRoot && sideSlide && auxSlide && primaryToggle && auxiliaryToggle
            && bottomToggle && persistTimer;
    }
    // Needs a non-null top. The text must match exactly, including any ampersand or ellipsis, and
    // the first match is returned.
    QAction *entry(const QString &text) const
    {
        for (QAction *action : top->findChildren<QAction *>()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
    // Read afresh on each call, unlike the pointers, so it follows mode changes; an unset property
    // gives an empty string.
    QString mode() const { return window.property("workbenchMode").toString(); }

    // Held by reference, so the window must outlive this object.
    MainWindow &window;
    QSplitter *workbench = nullptr;
    QSplitter *center = nullptr;
    SidePanel *side = nullptr;
    AuxPanel *aux = nullptr;
    BottomPanel *bottom = nullptr;
    ActivityBar *bar = nullptr;
    TopBar *top = nullptr;
    QWidget *centralRoot = nullptr;
    QWidget *workbenchRoot = nullptr;
    QPropertyAnimation *sideSlide = nullptr;
    QPropertyAnimation *auxSlide = nullptr;
    QToolButton *primaryToggle = nullptr;
    QToolButton *auxiliaryToggle = nullptr;
    QToolButton *bottomToggle = nullptr;
    QTimer *persistTimer = nullptr;
};

// The sizes last handed to the splitter, before its own layout fits them to its width.
inline QList<int> givenSizes(const QSplitter *splitter)
{
    QByteArray state = splitter->saveState();
    QDataStream stream(&state, QIODevice::ReadOnly);
    qint32 marker = 0;
    qint32 version = 0;
    QList<int> sizes;
    // The read order follows the layout of QSplitter's saved state: two 32-bit integers, then the
    // list of sizes. QSplitter::sizes() would not do here, as it reports 0 for a hidden panel.
    stream >> marker >> version >> sizes;
    return sizes;
}

inline AppSettings *settings()
{
    return UiTestKit::settings();
}

inline bool showAt(MainWindow &window, int width, int height = 760)
{
    // Resized before showing, so the window first appears at the requested size. The result is
    // false if it is not exposed within 5 seconds.
    window.resize(width, height);
    window.show();
    return QTest::qWaitForWindowExposed(&window, 5000);
}

inline void resetLayoutSettings()
{
    // This local hides the settings() function above, hence the direct call to UiTestKit.
    AppSettings *settings = UiTestKit::settings();
    settings->setPrimarySideVisible(true);
    settings->setAuxiliarySideVisible(false);
    settings->setBottomPanelVisible(false);
    settings->setStatusBarVisible(true);
    // Sizes are reset for the hidden panels too, so a value stored by an earlier test does not
    // carry over.
    settings->setPrimarySideWidth(260);
    settings->setAuxiliarySideWidth(280);
    settings->setBottomPanelHeight(180);
    settings->setPreference(QStringLiteral("window_layout"), QStringLiteral("remember"));
    settings->setPreference(QStringLiteral("window_restoration"), QStringLiteral("remember"));
    settings->setPreference(QStringLiteral("title_bar_visible"), true);
    settings->setPreference(QStringLiteral("pinned_title_actions"), true);
    settings->setPreference(QStringLiteral("reduce_transparency"), false);
}

} // namespace LayoutTestKit
