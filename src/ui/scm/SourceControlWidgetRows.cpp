// The Source Control list: its sections, the rows of git entries and agent changes, and
// the diff documents their clicks open.

#include "ui/scm/SourceControlWidget.h"

#include "core/AsyncWork.h"
#include "git/GitService.h"
#include "settings/AppSettings.h"
#include "ui/scm/GitDiffLoader.h"
#include "ui/scm/HoverRow.h"
#include "ui/scm/ScmTexts.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/WorkbenchLayout.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/TextDiff.h"
#include "workspace/WorkspaceService.h"

#include <QCursor>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The Staged changes and Changes sections each stop after this many rows.
constexpr int kRowCap = 120;

// Handlers run after the click that started them is done: a question they ask spins the
// event loop, and a rebuild meanwhile deletes the row the click came from.
void onClickLater(QToolButton *button, QObject *context, std::function<void()> handler)
{
    // The call is posted to context, so it no longer depends on the button being alive when it
    // runs, and it is dropped if context is destroyed first.
    QObject::connect(button, &QToolButton::clicked, context, [handler = std::move(handler)] { handler(); },
                     Qt::QueuedConnection);
}

// git lists a folder of untracked files as one entry ending in "/": its name keeps the slash.
// Shown as the window shows names: each byte of a name that is not UTF-8 as U+FFFD, invisible
// characters as escapes (the entry itself keeps its bytes for git).
QString fileName(const QString &path)
{
    // QFileInfo finds no file name in a path that ends in a slash, so the slash comes off first
    // and is put back: "build/out/" gives "out/".
    if (path.endsWith(QLatin1Char('/')))
        return FileNameBytes::shown(QFileInfo(path.chopped(1)).fileName()) + QLatin1Char('/');
    return FileNameBytes::shown(QFileInfo(path).fileName());
}

QString folderOf(const QString &path)
{
    // "src/ui/a.cpp" gives "src/ui" and "build/out/" gives "build". For a file at the top
    // QFileInfo answers ".", which becomes an empty text so the row shows no folder.
    const QString folder = QFileInfo(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path).path();
    return folder == QLatin1String(".") ? QString() : FileNameBytes::shownPath(folder);
}

QLabel *hintRow(QWidget *parent, const QString &text, bool wrap)
{
    auto *hint = new QLabel(text, parent);
    hint->setObjectName(QStringLiteral("scmSectionHint"));
    hint->setWordWrap(wrap);
    // In line with the rows' text.
    hint->setContentsMargins(12, 4, 6, 4);
    return hint;
}

// The key a kept widget carries: equal keys build equal widgets.
constexpr char kKeyProperty[] = "scmListKey";

// A widget that was never given the property yields an empty key, which rebuildList takes to mean
// that it cannot be reused.
QString keyOf(const QWidget *widget)
{
    return widget->property(kKeyProperty).toString();
}

// Goes later, so a handler inside it may rebuild.
void discard(QWidget *widget)
{
    // Hidden at once, since deletion waits for the event loop and the widget would otherwise stay
    // visible in its old place until then.
    widget->hide();
    widget->deleteLater();
}

// Everything a git row's buttons, menu and click use.
QString gitRowKey(const GitFileEntry &entry, DiffDocument::Kind kind)
{
    // The row's handlers hold a copy of the entry, so a field they use has to be part of the key;
    // without it a kept row would act on an old entry. The parts are joined by a null character,
    // which cannot occur in a path, so "a" with "bc" and "ab" with "c" stay different keys.
    return QStringList{QStringLiteral("git"), QString::number(int(kind)), entry.absolutePath, entry.path,
                       entry.hasFromPath ? entry.fromPath : QString(), QString(entry.indexStatus),
                       QString(entry.worktreeStatus), QString::number(int(entry.untracked)),
                       QString::number(int(entry.conflict)), QString::number(int(entry.hasFromPath))}
        .join(QChar(0));
}

