#include "ui/chat/PermissionAskController.h"

#include <QWidget>

PermissionAskController::PermissionAskController(PermissionEngine *engine, QWidget *dialogParent,
                                                 QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_dialogParent(dialogParent)
{
}

void PermissionAskController::setInlineHandler(InlineHandler handler)
{
    m_inlineHandler = std::move(handler);
}
