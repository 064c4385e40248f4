#pragma once

#include "agent/PermissionAsk.h"

#include <QObject>
#include <QPointer>

#include <functional>

class PermissionEngine;
class QWidget;

// Answers the permission engine's asks for one window: a chat page takes an ask inline
// when the handler accepts it, otherwise a dialog asks. Showing asks is not built yet;
// the controller keeps its engine and handler.
class PermissionAskController : public QObject
{
    Q_OBJECT
public:
    using InlineHandler = std::function<bool(const PermissionAsk &)>;

    PermissionAskController(PermissionEngine *engine, QWidget *dialogParent, QObject *parent = nullptr);

    void setInlineHandler(InlineHandler handler);
    const InlineHandler &inlineHandler() const { return m_inlineHandler; }
    PermissionEngine *engine() const { return m_engine; }

private:
    PermissionEngine *m_engine = nullptr;
    QPointer<QWidget> m_dialogParent;
    InlineHandler m_inlineHandler;
};
