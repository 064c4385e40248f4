// The commit timelines of the Source Control list (incoming, outgoing, history), a commit's
// details, and the pull-request link of the current branch.

#include "ui/scm/SourceControlWidget.h"

#include "git/GitService.h"
#include "settings/AppSettings.h"
#include "ui/scm/ElidedLabel.h"
#include "ui/scm/PullRequestLink.h"
#include "ui/scm/ScmTexts.h"
#include "ui/scm/TimelineRow.h"
#include "ui/workbench/PlainMessageBox.h"

#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The details box shows at most this much of git's output.
constexpr qsizetype kDetailsMax = 4000;

// Returns text unchanged when it fits, otherwise its first count UTF-16 units, or one fewer when
// the cut would split a surrogate pair. With a count of 4000 and a pair at indexes 3999 and 4000,
// the unit at 3999 is the high half, so 3999 units are kept. For a longer text count must be at
// least 1, since the unit at count - 1 is read.
QString firstCharacters(const QString &text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    // Never half of a character outside the basic plane.
    if (text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

} // namespace

// Recent commits without those already listed as outgoing, matched by full hash and kept in the
// snapshot's order. With recent A, B, C and outgoing A the result is B, C. If every recent commit
// is outgoing, the whole recent list comes back instead of an empty one, so the same commits can
// then be in both lists.
QList<GitCommitInfo> SourceControlWidget::historyCommits(const GitSnapshot &snapshot)
{
    QSet<QString> outgoing;
    for (const GitCommitInfo &commit : snapshot.outgoing)
        outgoing.insert(commit.hash);
    QList<GitCommitInfo> history;
    for (const GitCommitInfo &commit : snapshot.recent) {
        if (!outgoing.contains(commit.hash))
            history << commit;
    }
    return history.isEmpty() ? snapshot.recent : history;
}

// Builds one timeline: a header with swatch, title, optional subtitle, count and optional action
// button, then one row per commit from buildCommitRow. The section is a child of m_listHost but is
// not put into any layout here; that is left to the caller.
QWidget *SourceControlWidget::buildTimelineSection(const QString &title, GitTimelineKind kind,
                                                   const QList<GitCommitInfo> &commits,
                                                   const QString &actionText,
                                                   const std::function<void()> &action)
{
    auto *section = new QWidget(m_listHost);
    section->setObjectName(QStringLiteral("scmTimeline"));
    // The theme draws a rule above each timeline.
    section->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 8, 0, 6);
    layout->setSpacing(0);

    auto *header = new QWidget(section);
    header->setObjectName(QStringLiteral("scmTimelineHeader"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 2, 6, 6);
    headerLayout->setSpacing(8);

    // The colour comes from the same function the rows paint their dots with, so header and dots
    // cannot differ. A radius of 4 on an 8 by 8 label makes it a circle.
    auto *swatch = new QLabel(header);
    swatch->setObjectName(QStringLiteral("scmTimelineSwatch"));
    swatch->setFixedSize(8, 8);
    swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                              .arg(TimelineRow::dotColor(kind).name(QColor::HexRgb)));
    headerLayout->addWidget(swatch, 0, Qt::AlignVCenter);

    // Stays empty when there is no upstream name, and then no subtitle label is created, so the
    // title stands alone in the header.
    QString subtitle;
    switch (kind) {
    case GitTimelineKind::Incoming:
        if (!m_snapshot.upstream.trimmed().isEmpty())
            subtitle = ScmTexts::fromUpstream(m_snapshot.upstream);
        break;
    case GitTimelineKind::Outgoing:
        if (!m_snapshot.upstream.trimmed().isEmpty())
            subtitle = ScmTexts::toUpstream(m_snapshot.upstream);
        break;
    case GitTimelineKind::History:
        // A detached head has no branch name to show, so branchLabel() supplies the text in that
        // case.
        subtitle = detachedHead(m_snapshot) ? branchLabel() : m_snapshot.branch;
        break;
    }
    auto *texts = new QWidget(header);
    auto *textsLayout = new QVBoxLayout(texts);
    textsLayout->setContentsMargins(0, 0, 0, 0);
    textsLayout->setSpacing(0);
    auto *titleLabel = new QLabel(title, texts);
    titleLabel->setObjectName(QStringLiteral("scmTimelineTitle"));
    textsLayout->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto *subtitleLabel = new QLabel(subtitle, texts);
        subtitleLabel->setObjectName(QStringLiteral("scmTimelineSubtitle"));
        textsLayout->addWidget(subtitleLabel);
    }
    headerLayout->addWidget(texts, 1);

    // The service lists at most 25 incoming and outgoing commits; the count says how many
    // there are, as the sync button does.
    int count = int(commits.size());
    // The larger of the two numbers wins: 25 listed commits with behind at 40 show 40, while a
    // behind value smaller than the list never hides rows that are visible below.
    if (kind == GitTimelineKind::Incoming)
        count = std::max(count, m_snapshot.behind);
    else if (kind == GitTimelineKind::Outgoing)
        count = std::max(count, m_snapshot.ahead);
    // The history is the branch's latest commits, not all of them: the count says so.
    const bool latestOnly = kind == GitTimelineKind::History
                            && m_snapshot.recent.size() >= GitService::RecentCommitCount;
    // latestOnly looks at the size of m_snapshot.recent, not of commits: a history shortened by
    // taking out the outgoing commits still counts as a cut-off list. Otherwise the plain number
    // is shown in the locale's format.
    auto *countLabel = new QLabel(latestOnly ? ScmTexts::latestCount(count) : QLocale().toString(count), header);
    countLabel->setObjectName(QStringLiteral("scmTimelineCount"));
    headerLayout->addWidget(countLabel, 0, Qt::AlignVCenter);

    // Both parts are needed: a text without a callable would give a dead button, and calling an
    // empty std::function throws.
    if (!actionText.isEmpty() && action) {
        auto *button = new QToolButton(header);
        button->setObjectName(QStringLiteral("scmSectionAction"));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setText(actionText);
        // After the click is done: the rebuild the job starts deletes this button.
        connect(button, &QToolButton::clicked, this, [action] { action(); }, Qt::QueuedConnection);
        headerLayout->addWidget(button, 0, Qt::AlignVCenter);
    }
    layout->addWidget(header);

    // A single commit is first and last at once, so its row shows a dot with no line.
    for (qsizetype i = 0; i < commits.size(); ++i)
        layout->addWidget(buildCommitRow(commits.at(i), kind, i == 0, i == commits.size() - 1));
    return section;
}

