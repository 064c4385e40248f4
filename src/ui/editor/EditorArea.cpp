#include "ui/editor/EditorArea.h"

EditorArea::EditorArea(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("editorArea"));
}

void EditorArea::retranslateUi() {}
void EditorArea::closeActiveTab() {}
void EditorArea::closeOtherTabs() {}
void EditorArea::closeAllTabs() {}
void EditorArea::reopenClosedTab() {}
void EditorArea::openFile(const QString &) {}
void EditorArea::openFileAt(const QString &, int, int) {}
void EditorArea::openDiff(const DiffDocument &) {}
void EditorArea::closeDiff(const QString &) {}
void EditorArea::openExternalUrl(const QString &) {}
void EditorArea::openSettings(const QString &) {}
void EditorArea::openTerminal(const QString &) {}
void EditorArea::hideTerminalTab(const QString &) {}
QString EditorArea::openAgent(const QString &) { return QString(); }
void EditorArea::hideAgentTab(const QString &) {}
ChatPage *EditorArea::agentPage(const QString &) const { return nullptr; }
void EditorArea::attachFileToAgent(const QString &) {}
void EditorArea::openCanvas(const QString &) {}
void EditorArea::closeFileIfOpen(const QString &) {}
void EditorArea::retargetOpenFile(const QString &, const QString &) {}
void EditorArea::reloadFileIfOpenClean(const QString &) {}
void EditorArea::forceReloadFileIfOpen(const QString &) {}
void EditorArea::applyDiagnostics(const QString &, const QList<LspDiagnostic> &) {}
void EditorArea::openChat() {}
QString EditorArea::newAgent() { return QString(); }
QString EditorArea::currentTerminalId() const { return QString(); }
QString EditorArea::currentAgentId() const { return QString(); }
void EditorArea::openAbout() {}
void EditorArea::openWelcome() {}
bool EditorArea::saveCurrentFile() { return false; }
QString EditorArea::currentFilePath() const { return QString(); }
QString EditorArea::currentPageId() const { return QString(); }
void EditorArea::splitEditor(Qt::Orientation) {}
void EditorArea::setLoggedIn(bool, const QString &, const QString &) {}
void EditorArea::restoreOpenAgentTabs() {}
