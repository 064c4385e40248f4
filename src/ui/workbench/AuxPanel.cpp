/*
 * Shows a help text chosen from a fixed table by the id of the current page, and shortcut buttons
 * when that id is empty. setContext() stores the id at any time, but the widgets exist only after
 * ensureBuilt(), so the methods that touch them return early until then. Building ends with
 * retranslateUi(), which fills in the texts for whatever context was stored before. The buttons
 * open nothing themselves: their clicks leave as signals.
 */
#include "ui/workbench/AuxPanel.h"

#include "ui/workbench/WrappingLabel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// How a rule's key is compared with the page id; Any ignores the key and so accepts an empty id
// too.
enum class Match { Prefix, Equal, Any };

// One row of the help table. Title and body hold the untranslated source text: QT_TRANSLATE_NOOP
// merely marks it for extraction, and refreshHelp() translates it with tr(). The marked context
// must stay the class name, or tr() would not find the translation.
struct HelpRule
{
    Match match;
    const char *key;
    const char *title;
    const char *body;
};

// First match wins; comparisons are case-sensitive.
const HelpRule kHelp[] = {
    {Match::Prefix, "agent:", QT_TRANSLATE_NOOP("AuxPanel", "Agent"),
     QT_TRANSLATE_NOOP("AuxPanel",
                       "This tab is one agent conversation.\n\n"
                       "• Closing the tab hides it — a running agent keeps working\n"
                       "• Stop or archive from the Agents sidebar\n"
                       "• Attach files from Explorer with Add @file\n"
                       "• Enter sends · Ctrl+Enter inserts a new line")},
    {Match::Equal, "settings", QT_TRANSLATE_NOOP("AuxPanel", "Settings help"),
     QT_TRANSLATE_NOOP("AuxPanel",
                       "Adjust language and theme for the whole app.\n\n"
                       "Network settings control vorlix-server URL and Local API.\n\n"
                       "Unsaved API URL edits mark the Settings tab as dirty (●).")},
    {Match::Equal, "about", QT_TRANSLATE_NOOP("AuxPanel", "About"),
     QT_TRANSLATE_NOOP("AuxPanel",
                       "This tab is the product identity sheet — version, system, and links.\n\n"
                       "Click the version chip to copy it, or copy a diagnostics snapshot for support.")},
    {Match::Equal, "welcome", QT_TRANSLATE_NOOP("AuxPanel", "Getting started"),
     QT_TRANSLATE_NOOP("AuxPanel",
                       "Welcome is your home tab.\n\n"
                       "• Open Folder from File or Welcome\n"
                       "• Browse files in Explorer activity\n"
                       "• Agents activity: New Agent opens a tab\n"
                       "• Ctrl+Shift+P for Command Palette")},
    {Match::Prefix, "file:", QT_TRANSLATE_NOOP("AuxPanel", "File editor"),
     QT_TRANSLATE_NOOP("AuxPanel",
                       "Edit text files from your workspace.\n\n"
                       "• Ctrl+S saves the current file\n"
                       "• Dirty tabs show ●\n"
                       "• Attach this file to an agent from Explorer")},
    {Match::Prefix, "terminal:", QT_TRANSLATE_NOOP("AuxPanel", "Terminal"),
     QT_TRANSLATE_NOOP("AuxPanel",
                       "This tab is one terminal session.\n\n"
                       "Closing the tab hides it. Kill the process from the Terminal sidebar.")},
    {Match::Any, "", QT_TRANSLATE_NOOP("AuxPanel", "Inspector"),
     QT_TRANSLATE_NOOP("AuxPanel",
                       "No tab context yet.\n\n"
                       "Open a page from the shortcuts below, or pick an existing editor tab.\n\n"
                       "Tip: Ctrl+Shift+P opens the command palette.")},
};

// "file:notes.txt" fits the prefix rule "file:", while "Settings" fails the equal rule "settings"
// because of its capital and falls through to the Any rule.
bool matches(const HelpRule &rule, const QString &context)
{
    const QLatin1String key(rule.key);
    switch (rule.match) {
    case Match::Prefix: return context.startsWith(key, Qt::CaseSensitive);
    case Match::Equal: return context == key;
    case Match::Any: return true;
    }
    // Not reached for the three enumerators; it gives the function a result on every path.
    return false;
}

} // namespace

