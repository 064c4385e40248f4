/*
 * Builds the settings tab as a navigation list and a stack of scrolled pages, and keeps both in
 * step with the stored settings. The section table sets the order: rows, page builders and texts
 * are paired by index, while pages, cards and panel matches are looked up by section id. Selecting
 * a row switches the stack and refreshes sections whose content may have changed; the search hides
 * rows and cards, then moves the selection along the same path. Announcements from the settings
 * refill the controls, except during a fill, which m_loading marks. Building comes before
 * translating, loading and connecting, which use the widgets.
 */
#include "ui/settings/SettingsPage.h"

#include "account/SessionManager.h"
#include "settings/AppSettings.h"
#include "ui/settings/SettingsPrefsPanel.h"
#include "ui/settings/WheelGuard.h"
#include "workspace/WorkspaceService.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <iterator>

namespace {

constexpr int kNavWidth = 216;
constexpr int kNarrowBelow = 720;
constexpr int kColumnMaxWidth = 720;
// When stacked, the navigation stays between these two heights and its list below the third, so a
// longer list scrolls and the section page keeps the remaining height.
constexpr int kStackedNavMinHeight = 160;
constexpr int kStackedNavMaxHeight = 188;
constexpr int kStackedListMaxHeight = 120;

// One row of the navigation table. The id is the untranslated key that list rows carry and lookups
// compare; label and description hold source texts, only marked for translation here and passed
// through tr() on each retranslation.
struct SectionText
{
    const char *id;
    const char *label;
    const char *description;
};

// Navigation order. Texts are translated in the page's context.
constexpr SectionText kSectionTexts[] = {
    {"general", QT_TRANSLATE_NOOP("SettingsPage", "General"),
     QT_TRANSLATE_NOOP("SettingsPage", "Privacy, notifications, tips, and system behavior. "
                                       "Account-scoped rows sync when you are signed in.")},
    {"appearance", QT_TRANSLATE_NOOP("SettingsPage", "Appearance"),
     QT_TRANSLATE_NOOP("SettingsPage", "Theme, window chrome, title bar, and layout restoration.")},
    {"agents", QT_TRANSLATE_NOOP("SettingsPage", "Agents"),
     QT_TRANSLATE_NOOP("SettingsPage",
                       "Conversation, auto-run, and how agent writes are applied. Cloud inference "
                       "goes through vorlix-server; optional BYOK keys are proxied the same way.")},
    {"tab", QT_TRANSLATE_NOOP("SettingsPage", "Tab"),
     QT_TRANSLATE_NOOP("SettingsPage", "Language-server completions as you type. These apply to "
                                       "the editor, not cloud inference.")},
    {"models", QT_TRANSLATE_NOOP("SettingsPage", "Models"),
     QT_TRANSLATE_NOOP("SettingsPage",
                       "Pick the default model, then choose which models appear in the chat "
                       "picker. Unchecked models stay in this list so you can turn them back on.")},
    {"indexing", QT_TRANSLATE_NOOP("SettingsPage", "Indexing"),
     QT_TRANSLATE_NOOP("SettingsPage", "Local codebase index, ignore rules, and language servers.")},
    {"git", QT_TRANSLATE_NOOP("SettingsPage", "Git & PRs"),
     QT_TRANSLATE_NOOP("SettingsPage", "Commit attribution, branch names, and agent review prompts.")},
    {"network", QT_TRANSLATE_NOOP("SettingsPage", "Network"),
     QT_TRANSLATE_NOOP("SettingsPage", "vorlix-server URL, HTTP compatibility, and cloud-agent defaults.")},
    {"mcp", QT_TRANSLATE_NOOP("SettingsPage", "MCP"),
     QT_TRANSLATE_NOOP("SettingsPage", "Connect Model Context Protocol servers (stdio or SSE). "
                                       "Saved to ~/.vorlix/mcp.json.")},
    {"skills", QT_TRANSLATE_NOOP("SettingsPage", "Skills"),
     QT_TRANSLATE_NOOP("SettingsPage",
                       "Skills package domain-specific knowledge that the agent applies when "
                       "relevant. User skills live in ~/.vorlix/skills. Project skills live in "
                       ".vorlix/skills. Built-in skills cannot be deleted.")},
    {"account", QT_TRANSLATE_NOOP("SettingsPage", "Account"),
     QT_TRANSLATE_NOOP("SettingsPage", "Sign in so that your models, preferences, and agent "
                                       "sessions sync with vorlix-server.")},
    {"beta", QT_TRANSLATE_NOOP("SettingsPage", "Beta"),
     QT_TRANSLATE_NOOP("SettingsPage", "Diagnostics, traces, and experimental editor behavior.")},
};

} // namespace