// Builds one clickable commit row: subject over author and time, with the short hash at the right.
// The row starts as a child of m_listHost and moves under the section when buildTimelineSection
// adds it to the section's layout.
QWidget *SourceControlWidget::buildCommitRow(const GitCommitInfo &commit, GitTimelineKind kind, bool first,
                                             bool last)
{
    auto *row = new TimelineRow(kind, first, last, m_listHost);
    row->setObjectName(QStringLiteral("scmTimelineRow"));
    // Makes Qt repaint the row when the pointer enters or leaves, which the style's hover state
    // needs to show up in TimelineRow::paintEvent.
    row->setAttribute(Qt::WA_Hover);
    row->setAttribute(Qt::WA_StyledBackground);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(44);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(28, 6, 10, 6);
    layout->setSpacing(8);

    auto *texts = new QWidget(row);
    auto *textsLayout = new QVBoxLayout(texts);
    textsLayout->setContentsMargins(0, 0, 0, 0);
    textsLayout->setSpacing(1);
    auto *subject = new ElidedLabel(texts);
    subject->setObjectName(QStringLiteral("scmCommitSubject"));
    subject->setFullText(commit.subject);
    subject->setToolTip(commit.subject);
    const QString metaText = ScmTexts::commitMeta(commit.author, commit.when);
    auto *meta = new ElidedLabel(texts);
    meta->setObjectName(QStringLiteral("scmCommitMeta"));
    meta->setFullText(metaText);
    meta->setToolTip(metaText);
    // Both labels expand sideways, so the texts take the width and the hash keeps only what it
    // needs.
    for (ElidedLabel *label : {subject, meta}) {
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        textsLayout->addWidget(label);
    }
    layout->addWidget(texts, 1);

    auto *hash = new QLabel(commit.shortHash.left(7), row);
    hash->setObjectName(QStringLiteral("scmCommitHash"));
    hash->setAlignment(Qt::AlignCenter);
    hash->setAttribute(Qt::WA_StyledBackground);
    hash->setFixedHeight(18);
    layout->addWidget(hash, 0, Qt::AlignVCenter);

    // The commit is captured by value here and in the menu below, so the handlers do not depend on
    // the snapshot the row was built from.
    row->setClickCallback([this, commit] { showCommitDetails(commit); });
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    // Queued, so the menu's own event loop starts only after the row has finished with its event.
    // The handler uses this and its copy of the commit, never the row, which a rebuild may delete
    // while the menu is open.
    connect(
        row, &QWidget::customContextMenuRequested, this,
        [this, commit] {
            QMenu menu(this);
            menu.addAction(ScmTexts::copyCommitId(), &menu,
                           [commit] { QGuiApplication::clipboard()->setText(commit.hash); });
            // Copies the subject, the same text the row shows.
            menu.addAction(ScmTexts::copyMessage(), &menu,
                           [commit] { QGuiApplication::clipboard()->setText(commit.subject); });
            menu.addAction(ScmTexts::viewCommit(), &menu, [this, commit] { showCommitDetails(commit); });
            menu.exec(QCursor::pos());
        },
        Qt::QueuedConnection);
    return row;
}