// Sets up just the empty layout, which ensureBuilt() later fills through layout().
AuxPanel::AuxPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("auxPanel"));
    setMinimumWidth(280);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AuxPanel::setVisible(bool visible)
{
    // Built before the base shows the children, so they appear with the panel.
    if (visible)
        ensureBuilt();
    QWidget::setVisible(visible);
}

// Runs once: m_stack doubles as the mark that the page is built. The other methods test that
// pointer alone before using the labels and buttons, so these must all be created before anything
// here calls such a method.
void AuxPanel::ensureBuilt()
{
    if (m_stack)
        return;
    m_stack = new QStackedWidget(this);
    layout()->addWidget(m_stack);

    m_helpPage = new QWidget(m_stack);
    auto *help = new QVBoxLayout(m_helpPage);
    help->setContentsMargins(12, 10, 12, 10);
    help->setSpacing(8);
    m_title = new QLabel(m_helpPage);
    m_title->setObjectName(QStringLiteral("sidePanelTitle"));
    m_body = new WrappingLabel(m_helpPage);
    m_body->setObjectName(QStringLiteral("mutedLabel"));
    m_body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_shortcuts = new QWidget(m_helpPage);
    auto *shortcuts = new QVBoxLayout(m_shortcuts);
    shortcuts->setContentsMargins(0, 8, 0, 0);
    shortcuts->setSpacing(6);
    // Buttons appear from top to bottom in the order of the calls and stay without text until
    // retranslateUi().
    const auto makeButton = [this, shortcuts] {
        auto *button = new QPushButton(m_shortcuts);
        button->setObjectName(QStringLiteral("sideActionButton"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        shortcuts->addWidget(button);
        return button;
    };
    m_welcomeButton = makeButton();
    m_settingsButton = makeButton();
    m_aboutButton = makeButton();
    m_bottomButton = makeButton();
    // The shortcuts area takes the spare height of the page; this stretch absorbs it below the
    // buttons, which would otherwise spread out.
    shortcuts->addStretch(1);
    help->addWidget(m_title);
    help->addWidget(m_body);
    help->addWidget(m_shortcuts, 1);
    m_stack->addWidget(m_helpPage);

    connect(m_welcomeButton, &QPushButton::clicked, this, &AuxPanel::openWelcomeRequested);
    connect(m_settingsButton, &QPushButton::clicked, this, &AuxPanel::openSettingsRequested);
    connect(m_aboutButton, &QPushButton::clicked, this, &AuxPanel::openAboutRequested);
    connect(m_bottomButton, &QPushButton::clicked, this, &AuxPanel::toggleBottomPanelRequested);
    // Needs all four buttons and both labels, as it sets their texts without testing them one by
    // one.
    retranslateUi();
    // Added to a panel already on screen: shown now rather than on the next pass.
    if (isVisible())
        m_stack->show();
}

// Works before the page is built too: the id is kept and showHelp() then does nothing. An empty id
// means no tab.
void AuxPanel::setContext(const QString &pageId)
{
    m_context = pageId;
    showHelp();
}

void AuxPanel::showHelp()
{
    if (!m_stack)
        return;
    m_stack->setCurrentWidget(m_helpPage);
    refreshHelp();
}

void AuxPanel::retranslateUi()
{
    if (!m_stack)
        return;
    m_welcomeButton->setText(tr("Open Welcome tab"));
    m_settingsButton->setText(tr("Open Settings tab"));
    m_aboutButton->setText(tr("Open About tab"));
    m_bottomButton->setText(tr("Toggle Output panel"));
    refreshHelp();
}

// With an empty id the shortcuts appear and no prefix or equal rule fits, so the last rule
// supplies the "Inspector" text. With "agent:7" they are hidden and the first rule ends the
// search.
void AuxPanel::refreshHelp()
{
    if (!m_stack)
        return;
    m_shortcuts->setVisible(m_context.isEmpty());
    // The Any rule has to stay last: placed earlier it would hide the rules after it, and without
    // it an unknown id would leave the previous page's text standing.
    for (const HelpRule &rule : kHelp) {
        if (matches(rule, m_context)) {
            m_title->setText(tr(rule.title));
            m_body->setText(tr(rule.body));
            return;
        }
    }
}
