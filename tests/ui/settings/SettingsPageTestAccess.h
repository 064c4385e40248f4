/*
 * Opens private members and methods of SettingsPage to tests through static functions that keep no
 * state of their own. Most read a member at the moment of the call, so a test calls again after a
 * step that may have changed it. A smaller group runs the page's own refresh, picker and delete
 * methods directly, without a click. emptyHeadings and cardOf walk layouts and parents by the
 * object names settingsCardTitle and settingsCard, and so depend on the page giving its titles and
 * cards those names. whileLoading writes a member for the length of one call and then puts the old
 * value back.
 */
#pragma once

#include "ui/chat/ModelPickerPopup.h"
#include "ui/chat/ModelPickerTrigger.h"
#include "mcp/McpManager.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/SettingsPrefsPanel.h"
#include "SettingsTestServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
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
    // The counts in m_runs come back by value, so a test that asks whether a step caused a refresh
    // reads the count before and after the step and compares the two.
    static int fills(const SettingsPage &page) { return page.m_runs.fills; }
    static int aiModelRefreshes(const SettingsPage &page) { return page.m_runs.aiModels; }
    static int mcpRefreshes(const SettingsPage &page) { return page.m_runs.mcpList; }
    static int hooksRefreshes(const SettingsPage &page) { return page.m_runs.hooks; }
    static int skillsRefreshes(const SettingsPage &page) { return page.m_runs.skills; }
    static bool loading(const SettingsPage &page) { return page.m_loading; }
    static QWidget *sectionPage(const SettingsPage &page, const QString &id)
    {
        // value() inserts nothing, and an id without a section gives a null pointer, so a test
        // checks the result before using it.
        return page.m_sectionPages.value(id);
    }
    // The ids come in the order of the container's keys, which need not be the order the sections
    // have on screen. Compare them as a set, or sort them first.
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
    static QLabel *localApiNote(const SettingsPage &page) { return page.m_localApiNote; }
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
    // Calls the page's method directly, so the test chooses the anchor widget and need not click a
    // trigger first.
    static void openDefaultModelPicker(SettingsPage &page, QWidget *anchor) { page.openDefaultModelPicker(anchor); }
    static void refreshAiModels(SettingsPage &page) { page.refreshAiModels(); }
    // The MCP card, the approval rows, the skills card and the workspace extras.
    static QString mcpRowText(const McpServerConfig &entry, const McpServerSnapshot *state)
    {
        // Called on the class and not on a page, so the text of a row can be checked from a config
        // and a snapshot alone, with no settings page built.
        return SettingsPage::mcpRowText(entry, state);
    }
    static QListWidget *mcpList(const SettingsPage &page) { return page.m_mcpList; }
    static QLabel *mcpStatus(const SettingsPage &page) { return page.m_mcpStatus; }
    static QLineEdit *mcpName(const SettingsPage &page) { return page.m_mcpNameEdit; }
    static QComboBox *mcpTransport(const SettingsPage &page) { return page.m_mcpTransportBox; }
    static QLineEdit *mcpCommand(const SettingsPage &page) { return page.m_mcpCommandEdit; }
    static QLineEdit *mcpArgs(const SettingsPage &page) { return page.m_mcpArgsEdit; }
    static QLineEdit *mcpUrl(const SettingsPage &page) { return page.m_mcpUrlEdit; }
    static QPushButton *mcpAddButton(const SettingsPage &page) { return page.m_mcpAddButton; }
    static QPushButton *mcpRemoveButton(const SettingsPage &page) { return page.m_mcpRemoveButton; }
    static QPushButton *mcpReloadButton(const SettingsPage &page) { return page.m_mcpReloadButton; }
    static QWidget *mcpProjectRows(const SettingsPage &page)
    {
        // The page keeps the layout and not the widget that holds the rows, so the widget is
        // reached through the layout. The result is null while there is no layout, and also when
        // the layout has not been installed on a widget.
        return page.m_mcpProjectLayout ? page.m_mcpProjectLayout->parentWidget() : nullptr;
    }
    static QWidget *hookFileRows(const SettingsPage &page)
    {
        // The same route as in mcpProjectRows, with the same two cases of a null result.
        return page.m_hookFilesLayout ? page.m_hookFilesLayout->parentWidget() : nullptr;
    }
    static void refreshMcpList(SettingsPage &page) { page.refreshMcpList(); }
    static void refreshHooksStatus(SettingsPage &page) { page.refreshHooksStatus(); }
    static QPushButton *skillNewButton(const SettingsPage &page) { return page.m_skillNewButton; }
    static QLabel *skillSummary(const SettingsPage &page) { return page.m_skillSummary; }
    static QWidget *skillList(const SettingsPage &page) { return page.m_skillList; }
    static void refreshSkillsList(SettingsPage &page) { page.refreshSkillsList(); }
    static void deleteSkill(SettingsPage &page, const QString &path, const QString &name)
    {
        // Runs the page's own handler with the path it is given, so a test passes the path of a
        // skill that it made for the purpose.
        page.onSkillDelete(path, name);
    }
    static QListWidget *extraFoldersList(const SettingsPage &page) { return page.m_extraFoldersList; }
    static QLabel *extraFoldersHint(const SettingsPage &page) { return page.m_extraFoldersHint; }
    static QPushButton *extraFolderAddButton(const SettingsPage &page) { return page.m_extraFolderAddButton; }
    static QPushButton *extraFolderRemoveButton(const SettingsPage &page) { return page.m_extraFolderRemoveButton; }
    static QPushButton *importButton(const SettingsPage &page) { return page.m_importButton; }
    static QPushButton *ignoreFileButton(const SettingsPage &page) { return page.m_ignoreFileButton; }
    // Asks a method of the page instead of reading a member, so the page itself finds the label
    // that belongs to the id.
    static QLabel *sectionLede(const SettingsPage &page, const QString &id) { return page.sectionLede(id); }
    // "<tab>: <title>" for every section title of a panel that the search leaves shown with
    // no shown card under it.
    static QStringList emptyHeadings(const SettingsPage &page)
    {
        // Collects over the panels in their order, and within a panel from top to bottom. Example:
        // title A, shown card, title B, hidden card, title C gives B and C. A has its card, the
        // card of B is skipped as hidden, and C reaches the end with none.
        QStringList empty;
        for (SettingsPrefsPanel *panel : page.m_panels) {
            // Each panel must have a layout by now. Only the direct items of that layout are
            // looked at, so a card nested deeper would not count for the title above it.
            QLayout *layout = panel->layout();
            // The title whose cards are being looked for. It is null until the first shown title,
            // so a card above that title reports nothing.
            QLabel *open = nullptr;
            bool cardSeen = false;
            // Judges the section that is ending. It captures by reference, so it sees the values
            // of open and cardSeen at the time of the call and has to run before they are set for
            // the next title.
            const auto close = [&] {
                if (open && !cardSeen)
                    empty << panel->tab() + QStringLiteral(": ") + open->text();
            };
            for (int i = 0; i < layout->count(); ++i) {
                QWidget *widget = layout->itemAt(i)->widget();
                // Spacers and nested layouts have no widget. isHidden() is used because it tells
                // whether the widget itself was hidden; isVisible() would also be false for
                // everything in a section that is not on screen, and each title would then be
                // skipped.
                if (!widget || widget->isHidden())
                    continue;
                if (widget->objectName() == QLatin1String("settingsCardTitle")) {
                    // A new title ends the section before it. Calling this after the two
                    // assignments below would judge the new title, with no card seen yet, and
                    // report it at once.
                    close();
                    // A titled widget that is not a QLabel gives null here, and close() then
                    // passes over that section.
                    open = qobject_cast<QLabel *>(widget);
                    cardSeen = false;
                } else if (widget->objectName() == QLatin1String("settingsCard")) {
                    cardSeen = true;
                }
            }
            // The last section has no title after it to end it, so it is judged once the loop is
            // done. Without this call an empty last section would be missed.
            close();
        }
        return empty;
    }
    // The card around a control.
    static QWidget *cardOf(QWidget *control)
    {
        // The walk starts at the control itself, so a card passed in is returned as its own card.
        // With nested cards the innermost wins, and a null control or one outside a card gives
        // null.
        for (QWidget *w = control; w; w = w->parentWidget()) {
            if (w->objectName() == QLatin1String("settingsCard"))
                return w;
        }
        return nullptr;
    }
    // Runs `step` as the Local API write-back or a model-list rebuild runs: with the
    // loading flag set, restoring the value it found.
    static void whileLoading(SettingsPage &page, const std::function<void()> &step)
    {
        // The rollback runs when the scope ends, also when the step throws. It restores the value
        // it found and not plain false, so a call nested in another leaves the flag set until the
        // outer one returns.
        QScopedValueRollback<bool> loading(page.m_loading, true);
        step();
    }
};
