#pragma once

#include "ui/settings/SettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpinBox>

#include <functional>

// What the settings page's tests read of it: how often it filled and refreshed, its section
// pages, its loading flag and the controls of its cards.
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
    // The hand-built controls of the language, theme, network and account cards.
    static QComboBox *languageBox(const SettingsPage &page) { return page.m_languageBox; }
    static QComboBox *themeBox(const SettingsPage &page) { return page.m_themeBox; }
    static QCheckBox *officialSwitch(const SettingsPage &page) { return page.m_officialApiCheck; }
    static QLineEdit *addressField(const SettingsPage &page) { return page.m_apiUrlEdit; }
    static QLabel *serverNote(const SettingsPage &page) { return page.m_serverNote; }
    static QLabel *customModeNote(const SettingsPage &page) { return page.m_customModeNote; }
    static QLabel *addressWarning(const SettingsPage &page) { return page.m_apiUrlWarning; }
    static QCheckBox *localApiSwitch(const SettingsPage &page) { return page.m_localApiCheck; }
    static QLineEdit *hostField(const SettingsPage &page) { return page.m_localApiHostEdit; }
    static QSpinBox *portBox(const SettingsPage &page) { return page.m_localApiPortSpin; }
    static QComboBox *providerBox(const SettingsPage &page) { return page.m_webSearchProviderBox; }
    static QLineEdit *keyField(const SettingsPage &page) { return page.m_webSearchKeyEdit; }
    static QPushButton *diagnosticsButton(const SettingsPage &page) { return page.m_diagnosticsButton; }
    static QLabel *diagnosticsResult(const SettingsPage &page) { return page.m_diagnosticsResult; }
    static QLabel *accountTitle(const SettingsPage &page) { return page.m_accountTitle; }
    static QLabel *accountDetail(const SettingsPage &page) { return page.m_accountDetail; }
    static QPushButton *accountButton(const SettingsPage &page) { return page.m_accountButton; }
    // Runs `step` as the Local API write-back or a model-list rebuild runs: with the
    // loading flag set, restoring the value it found.
    static void whileLoading(SettingsPage &page, const std::function<void()> &step)
    {
        QScopedValueRollback<bool> loading(page.m_loading, true);
        step();
    }
};
