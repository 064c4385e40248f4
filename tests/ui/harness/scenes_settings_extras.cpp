// Scenes of the settings page's MCP, skills and workspace cards. Each builds its files in a
// home and workspace of its own (HOME points there for the rest of the run), never in the
// person's own.

#include "UiScene.h"

#include "../settings/SettingsTestServices.h"

#include "agent/SkillsProvider.h"
#include "app/VorlixApp.h"
#include "mcp/HooksService.h"
#include "mcp/McpManager.h"
#include "ui/settings/SettingsPage.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A private home and a workspace folder below it.
QString sceneHome()
{
    // One directory serves the whole run, and QTemporaryDir removes it when the program ends.
    static QTemporaryDir home;
    // The initialiser runs on the first call only, so HOME moves once. Scenes call this before
    // they write files or build the page, so that whatever reads HOME afterwards finds the private
    // folder.
    static const bool moved = [] {
        qputenv("HOME", home.path().toLocal8Bit());
        return true;
    }();
    Q_UNUSED(moved);
    return home.path();
}

// Creates missing parent folders and replaces old content, so scenes can be built repeatedly. If
// the file cannot be opened, nothing is written and no error is reported.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QString openSceneWorkspace()
{
    // The path is the same for each scene, so files one scene writes into the workspace are still
    // there for a later one in the same run.
    const QString root = sceneHome() + QStringLiteral("/projects/shop");
    QDir().mkpath(root);
    VorlixApp::instance()->workspaceService()->open(root);
    return root;
}

// Scrolls the current section to its end once the column has its height.
void scrollToEnd(SettingsPage *page)
{
    // The zero timer fires once control is back in the event loop. With page as its context, it is
    // dropped if the page is deleted before that.
    QTimer::singleShot(0, page, [page] {
        auto *stack = page->findChild<QStackedWidget *>(QStringLiteral("settingsStack"));
        if (auto *scroll = stack->currentWidget()->findChild<QScrollArea *>(QStringLiteral("settingsScroll")))
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

QString fakeServerScript()
{
    // The environment variable wins over the path compiled in; an empty value counts as unset.
    QString source = qEnvironmentVariable("VORLIX_SOURCE_DIR");
    if (source.isEmpty())
        source = QStringLiteral(VORLIX_HARNESS_SOURCE_DIR);
    return source + QStringLiteral("/tests/fakes/fake_mcp_stdio.py");
}

// Configuration files come first, then the services reload them, and the page is built last, so it
// opens on servers and hooks that are already loaded.
QWidget *mcpScene(bool scrolledToHooks)
{
    const QString home = sceneHome();
    const QString script = home + QStringLiteral("/docs-server.json");
    // The tool list for the docs server. Its path is the second argument in mcp.json, after the
    // script that python3 runs.
    writeFile(script, R"({"tools": [{"name": "search_docs", "inputSchema": {"type": "object"}},
                                     {"name": "read_page", "inputSchema": {"type": "object"}},
                                     {"name": "list_sections", "inputSchema": {"type": "object"}}]})");
    // The two-argument arg() fills both places in one pass, so a percent sign in the first path is
    // not taken for a placeholder.
    writeFile(home + QStringLiteral("/.vorlix/mcp.json"),
              QStringLiteral(R"({"mcpServers": {
                  "docs": {"command": "/usr/bin/python3", "args": ["%1", "%2"]},
                  "tickets": {"command": "/opt/tickets/bin/tickets-mcp", "args": ["--stdio"]}}})")
                  .arg(fakeServerScript(), script)
                  .toUtf8());
    const QString root = openSceneWorkspace();
    writeFile(root + QStringLiteral("/.vorlix/mcp.json"),
              R"({"mcpServers": {"shop-db": {"command": "npx", "args": ["shop-db-mcp", "--read-only"]}}})");
    writeFile(root + QStringLiteral("/.vorlix/hooks.json"),
              R"({"hooks": {"sessionStart": [{"command": "./scripts/warm-cache.sh"}]}})");
    VorlixApp::instance()->hooksService()->reload();

    // The shot shows the servers once started, so it waits for them (bounded).
    McpManager *manager = VorlixApp::instance()->mcpManager();
    // The loop ends on reloadFinished or after 15 seconds, whichever comes first. It is entered
    // only if reload() returns true; otherwise the page is built at once. The timer is tied to the
    // loop, so it cannot fire into it after this function has returned.
    QEventLoop loop;
    QObject::connect(manager, &McpManager::reloadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    if (manager->reload())
        loop.exec();

    auto *page = new SettingsPage(appSettingsServices());
    page->resize(1100, 820);
    page->showSection(QStringLiteral("mcp"));
    if (!scrolledToHooks)
        return page;
    // The section is taller than the shot: the second scene shows its lower half.
    scrollToEnd(page);
    return page;
}

// The extra text holds whole front matter lines, and each must end in a newline because the
// closing dashes follow directly. The name fills both the name field and the heading.
void writeSkill(const QString &folder, const QString &name, const QString &extra)
{
    writeFile(folder + QLatin1Char('/') + name + QStringLiteral("/SKILL.md"),
              QStringLiteral("---\nname: %1\n%2---\n\n# %1\n").arg(name, extra).toUtf8());
}

QWidget *skillsScene()
{
    const QString home = sceneHome();
    const QString builtIn = home + QStringLiteral("/bundled-skills");
    // Set before the page is built, and it stays set for the rest of the run.
    SkillsProvider::setBundledSkillsRootForTests(builtIn);
    writeSkill(builtIn, QStringLiteral("commit-messages"),
               QStringLiteral("description: Write short, imperative commit messages from the staged diff.\n"));
    writeSkill(home + QStringLiteral("/.vorlix/skills"), QStringLiteral("code-review"),
               QStringLiteral("description: Review a change for bugs, missing tests and unclear names.\n"));
    // Two front matter lines here: this skill also turns off model invocation, unlike its
    // neighbour.
    writeSkill(home + QStringLiteral("/.vorlix/skills"), QStringLiteral("release-notes"),
               QStringLiteral("description: Draft release notes from merged changes.\n"
                              "disable-model-invocation: true\n"));
    const QString root = openSceneWorkspace();
    writeSkill(root + QStringLiteral("/.vorlix/skills"), QStringLiteral("shop-migrations"),
               QStringLiteral("description: How this repository writes and checks database migrations.\n"));
    auto *page = new SettingsPage(appSettingsServices());
    page->resize(1100, 820);
    page->showSection(QStringLiteral("skills"));
    return page;
}

QWidget *foldersScene()
{
    const QString home = sceneHome();
    openSceneWorkspace();
    WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
    // These folders lie beside the workspace's shop folder, not inside it. Each is created before
    // it is added, so the service is given a path that exists.
    for (const char *name : {"shared-libs", "design-tokens"}) {
        const QString folder = home + QStringLiteral("/projects/") + QString::fromLatin1(name);
        QDir().mkpath(folder);
        workspace->addExtraFolder(folder);
    }
    auto *page = new SettingsPage(appSettingsServices());
    page->resize(1100, 820);
    page->showSection(QStringLiteral("general"));
    // The cards follow the long preference panel.
    scrollToEnd(page);
    return page;
}

} // namespace

VORLIX_UI_SCENE("settings-mcp", [] { return mcpScene(false); });
VORLIX_UI_SCENE("settings-mcp-hooks", [] { return mcpScene(true); });
VORLIX_UI_SCENE("settings-skills", [] { return skillsScene(); });
VORLIX_UI_SCENE("settings-general-folders", [] { return foldersScene(); });
