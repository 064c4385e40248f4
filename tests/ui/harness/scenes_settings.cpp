// Scenes of the settings page: a section of each kind, the search narrowed to git, and the
// navigation stacked above a narrow page.

#include "UiScene.h"

#include "ui/settings/SettingsPage.h"

#include <QLineEdit>

namespace {

QWidget *settingsScene(const QString &section, const QString &search, const QSize &size)
{
    auto *page = new SettingsPage;
    if (!section.isEmpty())
        page->showSection(section);
    if (!search.isEmpty())
        page->findChild<QLineEdit *>(QStringLiteral("settingsSearch"))->setText(search);
    page->resize(size);
    return page;
}

} // namespace

VORLIX_UI_SCENE("settings-general", [] { return settingsScene(QString(), QString(), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-beta",
                [] { return settingsScene(QStringLiteral("beta"), QString(), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-search-git",
                [] { return settingsScene(QString(), QStringLiteral("git"), QSize(1100, 760)); });
VORLIX_UI_SCENE("settings-narrow", [] { return settingsScene(QString(), QString(), QSize(700, 760)); });
