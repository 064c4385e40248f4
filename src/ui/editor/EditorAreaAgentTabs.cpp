// Agent and terminal tabs: they come with the editor area's agent and terminal tabs; until
// then nothing opens as such a tab.

#include "ui/editor/EditorArea.h"

QString EditorArea::openAgent(const QString &)
{
    return QString();
}

QString EditorArea::newAgent()
{
    return QString();
}

void EditorArea::openChat() {}
void EditorArea::attachFileToAgent(const QString &) {}

ChatPage *EditorArea::agentPage(const QString &) const
{
    return nullptr;
}

bool EditorArea::isAgentTabOpen(const QString &id) const
{
    return locatePage(agentPageId(id)).valid();
}

void EditorArea::hideAgentTab(const QString &) {}
void EditorArea::destroyAgentPage(const QString &) {}
void EditorArea::closeAgentTab(const QString &id)
{
    destroyAgentPage(id);
}
void EditorArea::destroyAllAgentPages() {}
void EditorArea::resetAgentPages() {}
void EditorArea::onSessionsReloaded() {}
void EditorArea::restoreOpenAgentTabs() {}

QStringList EditorArea::visibleAgentIds() const
{
    return QStringList();
}

void EditorArea::persistOpenAgentIds() {}
void EditorArea::decorateAgentTab(EditorTabWidget *, int, const QString &) {}
void EditorArea::refreshAgentTab(const QString &) {}
void EditorArea::openTerminal(const QString &) {}
void EditorArea::hideTerminalTab(const QString &) {}
void EditorArea::destroyTerminalPage(const QString &) {}
void EditorArea::closeTerminalTab(const QString &id)
{
    destroyTerminalPage(id);
}

bool EditorArea::isTerminalTabOpen(const QString &id) const
{
    return locatePage(terminalPageId(id)).valid();
}

void EditorArea::decorateTerminalTab(EditorTabWidget *, int, const QString &) {}
void EditorArea::refreshTerminalTab(const QString &) {}