// Asks the git service for the commit and returns at once; the box opens later from the callback.
// A failed request also ends in the box, with the error in place of the details.
void SourceControlWidget::showCommitDetails(const GitCommitInfo &commit)
{
    if (!m_git)
        return;
    // The widget can be destroyed while git is still running, so the callbacks hold a guarded
    // pointer and test it before each use.
    QPointer<SourceControlWidget> self(this);
    m_git->requestCommitShow(commit.hash, [self, commit](bool ok, const QString &output, const QString &error) {
        if (!self)
            return;
        // Only successful output is cut to kDetailsMax; an error is shown whole, and an empty one
        // is replaced by a general text so that the box is never blank on failure.
        QString details = ok ? firstCharacters(output, kDetailsMax) : error;
        if (!ok && details.isEmpty())
            details = ScmTexts::unableToLoadCommit();
        // On the next turn: the box's own loop must not run inside the service's job end,
        // which would hold back every git job queued behind this one.
        QTimer::singleShot(0, self.data(), [self, commit, details] {
            if (self)
                PlainMessageBox::information(self, ScmTexts::commitTitle(commit.shortHash), commit.subject,
                                             details);
        });
    });
}

// Builds the link from the snapshot's remote and branch, then opens it. A missing remote and a
// link that cannot be built each end with their own message, and nothing is opened.
void SourceControlWidget::openPullRequest()
{
    const QString remote = m_snapshot.remoteUrl;
    if (remote.isEmpty()) {
        PlainMessageBox::information(this, ScmTexts::pullRequestTitle(), ScmTexts::noRemoteUrl());
        return;
    }
    AppSettings *settings = m_services.settings;
    // Settings are optional: without them the attribution is empty and the link goes to the
    // desktop's browser.
    const QString attribution = settings ? settings->stringPref(QStringLiteral("pr_attribution")) : QString();
    const QString link = buildPullRequestLink(remote, m_snapshot.branch, attribution);
    if (link.isEmpty()) {
        PlainMessageBox::information(this, ScmTexts::pullRequestTitle(), ScmTexts::cannotBuildPullRequestLink());
        return;
    }
    // Only the exact value "editor" keeps the link inside the application, through the signal; any
    // other value, also an unset one, falls through to the desktop.
    if (settings && settings->stringPref(QStringLiteral("pr_link_destination")) == QLatin1String("editor")) {
        emit openUrlRequested(link);
        return;
    }
    QDesktopServices::openUrl(QUrl(link));
}
