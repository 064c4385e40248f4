// The mode the next turn takes: the mode selector, the conversation's mode in the store,
// and the look the selector, send and stop buttons take from it.

#include "ui/chat/ChatComposer.h"

#include "agent/AgentModeStore.h"
#include "sessions/AgentSessionService.h"
#include "ui/chat/ChatWidgetBuild.h"

#include <QComboBox>
#include <QPushButton>

namespace {

// Style sheets can select on this dynamic property, but Qt does not restyle a widget when a
// property changes, hence the repolish.
void setModeProperty(QWidget *widget, const QString &mode)
{
    if (!widget)
        return;
    widget->setProperty("mode", mode);
    ChatWidgetBuild::repolish(widget);
}

} // namespace

// A missing selector or an entry without data counts as "agent", so callers get a non-empty id.
QString ChatComposer::currentModeId() const
{
    const QString id = modeCombo ? modeCombo->currentData().toString() : QString();
    return id.isEmpty() ? QStringLiteral("agent") : id;
}

// Handles a change in the selector: the mode is stored and persisted before the new look is
// applied and listeners are told.
void ChatComposer::onModeChanged(int)
{
    const QString mode = currentModeId();
    if (services.agentModes)
        services.agentModes->setMode(conversationId, mode);
    if (services.agentSessions)
        services.agentSessions->persist();
    applyModeChrome();
    emit modeChanged(mode);
}

void ChatComposer::setMode(const QString &mode)
{
    if (modeCombo) {
        const int index = modeCombo->findData(mode);
        if (index >= 0) {
            // Signals are blocked so that moving the selector does not also run its change
            // handler; the store, the look and the signal are dealt with below.
            const bool blocked = modeCombo->blockSignals(true);
            modeCombo->setCurrentIndex(index);
            modeCombo->blockSignals(blocked);
        }
    }
    if (services.agentModes)
        services.agentModes->setMode(conversationId, mode);
    applyModeChrome();
    emit modeChanged(currentModeId());
}

// Carries the stored mode into the selector without writing back to the store. An unknown mode, or
// the one already shown, changes nothing and emits nothing.
void ChatComposer::syncModeFromStore()
{
    if (!modeCombo || !services.agentModes)
        return;
    QString mode = services.agentModes->mode(conversationId);
    // The selector is searched for "ask" when the store holds "chat"; the stored value itself
    // stays as it is.
    if (mode == QLatin1String("chat"))
        mode = QStringLiteral("ask");
    const int index = modeCombo->findData(mode, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 || index == modeCombo->currentIndex())
        return;
    const bool blocked = modeCombo->blockSignals(true);
    modeCombo->setCurrentIndex(index);
    applyModeChrome();
    // The block covers the combo box alone, so the composer's own signal still reaches its
    // listeners.
    emit modeChanged(currentModeId());
    modeCombo->blockSignals(blocked);
}

void ChatComposer::applyModeChrome()
{
    if (!modeCombo)
        return;
    const QString mode = currentModeId();
    setModeProperty(modeCombo, mode);
    setModeProperty(sendButton, mode);
    setModeProperty(stopButton, mode);
}
