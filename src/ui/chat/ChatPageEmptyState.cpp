// The empty pane and its starter chips, and what the composer's more menu offers.

#include "ui/chat/ChatPage.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/IdeContextStore.h"
#include "core/AsyncWork.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "ui/chat/ChatCheckpoints.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatTranscriptView.h"
#include "workspace/WorkspaceService.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

// Swaps the transcript and the empty pane by the item count. Both tip preferences must be on for
// the pane to show, and without settings tips count as on. With tips off and no items, both the
// pane and the transcript are hidden.
void ChatPage::refreshEmptyState()
{
    if (!transcript || !emptyPane)
        return;
    const bool empty = transcript->itemCount() == 0;
    const bool tips = !services.settings
                      || (services.settings->boolPref(QStringLiteral("tips_enabled"))
                          && services.settings->boolPref(QStringLiteral("show_empty_state_tips")));
    emptyPane->setVisible(empty && tips);
    transcript->setVisible(!empty);
    // The chips' texts depend on the open folder and the current file, so they are rebuilt each
    // time the pane is about to show.
    if (empty && tips)
        refreshEmptyChips();
    if (emptyChipsHost)
        emptyChipsHost->setVisible(tips);
    syncEmptyComposerChrome();
}

// Finds the chips by object name and picks each one's texts by its labelKey. The button shows only
// the short label, so the full prompt is kept in its "prompt" property.
void ChatPage::refreshEmptyChips()
{
    if (!emptyChipsHost)
        return;
    QString scope = tr("this workspace");
    QString focus;
    WorkspaceService *workspace = services.workspaceService;
    if (workspace && workspace->isOpen()) {
        const QString root = workspace->root();
        const QString name = QFileInfo(root).fileName();
        // The root of a file system has no file name; the general wording then stays.
        if (!name.isEmpty())
            scope = name;
        const QString current =
            services.ideContext ? services.ideContext->currentFile() : QString();
        if (!current.isEmpty()) {
            focus = QDir(root).relativeFilePath(current);
            // A file outside the workspace goes by its bare name: with the root /a/b, the file
            // /a/c/x.cpp is ../c/x.cpp relative to it and becomes x.cpp.
            if (focus.isEmpty() || focus.startsWith(QLatin1String("..")))
                focus = QFileInfo(current).fileName();
        }
    }

    const auto chips = emptyChipsHost->findChildren<QPushButton *>(QStringLiteral("chatEmptyChip"));
    for (QPushButton *chip : chips) {
        const QString key = chip->property("labelKey").toString();
        QString text;
        QString prompt;
        if (key == QLatin1String("explain")) {
            text = tr("Explain this folder");
            prompt = focus.isEmpty()
                         ? tr("Explain the structure of %1 and what I should know before editing.").arg(scope)
                         : tr("Explain the structure of %1, focusing on %2 and what I should know "
                              "before editing it.")
                               .arg(scope, focus);
        } else if (key == QLatin1String("bugs")) {
            text = tr("Find bugs");
            prompt = focus.isEmpty() ? tr("Scan %1 for likely bugs and propose fixes.").arg(scope)
                                     : tr("Scan %1 for likely bugs near %2 and propose fixes.").arg(scope, focus);
        } else if (key == QLatin1String("tests")) {
            text = tr("Write tests");
            prompt = focus.isEmpty()
                         ? tr("Add tests for the most important untested behavior in %1.").arg(scope)
                         : tr("Add tests for the most important untested behavior around %2 in %1.")
                               .arg(scope, focus);
        } else {
            // A chip with another key keeps the text and prompt it already has.
            continue;
        }
        chip->setText(text);
        chip->setProperty("prompt", prompt);
    }
}

// Builds the menu afresh from the page's present state. Both checkpoint entries are always added
// and only their enabled state varies, which lets the load below switch them on later.
void ChatPage::rebuildOverflowMenu()
{
    QMenu *overflowMenu = composer ? composer->moreMenu() : nullptr;
    if (!overflowMenu)
        return;
    overflowMenu->clear();
    if (canResume && !busy)
        overflowMenu->addAction(tr("Continue"), this, &ChatPage::resumeAfterCancel);
    AgentCheckpointStore *store = services.checkpoints;
    // A conversation whose file was never read is read off this thread; the entries stay
    // off until it is in.
    const bool known = !store || store->conversationRequested(conversationId);
    // The order of the tests matters: known comes before the query for changes, so a conversation
    // that has not been read yet is not queried on this thread.
    const bool restorable = store && !busy && !checkpoints->isRestoring() && known
                            && store->conversationHasRestorableChanges(conversationId);
    QAction *restore = overflowMenu->addAction(tr("Restore Checkpoint"), this,
                                               &ChatPage::undoLastAgentTurn);
    restore->setEnabled(restorable);
    QAction *revertAll = overflowMenu->addAction(tr("Revert all agent changes"), this,
                                                 &ChatPage::revertAllConversationChanges);
    revertAll->setEnabled(restorable);
    // Without a store known is true, so the load below always has a store to work with.
    if (known)
        return;
    // The worker gets a copy of the id, since the page's own may change while the load runs.
    const QString id = conversationId;
    // A later rebuild clears the menu and deletes these actions, perhaps before the load is done;
    // the guarded pointers then read as null.
    const QPointer<QAction> restoreEntry(restore);
    const QPointer<QAction> revertEntry(revertAll);
    AsyncWork::run(
        this, [store, id] { store->ensureConversationLoaded(id); },
        [this, store, id, restoreEntry, revertEntry] {
            // The page may have moved on to another conversation, whose entries this result must
            // not touch.
            if (id != conversationId || !store->conversationRequested(id))
                return;
            // Read again rather than reused, because a turn or a restore may have started since
            // the menu was built.
            const bool on = !busy && !checkpoints->isRestoring() && store->conversationHasRestorableChanges(id);
            for (QAction *entry : {restoreEntry.data(), revertEntry.data()}) {
                if (entry)
                    entry->setEnabled(on);
            }
        });
}
