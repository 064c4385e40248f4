#pragma once

#include "ui/settings/SettingsPage.h"

#include <QScopedValueRollback>

#include <functional>

// What the settings page's tests read of it: how often it filled and refreshed, its section
// pages and its loading flag.
class SettingsPageTestAccess
{
public:
    static int fills(const SettingsPage &page) { return page.m_runs.fills; }
    static int aiModelRefreshes(const SettingsPage &page) { return page.m_runs.aiModels; }
    static int mcpRefreshes(const SettingsPage &page) { return page.m_runs.mcpList; }
    static int hooksRefreshes(const SettingsPage &page) { return page.m_runs.hooks; }
    static int skillsRefreshes(const SettingsPage &page) { return page.m_runs.skills; }
    static bool loading(const SettingsPage &page) { return page.m_loading; }
    static QWidget *sectionPage(const SettingsPage &page, const QString &id)
    {
        return page.m_sectionPages.value(id);
    }
    static QStringList sectionIds(const SettingsPage &page) { return page.m_sectionPages.keys(); }
    // Runs `step` as the Local API write-back or a model-list rebuild runs: with the
    // loading flag set, restoring the value it found.
    static void whileLoading(SettingsPage &page, const std::function<void()> &step)
    {
        QScopedValueRollback<bool> loading(page.m_loading, true);
        step();
    }
};
