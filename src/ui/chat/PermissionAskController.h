#pragma once

#include "agent/PermissionAsk.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

class PermissionEngine;
class QWidget;

// Answers the permission engine's asks for one window: a chat page takes an ask inline
// when the handler accepts it, otherwise a modal question asks, defaulting to No.
// GUI thread only.
class PermissionAskController : public QObject
{
    Q_OBJECT
public:
    using InlineHandler = std::function<bool(const PermissionAsk &)>;

    PermissionAskController(PermissionEngine *engine, QWidget *dialogParent, QObject *parent = nullptr);

    void setInlineHandler(InlineHandler handler);
    const InlineHandler &inlineHandler() const { return m_inlineHandler; }
    PermissionEngine *engine() const;

    // Handles the ask on a later event-loop pass, once however often it is announced before.
    void onAskRequested(const PermissionAsk &ask);
    void showDialog(const PermissionAsk &ask);

private:
    void handle(const PermissionAsk &ask);

    QPointer<PermissionEngine> m_engine;
    QPointer<QWidget> m_dialogParent;
    QSet<QString> m_scheduledAskIds;
    InlineHandler m_inlineHandler;
};