// An agent row looks its record up by id when used; this is what it shows.
QString agentRowKey(const FileChangeRecord &change)
{
    // The before and after texts are left out: a change in them alone keeps the row, and the click
    // reads the current record anyway.
    return QStringList{QStringLiteral("agent"), change.id, change.absolutePath, change.path,
                       QString::number(int(change.created)), QString::number(int(change.staged)),
                       QString::number(int(change.deleted)), change.originPath}
        .join(QChar(0));
}

// A row that is wanted, with the recipe to make it. The recipe runs only when no kept widget has
// the key, so an unchanged list creates no new row widgets.
struct ListRow
{
    QString key;
    std::function<QWidget *()> build;
};

} // namespace

// The tests go from strongest to weakest: untracked, then conflict, then the status column that
// belongs to the section. A file added to the index and edited afterwards has 'A' and 'M', and so
// shows A under Staged changes and M under Changes.
QString SourceControlWidget::statusLetter(const GitFileEntry &entry, DiffDocument::Kind kind)
{
    if (entry.untracked || kind == DiffDocument::Untracked)
        return QStringLiteral("U");
    if (entry.conflict)
        return QStringLiteral("C");
    const QChar status = kind == DiffDocument::Staged ? entry.indexStatus : entry.worktreeStatus;
    switch (status.unicode()) {
    case 'A':
        return QStringLiteral("A");
    case 'D':
        return QStringLiteral("D");
    case 'R':
        return QStringLiteral("R");
    // Whatever has no letter of its own here, such as git's 'T' for a changed file type, is shown
    // as modified.
    default:
        return QStringLiteral("M");
    }
}

// Maps the letter to the object name used for styling. Added and untracked files share one name; R
// falls through to the one for M.
QString SourceControlWidget::statusObjectName(const QString &letter)
{
    if (letter == QLatin1String("A") || letter == QLatin1String("U"))
        return QStringLiteral("scmLetterAdd");
    if (letter == QLatin1String("D"))
        return QStringLiteral("scmLetterDel");
    if (letter == QLatin1String("C"))
        return QStringLiteral("scmLetterConflict");
    return QStringLiteral("scmLetterMod");
}

