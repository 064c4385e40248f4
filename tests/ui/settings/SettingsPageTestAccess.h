#pragma once

#include "ui/chat/ModelPickerPopup.h"
#include "ui/chat/ModelPickerTrigger.h"
#include "ui/settings/SettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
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
    // The agent card, the hooks card and the model controls.
    static QSpinBox *timeoutBox(const SettingsPage &page) { return page.m_aiTimeoutSpin; }
    static QCheckBox *autoApplyBox(const SettingsPage &page) { return page.m_autoApplyCheck; }
    static QComboBox *permissionBox(const SettingsPage &page) { return page.m_permissionBox; }
    static QCheckBox *promptDumpBox(const SettingsPage &page) { return page.m_debugPromptCheck; }
    static QCheckBox *confineBox(const SettingsPage &page) { return page.m_shellConfineCheck; }
    static QPlainTextEdit *denyEditor(const SettingsPage &page) { return page.m_shellDenyEdit; }
    static QPlainTextEdit *allowEditor(const SettingsPage &page) { return page.m_shellAllowEdit; }
    static QComboBox *sandboxBox(const SettingsPage &page) { return page.m_sandboxBox; }
    static QCheckBox *denyNetworkBox(const SettingsPage &page) { return page.m_denyNetworkCheck; }
    static QComboBox *protocolBox(const SettingsPage &page) { return page.m_protocolBox; }
    static QLabel *hooksStatus(const SettingsPage &page) { return page.m_hooksStatus; }
    static QPushButton *hooksReloadButton(const SettingsPage &page) { return page.m_hooksReloadButton; }
    static QLabel *modeChip(const SettingsPage &page) { return page.m_modeChip; }
    static ModelPickerTrigger *agentModelTrigger(const SettingsPage &page) { return page.m_agentModelTrigger; }
    static ModelPickerTrigger *modelsModelTrigger(const SettingsPage &page) { return page.m_modelsModelTrigger; }
    static ModelPickerPopup *modelPicker(const SettingsPage &page) { return page.m_modelPicker; }
    static QLabel *modelStatus(const SettingsPage &page) { return page.m_modelStatus; }
    static QCheckBox *openAiSwitch(const SettingsPage &page) { return page.m_openAiSwitch; }
    static QLineEdit *openAiKeyField(const SettingsPage &page) { return page.m_openAiKeyEdit; }
    static QLineEdit *openAiBaseUrlField(const SettingsPage &page) { return page.m_openAiBaseUrlEdit; }
    static QCheckBox *anthropicSwitch(const SettingsPage &page) { return page.m_anthropicSwitch; }
    static QLineEdit *anthropicKeyField(const SettingsPage &page) { return page.m_anthropicKeyEdit; }
    static QCheckBox *googleSwitch(const SettingsPage &page) { return page.m_googleSwitch; }
    static QLineEdit *googleKeyField(const SettingsPage &page) { return page.m_googleKeyEdit; }
    static QLineEdit *modelSearch(const SettingsPage &page) { return page.m_modelSearch; }
    static QWidget *modelList(const SettingsPage &page) { return page.m_modelList; }
    static QLabel *modelHint(const SettingsPage &page) { return page.m_modelHint; }
    static QPushButton *showAllModelsButton(const SettingsPage &page) { return page.m_showAllModelsButton; }
    static QPushButton *enableAllModelsButton(const SettingsPage &page) { return page.m_enableAllModelsButton; }
    static QPushButton *modelsRefreshButton(const SettingsPage &page) { return page.m_modelsRefreshButton; }
    static void openDefaultModelPicker(SettingsPage &page, QWidget *anchor) { page.openDefaultModelPicker(anchor); }
    static void refreshAiModels(SettingsPage &page) { page.refreshAiModels(); }
    // Runs `step` as the Local API write-back or a model-list rebuild runs: with the
    // loading flag set, restoring the value it found.
    static void whileLoading(SettingsPage &page, const std::function<void()> &step)
    {
        QScopedValueRollback<bool> loading(page.m_loading, true);
        step();
    }
};
