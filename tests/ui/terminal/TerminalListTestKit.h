#pragma once

// Shared by the terminal list tests: a real terminal service over in-memory shells behind the
// application's accessor, and lookups of a list's rows and their parts.
#include "UiTestKit.h"

#include "support/WorkspaceFixture.h"

#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalListWidget.h"

#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QProxyStyle>
#include <QToolButton>

#include <memory>

namespace TerminalListTest {

struct Terminals
{
    std::unique_ptr<TestSupport::WorkspaceFixture> ws = std::make_unique<TestSupport::WorkspaceFixture>();
    std::unique_ptr<UiTestKit> kit = std::make_unique<UiTestKit>();
    TerminalSessionService *service = nullptr;
    QHash<QString, MemoryPtyBackend *> backends;
    MemoryPtyBackend *lastBackend = nullptr;
    // Off: new shells stay in starting until completeStart().
    bool startAtOnce = true;

    Terminals()
    {
        service = kit->replace(std::make_unique<TerminalSessionService>(ws->bus(), ws->workspace()));
        service->setLocalBackendFactory([this] {
            lastBackend = new MemoryPtyBackend;
            lastBackend->setCompleteAtOnce(startAtOnce);
            return lastBackend;
        });
    }
    ~Terminals()
    {
        if (service)
            service->closeAll();
        kit.reset();
        ws.reset();
    }

    // A running (or starting) session with this title, in `folder` when one is given.
    TerminalSession *add(const QString &title = QString(), const QString &folder = QString())
    {
        TerminalSession *session = folder.isEmpty() ? service->create() : service->createIn(folder);
        if (!session)
            return nullptr;
        backends.insert(session->id(), lastBackend);
        if (!title.isEmpty())
            service->rename(session->id(), title);
        return session;
    }
    MemoryPtyBackend *backend(TerminalSession *session) const { return backends.value(session->id()); }
    void exit(TerminalSession *session) { backend(session)->finish(0, QString()); }
};

inline QFrame *row(const TerminalListWidget &list, const QString &id)
{
    for (QFrame *frame : list.findChildren<QFrame *>()) {
        if (frame->property("sessionId").toString() == id)
            return frame;
    }
    return nullptr;
}

inline QLabel *part(const TerminalListWidget &list, const QString &id, const QString &name)
{
    QFrame *r = row(list, id);
    return r ? r->findChild<QLabel *>(name) : nullptr;
}

inline QLabel *dot(const TerminalListWidget &list, const QString &id)
{
    QFrame *r = row(list, id);
    if (!r)
        return nullptr;
    for (QLabel *label : r->findChildren<QLabel *>()) {
        if (label->objectName().startsWith(QLatin1String("terminalStatusDot")))
            return label;
    }
    return nullptr;
}

inline QToolButton *closeButton(const TerminalListWidget &list, const QString &id)
{
    QFrame *r = row(list, id);
    return r ? r->findChild<QToolButton *>(QStringLiteral("terminalSessionClose")) : nullptr;
}

// The ids of the rows in the order the rows layout holds them.
inline QStringList layoutOrder(const TerminalListWidget &list)
{
    QStringList ids;
    auto *host = list.findChild<QWidget *>(QStringLiteral("terminalListHost"));
    QLayout *layout = host ? host->layout() : nullptr;
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (QWidget *w = layout->itemAt(i)->widget())
            ids << w->property("sessionId").toString();
    }
    return ids;
}

// The ids of the rows the filter shows, in layout order.
inline QStringList shownOrder(const TerminalListWidget &list)
{
    QStringList ids;
    for (const QString &id : layoutOrder(list)) {
        if (QFrame *r = row(list, id); r && !r->isHidden())
            ids << id;
    }
    return ids;
}

// Counts the times a widget is polished by its style.
class PolishCounter : public QProxyStyle
{
public:
    int polishes = 0;
    void polish(QWidget *widget) override
    {
        ++polishes;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
};

} // namespace TerminalListTest