// Works in three steps: take the sections out of the layout and index them by key, put the wanted
// ones back in display order while building those without a match, then discard what is left over.
// Only widgets taken out of the index survive the last step, so a reused section must be fetched
// with take, not value.
void SourceControlWidget::rebuildList()
{
    // Sections and rows whose key comes again are kept as they are: a row under the pointer
    // keeps its hover state and nothing flickers. The trailing stretch stays.
    QHash<QString, QWidget *> previous;
    // Stops at one item, which is the stretch at the end.
    while (m_listLayout->count() > 1) {
        QLayoutItem *item = m_listLayout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            const QString key = keyOf(widget);
            // Without a key, or with one already indexed, the widget could not be found again, so
            // it goes now.
            if (key.isEmpty() || previous.contains(key))
                discard(widget);
            else
                previous.insert(key, widget);
        }
        // takeAt hands over the layout item only. Deleting the item leaves its widget alive, still
        // a child of the host.
        delete item;
    }

    const GitSnapshot &s = m_snapshot;
    int position = 0;
    // Counts the sections put in so far, which places them in call order and ahead of the stretch:
    // the first at 0, the next at 1.
    const auto insert = [this, &position](QWidget *section) {
        if (section)
            m_listLayout->insertWidget(position++, section);
    };
    GitService *git = m_git;
    const auto gitCall = [git](void (GitService::*call)()) -> std::function<void()> {
        return [git, call] {
            if (git)
                (git->*call)();
        };
    };
    // What every section and row shows in texts and sizes: another language or layout
    // builds them anew.
    const QString look = QStringList{WorkbenchLayout::touchFriendly(m_listHost) ? QStringLiteral("touch")
                                                                                : QStringLiteral("desk"),
                                     ScmTexts::stage(), ScmTexts::unstage(), ScmTexts::discardChanges(),
                                     ScmTexts::acceptToolTip(), ScmTexts::keep(), ScmTexts::rejectToolTip(),
                                     ScmTexts::revert()}
                             .join(QChar(0));
    // Brings one section up to date: finds or builds it, empties it down to the header, then adds
    // the wanted rows in order, reusing widgets whose key matches. It returns the section without
    // inserting it, so the caller can still adjust it.
    const auto fileSection = [this, &previous, &look](const QString &id, const QString &title, int count,
                                                      const QList<ListRow> &rows, const QString &firstText,
                                                      const std::function<void()> &firstAction,
                                                      const QString &secondText,
                                                      const std::function<void()> &secondAction) {
        // Title and count are left out of the key on purpose: going from 3 files to 4 keeps the
        // section and only rewrites its label.
        const QString key = QStringList{id, look, firstText, secondText}.join(QChar(0));
        QWidget *section = previous.take(key);
        if (section) {
            if (auto *label = section->findChild<QLabel *>(QStringLiteral("scmSectionTitle")))
                label->setText(ScmTexts::sectionTitle(title, count));
        } else {
            // Built with no rows, so new and kept sections both get theirs from the loop below.
            section = buildSection(title, count, {}, firstText, firstAction, secondText, secondAction);
            section->setProperty(kKeyProperty, key);
        }
        // The header stays first; the rows after it are sorted out again.
        QLayout *layout = section->layout();
        QHash<QString, QWidget *> kept;
        // Index 0 is the header that buildSection adds first; taking from index 1 until one item
        // remains leaves it untouched.
        while (layout->count() > 1) {
            QLayoutItem *item = layout->takeAt(1);
            if (QWidget *widget = item->widget()) {
                const QString rowKey = keyOf(widget);
                // Two rows with the same key cannot both be indexed; the second one goes and is
                // built again if it is still wanted.
                if (rowKey.isEmpty() || kept.contains(rowKey)) {
                    discard(widget);
                    widget->setParent(m_listHost);
                } else {
                    kept.insert(rowKey, widget);
                }
            }
            delete item;
        }
        for (const ListRow &row : rows) {
            // take and not value: a kept widget may be used once, so a second row with the same
            // key gets a widget of its own.
            QWidget *widget = kept.take(row.key);
            if (!widget) {
                widget = row.build();
                widget->setProperty(kKeyProperty, row.key);
            }
            // Adding also makes the section the parent of the row, which was created under the
            // list host. Kept rows are added again too, which gives them the new order.
            layout->addWidget(widget);
        }
        // Out of the section until they go, like the sections no longer listed.
        for (QWidget *widget : std::as_const(kept)) {
            discard(widget);
            widget->setParent(m_listHost);
        }
        return section;
    };
    const auto gitRow = [this](const GitFileEntry &entry, DiffDocument::Kind kind) {
        return ListRow{gitRowKey(entry, kind), [this, entry, kind] { return buildGitRow(entry, kind); }};
    };
    // The text is part of the key, so a hint whose number changed is built anew while an unchanged
    // one stays.
    const auto hint = [this](const QString &text, bool wrap) {
        return ListRow{QStringLiteral("hint") + QChar(0) + text, [this, text, wrap] {
                           return static_cast<QWidget *>(hintRow(m_listHost, text, wrap));
                       }};
    };

    if (!m_agentChanges.isEmpty()) {
        QList<ListRow> rows;
        for (int i = 0; i < m_agentChanges.size(); ++i)
            rows << ListRow{agentRowKey(m_agentChanges.at(i)), [this, i] { return buildAgentRow(i); }};
        // Both actions look at the current list when they are clicked, so they remain right on a
        // section kept from an earlier rebuild.
        QWidget *section = fileSection(QStringLiteral("agent"), ScmTexts::agentChanges(), int(m_agentChanges.size()),
                                       rows, ScmTexts::acceptAll(), [this] { acceptAllAgent(); },
                                       ScmTexts::rejectAll(), [this] { rejectAllAgent(); });
        // One review at a time; kept rows follow it too.
        for (QToolButton *button : section->findChildren<QToolButton *>(QStringLiteral("scmRowAction")))
            button->setEnabled(!reviewRunning());
        insert(section);
    }

    if (!s.conflicts.isEmpty()) {
        QList<ListRow> rows;
        for (const GitFileEntry &entry : s.conflicts)
            rows << gitRow(entry, DiffDocument::Working);
        // The empty texts and actions give this section a header without buttons. Its rows are of
        // the Working kind, and so offer stage and discard.
        insert(fileSection(QStringLiteral("merge"), ScmTexts::mergeChanges(), int(s.conflicts.size()), rows, {}, {},
                           {}, {}));
    }

    // Unlike a file section, a kept timeline is not updated in place: it is either the same in
    // full or built again. That is why its key takes in everything it is given plus the branch,
    // the upstream and the ahead and behind counts.
    const auto timeline = [this, &previous, &look](const QString &title, GitTimelineKind kind,
                                                   const QList<GitCommitInfo> &commits, const QString &actionText,
                                                   const std::function<void()> &action) {
        QStringList parts{QStringLiteral("timeline"), look, QString::number(int(kind)), title, actionText,
                          m_snapshot.upstream, m_snapshot.branch, QString::number(m_snapshot.ahead),
                          QString::number(m_snapshot.behind)};
        // Five fields for each commit, so a new, dropped, reordered or rewritten commit changes
        // the key.
        for (const GitCommitInfo &commit : commits)
            parts << commit.hash << commit.shortHash << commit.subject << commit.author << commit.when;
        const QString key = parts.join(QChar(0));
        // Taken out of the index, or the final loop would discard the section just returned.
        if (QWidget *kept = previous.take(key))
            return kept;
        QWidget *section = buildTimelineSection(title, kind, commits, actionText, action);
        section->setProperty(kKeyProperty, key);
        return section;
    };

    if (!s.incoming.isEmpty())
        insert(timeline(ScmTexts::incoming(), GitTimelineKind::Incoming, s.incoming, ScmTexts::pull(),
                        gitCall(&GitService::pull)));
    if (!s.outgoing.isEmpty())
        insert(timeline(ScmTexts::outgoing(), GitTimelineKind::Outgoing, s.outgoing, ScmTexts::push(), [git] {
            if (git)
                git->push();
        }));

    if (!s.staged.isEmpty()) {
        QList<ListRow> rows;
        // With 1000 staged files of which the snapshot holds 300, this gives 120 rows and a hint
        // for the other 880.
        const qsizetype shown = std::min<qsizetype>(s.staged.size(), kRowCap);
        for (qsizetype i = 0; i < shown; ++i)
            rows << gitRow(s.staged.at(i), DiffDocument::Staged);
        // The counts are git's own: the snapshot keeps only the first few hundred entries.
        if (s.stagedCount() > shown)
            rows << hint(ScmTexts::moreStagedHidden(int(s.stagedCount() - shown)), false);
        insert(fileSection(QStringLiteral("staged"), ScmTexts::stagedChanges(), s.stagedCount(), rows,
                           ScmTexts::unstageAll(), gitCall(&GitService::unstageAll), {}, {}));
    }

    // The total comes from the counts and not from the list sizes, so the section title and the
    // hint also cover entries the snapshot left out.
    const qsizetype changed = s.unstagedCount() + s.untrackedCount();
    if (changed > 0) {
        QList<ListRow> rows;
        for (const GitFileEntry &entry : s.unstaged) {
            // The cap is shared by both loops, and tracked files come first: 100 unstaged and 50
            // untracked files give 100 and 20 rows, with a hint for the remaining 30.
            if (rows.size() >= kRowCap)
                break;
            rows << gitRow(entry, DiffDocument::Working);
        }
        for (const GitFileEntry &entry : s.untracked) {
            if (rows.size() >= kRowCap)
                break;
            rows << gitRow(entry, DiffDocument::Untracked);
        }
        // The number is worked out before the hint joins the rows, so the hint does not count
        // itself as a file.
        if (changed > rows.size())
            rows << hint(ScmTexts::moreChangesHidden(int(changed - rows.size())), true);
        const auto stageAll = [git] {
            if (git)
                git->stageAll();
        };
        insert(fileSection(QStringLiteral("changes"), ScmTexts::changes(), int(changed), rows, ScmTexts::stageAll(),
                           stageAll, {}, {}));
    }

    if (!s.recent.isEmpty())
        insert(timeline(ScmTexts::history(), GitTimelineKind::History, historyCommits(s), {}, {}));

    // Sections no longer listed.
    for (QWidget *widget : std::as_const(previous))
        discard(widget);
}

