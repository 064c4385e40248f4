// Scenes of the Problems tab: a list of every severity in three files with a long message
// and the manager's status line, and the text of a list with nothing in it.

#include "SceneDiagnostics.h"
#include "UiScene.h"

#include "ui/workbench/BottomPanel.h"

#include <QTabWidget>

namespace {

BottomPanel *problemsTab(const QList<LspDiagnostic> &diagnostics, const QString &status)
{
    auto *panel = new BottomPanel;
    panel->setProblemsStatus(status);
    panel->setProblems(diagnostics);
    panel->ensureBuilt();
    panel->findChild<QTabWidget *>(QStringLiteral("bottomTabs"))->setCurrentIndex(BottomPanel::Problems);
    panel->resize(900, 260);
    return panel;
}

QWidget *problemsList()
{
    const QList<LspDiagnostic> diagnostics = sceneDiagnostics({
        {1, "src/app/main.cpp", 42, "use of undeclared identifier 'windw'; did you mean 'window'?"},
        {1, "src/lsp/LspClient.cpp", 7,
         "no matching function for call to 'send'\n  candidate function not viable: requires 2 "
         "arguments, but 3 were provided; candidate template ignored: could not match "
         "'QList<T>' against 'QJsonArray' because the argument types differ in their template "
         "parameters"},
        {2, "src/app/main.cpp", 118, "unused variable 'height'"},
        {2, "src/ui/workbench/TopBar.cpp", 64, "comparison of integers of different signs"},
        {3, "src/ui/workbench/TopBar.cpp", 12, "included header QDebug is not used directly"},
        {4, "src/lsp/LspClient.cpp", 210, "'auto' can be used here"},
    });
    return problemsTab(diagnostics, QStringLiteral("LSP ready: clangd"));
}

QWidget *problemsEmpty()
{
    return problemsTab({}, QStringLiteral("LSP ready: clangd"));
}

} // namespace

VORLIX_UI_SCENE("problems-list", [] { return problemsList(); });
VORLIX_UI_SCENE("problems-empty", [] { return problemsEmpty(); });