SettingsPage::SettingsPage(const SettingsServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_settings(services.settings)
{
    setObjectName(QStringLiteral("settingsPage"));
    buildUi();
    retranslateUi();
    // Runs before the connections below exist, so nothing announced during this first fill can
    // start another.
    loadFromSettings();
    syncAccountFromSession();

    // A fill can itself cause announcements; without the check each of them would start a further
    // fill inside the running one.
    const auto reload = [this] {
        if (!m_loading)
            loadFromSettings();
    };
    connect(m_settings, &AppSettings::languageChanged, this, reload);
    connect(m_settings, &AppSettings::themeModeChanged, this, reload);
    connect(m_settings, &AppSettings::apiBaseUrlChanged, this, reload);
    connect(m_settings, &AppSettings::customApiBaseUrlEnabledChanged, this, reload);
    // One connection serves the model buttons and the fill, so an announcement fills once.
    connect(m_settings, &AppSettings::aiSettingsChanged, this, [this] {
        // Stands outside the check so that the model buttons follow the change even while a fill
        // is running.
        refreshModelTriggers();
        if (!m_loading)
            loadFromSettings();
    });
    // Only preferences that hand-built cards reflect matter here: one affects the account card,
    // the other two the auto-apply box. Other ids pass without effect.
    connect(m_settings, &AppSettings::preferenceChanged, this, [this](const QString &id) {
        if (id == QLatin1String("email_privacy_enabled"))
            syncAccountFromSession();
        else if (id == QLatin1String("inline_diffs") || id == QLatin1String("enable_shadow_workspace"))
            syncAutoApplyFromPreferences();
    });
    // The workspace and session services are optional. The settings object is not, and is used
    // above without a check.
    if (m_services.workspaceService)
        connect(m_services.workspaceService, &WorkspaceService::workspaceChanged, this,
                &SettingsPage::refreshExtraFolders);
    if (m_services.sessionManager)
        connect(m_services.sessionManager, &SessionManager::authStateChanged, this, [this] {
            // The model cards have texts of their own for the signed-out state, so they are
            // refreshed together with the account card.
            syncAccountFromSession();
            refreshAiModels();
        });

    // buildUi() entered only the first section, general, which does not refresh the models, so
    // they are requested here.
    refreshAiModels();
    // Set last: from here on retranslateUi() includes the panels, which its first call above
    // skipped.
    m_constructed = true;
}

// Makes one empty section page and hands back its title, description and body layout through the
// pointers, none of which may be null. The page is owned by the stack as a child but is not yet
// one of its pages; buildUi() adds it later. Both labels stay empty until retranslateUi().
QWidget *SettingsPage::makeSection(QStackedWidget *stack, QLabel **title, QLabel **lede, QVBoxLayout **body)
{
    auto *page = new QWidget(stack);
    page->setObjectName(QStringLiteral("settingsRoot"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // The column follows the viewport's width up to its maximum, which lets the description wrap.
    // With the horizontal bar off, content that cannot shrink to the viewport is cut at the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageLayout->addWidget(scroll);

    auto *column = new QWidget(scroll);
    column->setObjectName(QStringLiteral("settingsInner"));
    column->setMaximumWidth(kColumnMaxWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(36, 28, 40, 40);
    columnLayout->setSpacing(10);
    columnLayout->setAlignment(Qt::AlignTop);

    *title = new QLabel(column);
    (*title)->setObjectName(QStringLiteral("settingsTitle"));
    *lede = new QLabel(column);
    (*lede)->setObjectName(QStringLiteral("settingsLede"));
    (*lede)->setWordWrap(true);
    auto *bodyWidget = new QWidget(column);
    // The body must not be squeezed below what its cards need: this policy makes the size hint the
    // least height, and the layout's size constraint keeps the widget's minimum size current as
    // cards grow or appear.
    bodyWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    *body = new QVBoxLayout(bodyWidget);
    (*body)->setContentsMargins(0, 10, 0, 0);
    (*body)->setSpacing(14);
    (*body)->setSizeConstraint(QLayout::SetMinimumSize);

    columnLayout->addWidget(*title);
    columnLayout->addWidget(*lede);
    columnLayout->addWidget(bodyWidget);
    // Takes the spare height, so a short section stays at the top instead of spreading down the
    // page.
    columnLayout->addStretch(1);
    scroll->setWidget(column);
    return page;
}

QFrame *SettingsPage::makeCard(QWidget *parent)
{
    // A frame, not a plain widget: the sheets style QFrame#settingsCard.
    auto *card = new QFrame(parent);
    // More than a style hook: buildUi() also collects the cards for the search by this name, so a
    // card without it is not filtered.
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(14);
    return card;
}

// Stacks the label over its editor as one group, with a tighter gap (6) than the one between
// groups (14). The card must have a QVBoxLayout, as those from makeCard() do, because the cast
// below is used unchecked. Joining that layout also makes both widgets children of the card.
void SettingsPage::addField(QWidget *card, QLabel *label, QWidget *editor)
{
    label->setObjectName(QStringLiteral("settingsFieldLabel"));
    auto *field = new QVBoxLayout;
    field->setContentsMargins(0, 0, 0, 0);
    field->setSpacing(6);
    field->addWidget(label);
    field->addWidget(editor);
    qobject_cast<QVBoxLayout *>(card->layout())->addLayout(field);
}

// Creates all widgets, then collects the cards, and connects the list and the search last. That
// order lets the closing selection of the first row find every page in place.
void SettingsPage::buildUi()
{
    m_root = new QHBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);

    m_nav = new QWidget(this);
    m_nav->setObjectName(QStringLiteral("settingsNav"));
    m_nav->setAttribute(Qt::WA_StyledBackground, true);
    m_nav->setFixedWidth(kNavWidth);
    auto *navLayout = new QVBoxLayout(m_nav);
    navLayout->setContentsMargins(0, 0, 0, 12);
    navLayout->setSpacing(0);
    m_navTitle = new QLabel(m_nav);
    m_navTitle->setObjectName(QStringLiteral("settingsNavTitle"));
    m_search = new QLineEdit(m_nav);
    m_search->setObjectName(QStringLiteral("settingsSearch"));
    m_sectionList = new QListWidget(m_nav);
    m_sectionList->setObjectName(QStringLiteral("settingsSectionList"));
    m_sectionList->setSpacing(2);
    m_sectionList->setFocusPolicy(Qt::StrongFocus);
    navLayout->addWidget(m_navTitle);
    navLayout->addWidget(m_search);
    navLayout->addWidget(m_sectionList, 1);
    // Passing the list as parent appends the item. Rows get only their id here; retranslateUi()
    // supplies the visible text, so lookups by id do not depend on the language.
    for (const SectionText &text : kSectionTexts) {
        auto *item = new QListWidgetItem(m_sectionList);
        item->setData(Qt::UserRole, QString::fromLatin1(text.id));
    }

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("settingsStack"));
    m_stack->setAttribute(Qt::WA_StyledBackground, true);

    // Must stand in the same order as kSectionTexts, since one index picks both the texts and the
    // builder.
    static constexpr BodyBuilder kBuilders[] = {
        &SettingsPage::buildGeneralSection,  &SettingsPage::buildAppearanceSection,
        &SettingsPage::buildAgentsSection,   &SettingsPage::buildTabSection,
        &SettingsPage::buildModelsSection,   &SettingsPage::buildIndexingSection,
        &SettingsPage::buildGitSection,      &SettingsPage::buildNetworkSection,
        &SettingsPage::buildMcpSection,      &SettingsPage::buildSkillsSection,
        &SettingsPage::buildAccountSection,  &SettingsPage::buildBetaSection,
    };
    // Catches a missing or surplus builder, but not two swapped ones, which would put one
    // section's controls under another's title.
    static_assert(std::size(kBuilders) == std::size(kSectionTexts));
    QList<QWidget *> pages;
    for (size_t i = 0; i < std::size(kSectionTexts); ++i) {
        Section section;
        section.id = QString::fromLatin1(kSectionTexts[i].id);
        QVBoxLayout *body = nullptr;
        QWidget *page = makeSection(m_stack, &section.title, &section.lede, &body);
        m_sectionPages.insert(section.id, page);
        // Stored before the builder runs, so that a builder can already reach its own description
        // label through sectionLede().
        m_sections << section;
        (this->*kBuilders[i])(page, body);
        pages << page;
    }
    // Pages join the stack only after every body is filled. The first one added becomes the
    // stack's current page.
    for (QWidget *page : std::as_const(pages))
        m_stack->addWidget(page);
    // What a search that finds nothing shows in place of a section.
    m_noMatch = new QLabel(m_stack);
    m_noMatch->setObjectName(QStringLiteral("settingsNoMatch"));
    m_noMatch->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_noMatch->setContentsMargins(24, 48, 24, 24);
    m_noMatch->setWordWrap(true);
    m_noMatch->setText(tr("No settings match"));
    // Has no entry in m_sectionPages, so no navigation row leads here; only applySearchFilter()
    // brings it up.
    m_stack->addWidget(m_noMatch);

    m_root->addWidget(m_nav, 0);
    m_root->addWidget(m_stack, 1);
    applyResponsiveLayout();
    // The section pages scroll: their value controls take the wheel only when focused.
    m_wheelGuard = new WheelGuard(this);
    m_wheelGuard->guardBelow(m_stack);
    for (auto it = m_sectionPages.cbegin(); it != m_sectionPages.cend(); ++it) {
        // The search is recursive and would also return cards inside a preferences panel. The walk
        // up the parents leaves those out, because a panel filters its own content through
        // setFilter(). Cards made after this scan are not in m_cards, so the search does not hide
        // them.
        for (QFrame *card : it.value()->findChildren<QFrame *>(QStringLiteral("settingsCard"))) {
            bool inPanel = false;
            for (QWidget *w = card->parentWidget(); w && w != it.value() && !inPanel; w = w->parentWidget())
                inPanel = qobject_cast<SettingsPrefsPanel *>(w) != nullptr;
            if (!inPanel)
                m_cards[it.key()] << card;
        }
    }

    connect(m_sectionList, &QListWidget::currentRowChanged, this, &SettingsPage::onSectionChanged);
    connect(m_search, &QLineEdit::textChanged, this, &SettingsPage::applySearchFilter);

    // setCurrentRow() emits nothing when the row is already current, so in that case the handler
    // is called by hand. Either way the first section is entered once.
    if (m_sectionList->currentRow() == 0)
        onSectionChanged(0);
    else
        m_sectionList->setCurrentRow(0);
}

// Adds a panel and registers it in m_panels, through which the search and retranslation reach it.
// The search pairs panels with rows by tab name, so the tab has to equal the section id, and a
// second panel with the same tab would overwrite the first one's match count.
SettingsPrefsPanel *SettingsPage::addPanel(const QString &tab, QWidget *page, QVBoxLayout *body)
{
    auto *panel = new SettingsPrefsPanel(tab, m_settings, page);
    body->addWidget(panel);
    m_panels << panel;
    return panel;
}

void SettingsPage::buildTabSection(QWidget *page, QVBoxLayout *body)
{
    addPanel(QStringLiteral("tab"), page, body);
}

void SettingsPage::buildIndexingSection(QWidget *page, QVBoxLayout *body)
{
    addPanel(QStringLiteral("indexing"), page, body);
    buildIgnoreFileCard(page, body);
}

void SettingsPage::buildGitSection(QWidget *page, QVBoxLayout *body)
{
    addPanel(QStringLiteral("git"), page, body);
}

void SettingsPage::buildMcpSection(QWidget *page, QVBoxLayout *body)
{
    buildMcpCard(page, body);
    buildHooksCard(page, body);
    buildHookApprovalRows();
}

void SettingsPage::buildSkillsSection(QWidget *page, QVBoxLayout *body)
{
    buildSkillsCard(page, body);
}

QLabel *SettingsPage::sectionLede(const QString &id) const
{
    for (const Section &section : m_sections)
        if (section.id == id)
            return section.lede;
    return nullptr;
}

void SettingsPage::buildBetaSection(QWidget *page, QVBoxLayout *body)
{
    addPanel(QStringLiteral("beta"), page, body);
}

void SettingsPage::showSection(const QString &id)
{
    const QString wanted = id == QLatin1String("ai") ? QStringLiteral("agents") : id;
    for (int row = 0; row < m_sectionList->count(); ++row) {
        if (m_sectionList->item(row)->data(Qt::UserRole).toString() == wanted) {
            // The page switch follows from the list's signal through onSectionChanged(). A row
            // that is already current sends no signal, so its content is not refreshed again.
            m_sectionList->setCurrentRow(row);
            return;
        }
    }
}

QString SettingsPage::currentSection() const
{
    const QListWidgetItem *item = m_sectionList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void SettingsPage::retranslateUi()
{
    m_navTitle->setText(tr("SETTINGS"));
    m_search->setPlaceholderText(tr("Search settings"));
    if (m_noMatch)
        m_noMatch->setText(tr("No settings match"));
    // List rows, m_sections and the text table were filled in the same order, so one index serves
    // all three.
    for (int i = 0; i < m_sections.size(); ++i) {
        const QString label = tr(kSectionTexts[i].label);
        m_sectionList->item(i)->setText(label);
        m_sections[i].title->setText(label);
        m_sections[i].lede->setText(tr(kSectionTexts[i].description));
    }
    // The panels were built a moment ago in the current language: rebuilding them all again
    // while the page opens took a third of its opening time.
    if (m_constructed) {
        for (SettingsPrefsPanel *panel : std::as_const(m_panels))
            panel->retranslateUi();
    }
    retranslateNetworkCards();
    retranslateAgentCards();
    retranslateModelCards();
    retranslateMcpCard();
    retranslateSkillsCard();
    retranslateWorkspaceCards();
    // Last, so the card's texts follow the language.
    syncAccountFromSession();
}

void SettingsPage::loadFromSettings()
{
    {
        // Restores what it found: a fill nested in another keeps the outer one's flag.
        QScopedValueRollback<bool> loading(m_loading, true);
        ++m_runs.fills;
        loadLanguageAndTheme();
        loadServerAndLocalApi();
        loadAgentCard();
        // The extra folders, the web search card, then the own-key rows.
        refreshExtraFolders();
        loadWebSearch();
        loadOwnKeys();
        refreshMcpList();
        // Called by hand with the present choice, since a fill that leaves the box unchanged
        // brings no change signal.
        if (m_mcpTransportBox)
            onMcpTransportChanged(m_mcpTransportBox->currentIndex());
    }
    // The flag is back to its earlier value here. The dirty check has to follow the fill, because
    // it compares the address field with the stored address.
    refreshModelTriggers();
    rebuildEnabledModelsList();
    updateDirtyState();
}

void SettingsPage::onSectionChanged(int row)
{
    // The list reports -1 when no row is current; the page then stays as it is.
    if (row < 0 || row >= m_sectionList->count())
        return;
    const QString id = m_sectionList->item(row)->data(Qt::UserRole).toString();
    if (QWidget *page = m_sectionPages.value(id))
        m_stack->setCurrentWidget(page);
    // These sections show content that can change while they are out of sight, so it is read again
    // on each entry. Agents and models share one refresh because both show the models.
    if (id == QLatin1String("agents") || id == QLatin1String("models")) {
        refreshAiModels();
    } else if (id == QLatin1String("mcp")) {
        refreshMcpList();
        refreshHooksStatus();
    } else if (id == QLatin1String("skills")) {
        refreshSkillsList();
    }
}

QString SettingsPage::cardSearchText(const QWidget *card)
{
    QStringList texts;
    for (const QLabel *label : card->findChildren<QLabel *>())
        texts << label->text();
    // Check boxes are abstract buttons too, so this covers the captions of switches.
    for (const QAbstractButton *button : card->findChildren<QAbstractButton *>())
        texts << button->text();
    // Only the placeholder is searched, not what the user typed, so a stored key or address cannot
    // produce a match.
    for (const QLineEdit *field : card->findChildren<QLineEdit *>()) {
        // A combo box's own line is no text of the card.
        if (!qobject_cast<QComboBox *>(field->parentWidget()))
            texts << field->placeholderText();
    }
    // The line break keeps a needle from matching across two neighbouring texts, as the
    // single-line search field cannot contain one. Dropping "&" removes shortcut marks: "&Reload"
    // is searched as "reload".
    return texts.join(QLatin1Char('\n')).remove(QLatin1Char('&')).toLower();
}

// Filters the panels first, because the pass over the rows needs their match counts. That pass
// decides for each section which cards and whether its row stay visible, and the selection then
// moves to the first match.
void SettingsPage::applySearchFilter(const QString &text)
{
    QHash<QString, int> panelMatches;
    for (SettingsPrefsPanel *panel : std::as_const(m_panels)) {
        panel->setFilter(text);
        panelMatches.insert(panel->tab(), panel->visibleMatchCount());
    }
    const QString needle = text.trimmed().toLower();
    int firstMatch = -1;
    for (int row = 0; row < m_sectionList->count(); ++row) {
        const QListWidgetItem *item = m_sectionList->item(row);
        const QString id = item->data(Qt::UserRole).toString();
        // An empty or blank search shows every row and card again. firstMatch stays -1, so the
        // section selected last remains selected.
        if (needle.isEmpty()) {
            m_sectionList->setRowHidden(row, false);
            for (QFrame *card : m_cards.value(id))
                card->setHidden(false);
            continue;
        }
        const bool labelMatches = item->text().toLower().contains(needle);
        // A section found by its name shows all its own cards; otherwise those that hold the text.
        bool cardMatches = false;
        for (QFrame *card : m_cards.value(id)) {
            // Typing "net" finds Network by its name, so all its cards show, while under Git & PRs
            // only cards containing "net" remain. The result is counted from this value and not
            // from isVisible(), which is false for cards on pages that are not in front.
            const bool show = labelMatches || cardSearchText(card).contains(needle);
            card->setHidden(!show);
            cardMatches = cardMatches || show;
        }
        // A section without a panel has no entry in the hash and counts as 0.
        const bool matches = labelMatches || cardMatches || panelMatches.value(id) > 0;
        m_sectionList->setRowHidden(row, !matches);
        if (matches && firstMatch < 0)
            firstMatch = row;
    }
    // Jumps to the first match even when the current row matches too. When nothing matches, the
    // selection stays on its hidden row.
    if (firstMatch >= 0 && firstMatch != m_sectionList->currentRow())
        m_sectionList->setCurrentRow(firstMatch);
    // With no match the notice replaces the page. Once something matches again or the search is
    // cleared, the selection may not have moved and thus sent no signal, so the current section is
    // entered by hand to take the notice away.
    if (!needle.isEmpty() && firstMatch < 0)
        m_stack->setCurrentWidget(m_noMatch);
    else if (m_stack->currentWidget() == m_noMatch)
        onSectionChanged(m_sectionList->currentRow());
}

void SettingsPage::applyResponsiveLayout()
{
    if (!m_root || !m_nav || !m_sectionList)
        return;
    // The limit itself is still wide: 720 gives the side-by-side layout, 719 the stacked one.
    const bool narrow = width() < kNarrowBelow;
    m_nav->setProperty("stackedNav", narrow);
    if (narrow) {
        m_root->setDirection(QBoxLayout::TopToBottom);
        // setFixedWidth() sets minimum and maximum alike, so both are released here; otherwise the
        // navigation would stay 216 wide above the page. The wide branch undoes the height limits
        // in the same way.
        m_nav->setMinimumWidth(0);
        m_nav->setMaximumWidth(QWIDGETSIZE_MAX);
        m_nav->setMinimumHeight(kStackedNavMinHeight);
        m_nav->setMaximumHeight(kStackedNavMaxHeight);
        m_sectionList->setMaximumHeight(kStackedListMaxHeight);
    } else {
        m_root->setDirection(QBoxLayout::LeftToRight);
        m_nav->setMinimumHeight(0);
        m_nav->setMaximumHeight(QWIDGETSIZE_MAX);
        m_nav->setFixedWidth(kNavWidth);
        m_sectionList->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // A changed dynamic property does not restyle a widget by itself. Unpolishing and polishing
    // makes the style sheet evaluate its "stackedNav" rules again.
    m_nav->style()->unpolish(m_nav);
    m_nav->style()->polish(m_nav);
}

void SettingsPage::updateDirtyState()
{
    // Only a typed, uncommitted custom server address counts as unsaved.
    bool dirty = false;
    // The typed text is trimmed first, so the stored address with a space after it does not count
    // as a change. With the custom address switched off, the field is ignored.
    if (m_apiUrlEdit && m_settings->customApiBaseUrlEnabled())
        dirty = m_apiUrlEdit->text().trimmed() != m_settings->apiBaseUrl();
    // Signals only when the state flips, so typing further into a changed address does not repeat
    // it.
    if (dirty == m_dirty)
        return;
    m_dirty = dirty;
    emit dirtyChanged(dirty);
}

bool SettingsPage::eventFilter(QObject *watched, QEvent *event)
{
    // QPlainTextEdit has no signal for finished editing, so losing the focus stands in for it. The
    // event is still passed on, because the edit needs it for its own focus handling.
    if (event->type() == QEvent::FocusOut) {
        if (watched == m_shellDenyEdit)
            onShellDenyEditingFinished();
        else if (watched == m_shellAllowEdit)
            onShellAllowEditingFinished();
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyResponsiveLayout();
}

void SettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Applied again on showing, so that direction, limits and navigation style fit the width the
    // page has at that moment.
    applyResponsiveLayout();
}