// Puts the header first and the rows after it; fileSection relies on that order when it empties a
// section. The key is not set here, so a caller that wants the section kept has to set it.
QWidget *SourceControlWidget::buildSection(const QString &title, int count, const QList<QWidget *> &rows,
                                           const QString &firstText, const std::function<void()> &firstAction,
                                           const QString &secondText,
                                           const std::function<void()> &secondAction)
{
    auto *section = new QWidget(m_listHost);
    section->setObjectName(QStringLiteral("scmSection"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);

    auto *header = new QWidget(section);
    header->setObjectName(QStringLiteral("scmSectionHeader"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 4, 6, 4);
    auto *label = new QLabel(ScmTexts::sectionTitle(title, count), header);
    label->setObjectName(QStringLiteral("scmSectionTitle"));
    // The stretch gives the title the spare width, which moves the buttons to the right edge.
    headerLayout->addWidget(label, 1);
    for (const auto &[text, action] : {std::pair{firstText, firstAction}, std::pair{secondText, secondAction}}) {
        // A button needs both a text and an action, so a caller passes empty values for one it
        // does not want.
        if (text.isEmpty() || !action)
            continue;
        auto *button = new QToolButton(header);
        button->setObjectName(QStringLiteral("scmSectionAction"));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setText(text);
        button->setToolTip(text);
        // Such an action may open a question or cause a rebuild that deletes this button, hence
        // the delayed call.
        onClickLater(button, this, action);
        headerLayout->addWidget(button);
    }

    layout->addWidget(header);
    for (QWidget *row : rows)
        layout->addWidget(row);
    return section;
}

// Builds what git rows and agent rows share. When actions is given it receives an empty group that
// shows on hover, and the caller adds the buttons; when it is null no group is made and nothing is
// written. An empty fromPath means the file was not renamed.
HoverRow *SourceControlWidget::makeFileRow(const QString &letter, const QString &relativePath, QWidget **actions,
                                           const QString &fromPath)
{
    auto *row = new HoverRow(m_listHost);
    row->setObjectName(QStringLiteral("scmFileRow"));
    row->setAttribute(Qt::WA_Hover);
    // Lets a style sheet paint the row's background, which a plain QWidget subclass does not do by
    // itself.
    row->setAttribute(Qt::WA_StyledBackground);
    row->setCursor(Qt::PointingHandCursor);
    // The height is fixed when the row is built, which is one reason the section key in
    // rebuildList tells touch from desk.
    row->setMinimumHeight(WorkbenchLayout::touchFriendly(row) ? 44 : 24);
    // Makes Qt emit customContextMenuRequested, which buildGitRow and buildAgentRow connect to
    // their menus.
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 2, 6, 2);
    layout->setSpacing(6);

    auto *letterLabel = new QLabel(letter, row);
    letterLabel->setObjectName(statusObjectName(letter));
    letterLabel->setFixedWidth(12);
    // A rename names where the file came from: the old name, and the old folder where it moved.
    const QString arrow = QStringLiteral(" \u2192 ");
    // A source path equal to the current one is no rename and gets no arrow.
    const bool renamed = !fromPath.isEmpty() && fromPath != relativePath;
    QString nameText = fileName(relativePath);
    QString folderText = folderOf(relativePath);
    // Name and folder are compared separately, so only the part that changed gets an arrow. From
    // src/a.cpp to lib/b.cpp the labels read "a.cpp → b.cpp" and "src → lib"; from a.cpp to
    // lib/a.cpp they read "a.cpp" and ". → lib".
    if (renamed && fileName(fromPath) != nameText)
        nameText = fileName(fromPath) + arrow + nameText;
    // An empty folder is the top of the repository; it is written as "." so that the arrow has
    // something on both sides.
    if (renamed && folderOf(fromPath) != folderText)
        folderText = (folderOf(fromPath).isEmpty() ? QStringLiteral(".") : folderOf(fromPath)) + arrow
                     + (folderText.isEmpty() ? QStringLiteral(".") : folderText);
    auto *name = new QLabel(nameText, row);
    name->setObjectName(QStringLiteral("scmFileName"));
    auto *folder = new QLabel(folderText, row);
    folder->setObjectName(QStringLiteral("scmFileFolder"));
    for (QLabel *label : {name, folder}) {
        // A name is text, never markup.
        label->setTextFormat(Qt::PlainText);
        // With the width hint ignored, a long name is cut off at the space it gets and does not
        // widen the whole list.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    layout->addWidget(letterLabel);
    // Both names of a rename get the room before its folder.
    layout->addWidget(name, renamed ? 3 : 1);
    layout->addWidget(folder, 1);
    // A row without buttons gets no group: long lists are made of many rows.
    if (actions) {
        auto *group = new QWidget(row);
        auto *groupLayout = new QHBoxLayout(group);
        groupLayout->setContentsMargins(0, 0, 0, 0);
        groupLayout->setSpacing(0);
        row->setHoverWidget(group);
        layout->addWidget(group, 0);
        *actions = group;
    }
    return row;
}

QWidget *SourceControlWidget::buildGitRow(const GitFileEntry &entry, DiffDocument::Kind kind)
{
    QWidget *group = nullptr;
    // The old name belongs to the index side only. A further edit of the renamed file, listed
    // under Changes, shows just its present path; openGitDiff makes the same distinction.
    const bool renamed = entry.hasFromPath && kind == DiffDocument::Staged;
    HoverRow *row = makeFileRow(statusLetter(entry, kind), entry.path, &group,
                                renamed ? entry.fromPath : QString());
    const QStringList paths{entry.path};
    GitService *git = m_git;
    // Fills the hover group from makeFileRow. The click is delayed because these actions can lead
    // to a rebuild that deletes the row.
    const auto addButton = [this, group](const QString &glyph, const QString &toolTip, std::function<void()> action) {
        QToolButton *button = makeIconButton(group, glyph, QStringLiteral("scmRowAction"));
        button->setToolTip(toolTip);
        onClickLater(button, this, std::move(action));
        group->layout()->addWidget(button);
    };
    const auto stage = [git, paths] {
        if (git)
            git->stage(paths);
    };
    const auto unstage = [git, paths] {
        if (git)
            git->unstage(paths);
    };
    // Inside this method the name hides the helper that removes widgets; this one asks the user
    // first. The question gets the readable form of the path, git the unchanged one.
    const auto discard = [this, paths, entry] { confirmDiscard(paths, FileNameBytes::shownPath(entry.path)); };
    // The buttons follow the section: a staged row can only go back, the others can be staged or
    // thrown away. The context menu below makes the same split.
    if (kind == DiffDocument::Staged) {
        addButton(QStringLiteral("−"), ScmTexts::unstage(), unstage);
    } else {
        addButton(QStringLiteral("+"), ScmTexts::stage(), stage);
        addButton(QStringLiteral("↺"), ScmTexts::discardChanges(), discard);
    }

    // The entry is copied, so the row goes on working after the snapshot it came from is replaced;
    // gitRowKey makes sure the copy still matches when the row is kept.
    row->setClickCallback([this, entry, kind] { openGitDiff(entry, kind); });
    row->setToolTip(FileNameBytes::shownPath(entry.path));
    connect(
        row, &QWidget::customContextMenuRequested, this,
        [this, entry, kind, stage, unstage, discard, git] {
            // The menu belongs to the view and not to the row: a refresh while it is open can
            // delete the row, and the menu must not go with it.
            QMenu menu(this);
            menu.addAction(ScmTexts::openDiff(), &menu, [this, entry, kind] { openGitDiff(entry, kind); });
            menu.addAction(ScmTexts::openFile(), &menu,
                           [this, entry] { emit openFileRequested(entry.absolutePath); });
            if (kind == DiffDocument::Staged) {
                menu.addAction(ScmTexts::unstage(), &menu, unstage);
            } else {
                menu.addAction(ScmTexts::stage(), &menu, stage);
                menu.addAction(ScmTexts::discardChangesMenu(), &menu, discard);
                menu.addAction(ScmTexts::addToGitignore(), &menu, [git, entry] {
                    if (git)
                        git->ignorePath(entry.path);
                });
            }
            // Uses the pointer's position, so nothing has to be mapped through a row that may be
            // gone by then.
            menu.exec(QCursor::pos());
        },
        Qt::QueuedConnection);
    return row;
}

// The index is good only while the row is being built. It is used to copy the record and is not
// captured, because later rebuilds can move the record to another position.
QWidget *SourceControlWidget::buildAgentRow(int index)
{
    const FileChangeRecord change = m_agentChanges.at(index);
    // A staged record is still waiting for a decision; the others are already applied. This picks
    // the button texts and, in openAgentDiff, the kind of document.
    const bool pending = change.staged;
    QWidget *group = nullptr;
    // As git marks them: deleted, new, moved here from elsewhere, or changed.
    const QString letter = change.deleted ? QStringLiteral("D")
        : change.created                  ? QStringLiteral("A")
        : !change.originPath.isEmpty()    ? QStringLiteral("R")
                                          : QStringLiteral("M");
    // A record without a relative path shows its absolute one, so the row is not left without a
    // name.
    HoverRow *row = makeFileRow(letter, change.path.isEmpty() ? change.absolutePath : change.path, &group);
    const auto addButton = [this, group](const QString &glyph, const QString &toolTip, std::function<void()> action) {
        QToolButton *button = makeIconButton(group, glyph, QStringLiteral("scmRowAction"));
        button->setToolTip(toolTip);
        // One review at a time; the list is rebuilt when it ends.
        button->setEnabled(!reviewRunning());
        onClickLater(button, this, std::move(action));
        group->layout()->addWidget(button);
    };
    // The row outlives rebuilds that move its record: it finds it again when used.
    const auto listed = [this, id = change.id, absolutePath = change.absolutePath] {
        // Both the id and the path have to match. If the record is gone the result is -1, which
        // reviewChangeAt ignores, so a late click on an old row does nothing.
        for (int i = 0; i < m_agentChanges.size(); ++i) {
            if (m_agentChanges.at(i).id == id && samePath(m_agentChanges.at(i).absolutePath, absolutePath))
                return i;
        }
        return -1;
    };
    const auto openListed = [this, listed] {
        const int at = listed();
        if (at >= 0)
            openAgentDiff(m_agentChanges.at(at));
    };
    // Pending and applied changes differ in the tooltip only; the same two methods handle both.
    addButton(QStringLiteral("✓"), pending ? ScmTexts::acceptToolTip() : ScmTexts::keep(),
              [this, listed] { acceptChangeAt(listed()); });
    addButton(QStringLiteral("✕"), pending ? ScmTexts::rejectToolTip() : ScmTexts::revert(),
              [this, listed] { rejectChangeAt(listed()); });

    // When the preference says "sidebar" a click opens nothing, though the context menu still
    // offers the diff. Without settings the click opens it.
    row->setClickCallback([openListed, settings = m_services.settings] {
        if (settings
            && settings->stringPref(QStringLiteral("review_control_location")) == QLatin1String("sidebar"))
            return;
        openListed();
    });
    row->setToolTip(FileNameBytes::shownPath(change.path));
    // The copied record serves only for facts that are part of agentRowKey, so it cannot go stale
    // on a kept row; opening the diff looks the record up again.
    connect(
        row, &QWidget::customContextMenuRequested, this,
        [this, change, pending, openListed] {
            QMenu menu(this);
            menu.addAction(ScmTexts::openDiff(), &menu, openListed);
            // Offered only for an applied change that leaves a file behind.
            if (!pending && !change.deleted)
                menu.addAction(ScmTexts::openFile(), &menu,
                               [this, change] { emit openFileRequested(change.absolutePath); });
            menu.exec(QCursor::pos());
        },
        Qt::QueuedConnection);
    return row;
}

// label is for the question and may differ from the real path where a name has unreadable bytes;
// paths is what git gets.
void SourceControlWidget::confirmDiscard(const QStringList &paths, const QString &label)
{
    if (paths.isEmpty())
        return;
    // Closing the dialog counts as No, and the files stay as they are.
    if (PlainMessageBox::question(this, ScmTexts::discardTitle(), ScmTexts::discardQuestion(label),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Read after the question, so a service that went away while it was open is noticed.
    if (m_git)
        m_git->discard(paths);
}

void SourceControlWidget::openGitDiff(const GitFileEntry &entry, DiffDocument::Kind kind)
{
    DiffDocument document;
    // The kind is part of the id, so the staged and the working diff of one file are two
    // documents. The number is filled in before the path, which leaves a path containing "%1"
    // untouched.
    document.id = QStringLiteral("git:%1:%2").arg(int(kind)).arg(entry.absolutePath);
    document.absolutePath = entry.absolutePath;
    document.path = entry.path;
    if (entry.hasFromPath && kind == DiffDocument::Staged)
        document.fromPath = entry.fromPath;
    document.title = fileName(entry.path);
    document.kind = kind;

    // An untracked file is new by definition; for the rest an 'A' in either status column is
    // enough.
    if (kind == DiffDocument::Untracked)
        document.created = true;
    else
        document.created = entry.indexStatus == QLatin1Char('A') || entry.worktreeStatus == QLatin1Char('A');
    // The document so far has no texts; the loader adds them and the callback then asks for it to
    // be opened. The callback does not look at the flag, so the document is passed on either way.
    GitDiffLoader::load(this, m_git, m_services.workspaceService, document,
                        [this](bool, const DiffDocument &read) { emit openDiffRequested(read); });
}

// Needs no loader, since the record carries both texts; the request goes out before this returns.
void SourceControlWidget::openAgentDiff(const FileChangeRecord &change)
{
    DiffDocument document;
    document.id = change.id;
    document.absolutePath = change.absolutePath;
    document.path = change.path;
    document.title = fileName(change.path);
    document.oldText = change.before;
    document.newText = change.after;
    PendingWritesStore *store = m_services.pendingWrites;
    // For a pending change the store's text replaces the one in the record, so the diff shows what
    // is waiting now. Without a store, or without an entry for the path, the record's text stays.
    if (change.staged && store && store->has(change.absolutePath))
        document.newText = store->contentIfStaged(change.absolutePath);
    document.kind = change.staged ? DiffDocument::AgentPending : DiffDocument::AgentApplied;
    document.created = change.created;
    // One shortened side is enough to mark the document, as the comparison is then incomplete.
    document.truncated = change.beforeTruncated || change.afterTruncated;
    // Must come after newText is settled above, or the diff would describe the record's text while
    // the document carries the store's.
    document.diffText = TextDiff::unified(document.path, document.oldText, document.newText);
    emit openDiffRequested(document);
}
