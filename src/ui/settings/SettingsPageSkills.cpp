// The skills section: user, project and built-in skills with Open and Delete, and the New
// Skill dialog.

#include "ui/settings/SettingsPage.h"

#include "agent/AgentEngine.h"
#include "agent/SkillsProvider.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/WorkspaceService.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// An empty string stands for "no workspace", covering both a missing service and a closed one. The
// skill calls below pass it on as it is, and onSkillNew uses it to lock the location box.
QString openWorkspaceRoot(const WorkspaceService *workspace)
{
    if (!workspace || !workspace->isOpen())
        return QString();
    return workspace->root();
}

// The fixed size policy keeps the button at its natural size, so the text column, added with
// stretch 1, takes the rest of the row.
QPushButton *skillButton(QWidget *row)
{
    auto *button = new QPushButton(row);
    button->setObjectName(QStringLiteral("ghostButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Called after a skill was created or deleted, since the agent's prompt context may have been
// built from the earlier set. Without an engine there is nothing to do.
void invalidateAgentContext(AgentEngine *engine)
{
    if (engine)
        engine->invalidatePromptContext();
}

} // namespace

// Creates the fixed parts of the card without any texts; retranslateSkillsCard supplies those and
// refreshSkillsList the rows.
void SettingsPage::buildSkillsCard(QWidget *page, QVBoxLayout *body)
{
    QFrame *card = makeCard(page);
    auto *layout = qobject_cast<QVBoxLayout *>(card->layout());
    auto *buttons = new QHBoxLayout;
    m_skillNewButton = new QPushButton(card);
    m_skillNewButton->setObjectName(QStringLiteral("primaryButton"));
    m_skillNewButton->setCursor(Qt::PointingHandCursor);
    m_skillRefreshButton = new QPushButton(card);
    m_skillRefreshButton->setObjectName(QStringLiteral("ghostButton"));
    m_skillRefreshButton->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_skillNewButton);
    buttons->addWidget(m_skillRefreshButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_skillSummary = new QLabel(card);
    m_skillSummary->setObjectName(QStringLiteral("mutedLabel"));
    m_skillSummary->setWordWrap(true);
    layout->addWidget(m_skillSummary);
    // The rows get a widget and a layout of their own, so a refresh can empty that layout
    // completely without touching the buttons or the summary.
    m_skillList = new QWidget(card);
    m_skillList->setObjectName(QStringLiteral("settingsSkillList"));
    m_skillListLayout = new QVBoxLayout(m_skillList);
    m_skillListLayout->setContentsMargins(0, 4, 0, 4);
    m_skillListLayout->setSpacing(2);
    layout->addWidget(m_skillList);
    body->addWidget(card);

    connect(m_skillNewButton, &QAbstractButton::clicked, this, &SettingsPage::onSkillNew);
    connect(m_skillRefreshButton, &QAbstractButton::clicked, this, &SettingsPage::refreshSkillsList);
}

// Before m_constructed is set only the two button texts change; the list is not read from disk for
// a half-built page.
void SettingsPage::retranslateSkillsCard()
{
    m_skillNewButton->setText(tr("New Skill"));
    m_skillRefreshButton->setText(tr("Refresh"));
    // The rows carry translated origin words and button texts.
    if (m_constructed)
        refreshSkillsList();
}

// Rebuilds the list from scratch: takes out the old rows, asks SkillsProvider again, then adds one
// row per skill. No row state survives, so anything that must last has to come from the provider.
void SettingsPage::refreshSkillsList()
{
    // Counted before the null check, so a call that finds no list layout counts as well.
    ++m_runs.skills;
    if (!m_skillListLayout)
        return;
    while (QLayoutItem *item = m_skillListLayout->takeAt(0)) {
        // This may run inside a row's own Delete handler: the row goes later.
        if (QWidget *row = item->widget()) {
            // A row taken out of the layout is still a visible child of m_skillList until its
            // deferred deletion runs. Hiding it keeps it from showing behind the new rows.
            row->hide();
            row->deleteLater();
        }
        // Frees only the layout item. takeAt hands over its ownership, but the row widget belongs
        // to its parent and is not deleted with it.
        delete item;
    }

    const QList<SkillsProvider::ManagedSkill> skills = SkillsProvider::listManagedSkills(openWorkspaceRoot(m_services.workspaceService));
    if (m_skillSummary) {
        m_skillSummary->setText(
            skills.isEmpty()
                ? tr("No skills yet. Create a user or project skill to teach the agent a workflow.")
                : tr("%1 skill(s). User skills apply to every workspace; project skills stay in the repo.")
                      .arg(QString::number(skills.size())));
    }
    // In the title, name and origin go into one two-argument arg() call, which replaces both
    // places in a single pass. With chained calls, a skill named "a %2" would have its own "%2"
    // replaced by the origin.
    for (const SkillsProvider::ManagedSkill &skill : skills) {
        auto *row = new QWidget(m_skillList);
        row->setObjectName(QStringLiteral("settingsSkillRow"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 6, 4, 6);
        rowLayout->setSpacing(8);
        auto *texts = new QWidget(row);
        auto *textLayout = new QVBoxLayout(texts);
        textLayout->setContentsMargins(0, 0, 0, 0);
        textLayout->setSpacing(1);

        QString origin;
        switch (skill.origin) {
        case SkillsProvider::SkillOrigin::User: origin = tr("User"); break;
        case SkillsProvider::SkillOrigin::Project: origin = tr("Project"); break;
        case SkillsProvider::SkillOrigin::BuiltIn: origin = tr("Built-in"); break;
        }
        // Names and descriptions come from files a repository may bring.
        auto *title = new QLabel(tr("%1 · %2").arg(skill.item.name, origin), texts);
        title->setObjectName(QStringLiteral("settingsModelName"));
        title->setTextFormat(Qt::PlainText);
        // The second line is the description, or the path if that is blank, with a mark for skills
        // the model may not invoke itself. A blank description on a manual skill therefore gives
        // "Manual · " followed by the path.
        QString subtitleText = skill.item.description.trimmed();
        if (subtitleText.isEmpty())
            subtitleText = skill.item.path;
        if (skill.item.disableModelInvocation)
            subtitleText = tr("Manual · %1").arg(subtitleText);
        auto *subtitle = new QLabel(subtitleText, texts);
        subtitle->setObjectName(QStringLiteral("mutedLabel"));
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setWordWrap(true);
        textLayout->addWidget(title);
        textLayout->addWidget(subtitle);
        rowLayout->addWidget(texts, 1);

        // Copied because the lambdas below run long after this loop, when `skill` and the list it
        // refers to are gone.
        const QString path = skill.item.path;
        const QString name = skill.item.name;
        QPushButton *open = skillButton(row);
        open->setText(tr("Open"));
        connect(open, &QAbstractButton::clicked, this, [this, path] { onSkillOpen(path); });
        rowLayout->addWidget(open, 0, Qt::AlignVCenter);
        // The provider decides what can be deleted; the other rows offer only Open.
        if (skill.deletable) {
            QPushButton *remove = skillButton(row);
            remove->setText(tr("Delete"));
            connect(remove, &QAbstractButton::clicked, this, [this, path, name] { onSkillDelete(path, name); });
            rowLayout->addWidget(remove, 0, Qt::AlignVCenter);
        }
        m_skillListLayout->addWidget(row);
    }
}

// Runs the dialog, creates the skill from its fields and then opens the new file. The name is not
// checked here: createUserSkill judges the request, and its error text is what the user sees.
void SettingsPage::onSkillNew()
{
    // Lives on the stack and owns its child widgets, so the fields can still be read after exec()
    // returns and are freed on every return path.
    QDialog dialog(this);
    dialog.setWindowTitle(tr("New Skill"));
    auto *form = new QFormLayout(&dialog);
    auto *nameEdit = new QLineEdit(&dialog);
    nameEdit->setObjectName(QStringLiteral("skillNameEdit"));
    nameEdit->setPlaceholderText(QStringLiteral("code-review"));
    auto *descriptionEdit = new QLineEdit(&dialog);
    descriptionEdit->setObjectName(QStringLiteral("skillDescriptionEdit"));
    descriptionEdit->setPlaceholderText(tr("What this skill does and when to use it"));
    auto *location = new QComboBox(&dialog);
    location->setObjectName(QStringLiteral("skillLocationBox"));
    // The item data answers "is this a project skill?", so the choice does not depend on the
    // translated text or on the index.
    location->addItem(tr("User (~/.vorlix/skills)"), false);
    location->addItem(tr("Project (.vorlix/skills)"), true);
    location->setCurrentIndex(0);
    // A project skill needs a workspace to go into. With none open the box is locked on its first
    // entry, the user location.
    location->setEnabled(!openWorkspaceRoot(m_services.workspaceService).isEmpty());
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(tr("Name"), nameEdit);
    form->addRow(tr("Description"), descriptionEdit);
    form->addRow(tr("Location"), location);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;

    SkillsProvider::SkillCreateRequest request;
    request.name = nameEdit->text();
    request.description = descriptionEdit->text();
    request.project = location->isEnabled() && location->currentData().toBool();
    // The root is asked for again, not kept from before the dialog: exec() runs its own event
    // loop, during which the workspace may have changed.
    const SkillCreateResult result = SkillsProvider::createUserSkill(request, openWorkspaceRoot(m_services.workspaceService));
    if (!result.ok) {
        PlainMessageBox::warning(this, tr("New Skill"), result.error);
        return;
    }
    // Done only after success, and before the file is opened, so the agent context and the list
    // already take the new skill into account by then.
    invalidateAgentContext(m_services.agentEngine);
    refreshSkillsList();
    onSkillOpen(result.path);
}

void SettingsPage::onSkillOpen(const QString &path)
{
    // Trimming serves only the emptiness test; the signal carries the path unchanged. Opening
    // itself is left to whoever is connected to openFileRequested.
    if (!path.trimmed().isEmpty())
        emit openFileRequested(path);
}

// Reached from a row's own button, which is why refreshSkillsList defers the deletion of old rows:
// the button is still handling its click when the list is rebuilt.
void SettingsPage::onSkillDelete(const QString &path, const QString &name)
{
    // No is the default, so Enter alone does not delete anything.
    const auto answer = PlainMessageBox::question(this, tr("Delete Skill"),
                                                  tr("Delete “%1”? This cannot be undone.").arg(name),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QString error;
    // On failure the provider fills `error`, and the list and the agent context stay as they are.
    if (!SkillsProvider::deleteManagedSkill(path, &error, openWorkspaceRoot(m_services.workspaceService))) {
        PlainMessageBox::warning(this, tr("Delete Skill"), error);
        return;
    }
    invalidateAgentContext(m_services.agentEngine);
    refreshSkillsList();
}
