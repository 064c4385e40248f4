#pragma once

#include <QList>
#include <QString>

// Which edit tools a model family is offered.
namespace AgentEditSurface {

// The allowed list adjusted to the model family; the remaining entries keep their order.
QList<QString> applyToAllowlist(QList<QString> allowed, const QString &model);
// Removes every entry equal to name ignoring case; nothing for a null list.
void removeEquivalent(QList<QString> *list, const QString &name);

} // namespace AgentEditSurface
