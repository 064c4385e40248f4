#pragma once

#include "ui/chat/ChatServices.h"
#include "ui/chat/MentionEntry.h"

#include <QList>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class ChatFlowLayout;
class ContextUsageRing;
class MentionPopup;
class ModelPickerPopup;
class ModelPickerTrigger;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPainter;
class WorkspaceWatch;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
struct ModelsResult;

// The composer of a chat page: the shell ("chatComposerShell") holding the attachment
// pills, the prompt and its two-row toolbar, with the prompt's keys, its draft, the @
// mentions, the attached files and the mode and model the next turn takes. The page keeps
// the turn: the composer asks it to send, stop and continue, and asks it how wide the
// column is and how much room the page leaves the shell. Each group of operations lives in
// its own source file (ChatComposerKeys.cpp, …); the build and the layout are here.
class ChatComposer : public QWidget
{
    Q_OBJECT
public:
    // What the composer asks of its page.
    struct Page
    {
        // True while the page's turn runs.
        std::function<bool()> turnRunning = [] { return false; };
        // The column width c the width rules take.
        std::function<int()> columnWidth = [] { return 0; };
        // The height the page leaves the shell: its own less the strips and the banner shown
        // above it and a margin of 20.
        std::function<int()> shellRoom = [] { return 0; };
        // Escape with nothing of the composer's own to close; true when the page took it.
        std::function<bool()> escape = [] { return false; };
    };

    ChatComposer(const ChatServices &services, const QString &conversationId, Page page,
                 QWidget *parent = nullptr);

    void retranslateUi();

    // The prompt.
    QPlainTextEdit *prompt() const { return promptEdit; }
    QString promptText() const;
    void focusPrompt();
    // Text the user could have typed (a starter chip, a prefill): a draft follows as usual.
    void setPromptText(const QString &text);
    // Text filled by code (a queued follow-up to edit): no draft, the cursor at the end.
    void fillPrompt(const QString &text);
    void clearPrompt();
    // What is to send: text in the prompt or an attached file.
    bool hasContent() const;

    // After a prompt went to the queue: prompt, files and mentions cleared, no draft kept.
    void clearQueued();
    // After a prompt started a turn: prompt, files and mentions cleared, the empty draft stored.
    void clearSent();

    // ChatComposerDrafts.cpp: the prompt kept with the conversation until it is sent.
    void persistDraft();
    void maybeRestoreDraft();

    // ChatComposerMentions.cpp: the workspace's files and folders the @ list offers, read
    // again on the next pass of the event loop.
    void scheduleMentionIndexRebuild();

    // ChatComposerAttachments.cpp: files attached to the next prompt.
    void attachFile(const QString &path);
    const QStringList &attachedFiles() const { return attachments; }
    // The prompt as the agent gets it: the attached files and the mentioned context first.
    QString composePromptWithAttachments(const QString &prompt) const;

    // ChatComposerModes.cpp and ChatComposerModels.cpp: what the next turn takes.
    QString currentModeId() const;
    // Shows, stores and applies `mode` without the user's choice ("agent" after a plan).
    void setMode(const QString &mode);
    // Shows the mode the store holds for the conversation, when it changed.
    void syncModeFromStore();
    void applyModeChrome();
    QString selectedModelId() const;
    void applySelectedModel(const QString &modelId);
    void refreshModelTrigger();
    void refreshCloudCatalog();
    void onModelsFinished(const ModelsResult &result);

    // The layout: the toolbar's controls for the column width, the prompt's height and the
    // flags the style sheets draw the shell by.
    void applyWidthRules(int columnWidth);
    // The prompt's height on the next pass of the event loop (several requests, one pass).
    void scheduleHeightSync();
    void syncPromptHeight();
    void setEmptyChat(bool empty);
    void setShellFlag(const char *name, bool on);
    // Keeps the prompt wrapping at its width, as the conversation's chrome wants.
    void keepPromptWrapped();
    // Send or stop as the turn runs, and what may change while it does.
    void syncTurnControls();
    void refreshEnabledStates(bool capacityBlock);

    ContextUsageRing *usageRing() const { return contextRing; }
    QMenu *moreMenu() const { return overflowMenu; }

    // The glyphs of the attach and more buttons, drawn with the painter's pen.
    static void paintAttachIcon(QPainter &painter, const QRectF &rect);
    static void paintMoreIcon(QPainter &painter, const QRectF &rect);
    // Top-left of the overflow menu in the button's coordinates: 4 px above the button,
    // left edges aligned unless the menu is wider than the button.
    static QPoint overflowMenuPoint(int buttonWidth, const QSize &menuSize);
    static QStringList walkMentionIndex(const QString &root, WorkspaceWatch &watch);
    static bool mentionCategoryMatches(const QString &lowerQuery, const QString &name);

signals:
    void sendRequested();
    void stopRequested();
    void continueRequested();
    void restoreCheckpointRequested();
    // The more menu is about to show: the page fills it.
    void moreMenuWanted();
    // The mode shown changed (by the user or from the store).
    void modeChanged(const QString &mode);
    // What the page's chrome shows may have changed (sign-in, the catalogue).
    void chromeChanged();
    void modelsSettingsRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ChatPageTestAccess;

    // ChatComposer.cpp
    void buildUi();
    void applyToolIcons();
    void popupOverflowMenu();

    // ChatComposerKeys.cpp
    void onTextChanged();

    // ChatComposerAttachments.cpp
    void pickAttachment();
    void rebuildAttachmentPills();
    void refreshAttachmentsLabel();

    // ChatComposerMentions.cpp
    void rebuildMentionIndex();
    void ensureMentionPopup();
    QList<MentionEntry> mentionCandidates(const QString &query) const;
    void updateMentionPopup();
    void applyMentionEntry(const MentionEntry &entry);

    // ChatComposerModes.cpp
    void onModeChanged(int index);

    // ChatComposerModels.cpp
    void cycleSelectedModel(int step);
    void cycleSelectedEffort(int step);
    void openModelPicker();
    void refreshModelControls();

    // State and widgets, in declaration order.
    ChatServices services;
    QString conversationId;
    Page page;
    QWidget *attachPillsWrap = nullptr;
    QWidget *attachPills = nullptr;
    ChatFlowLayout *attachPillsLayout = nullptr;
    QPlainTextEdit *promptEdit = nullptr;
    QWidget *composerToolbar = nullptr;
    QHBoxLayout *toolbarTopRow = nullptr;
    QHBoxLayout *toolbarBottomRow = nullptr;
    QComboBox *modeCombo = nullptr;
    ModelPickerTrigger *modelTrigger = nullptr;
    QWidget *modelControls = nullptr;
    QLabel *effortLabel = nullptr;
    QComboBox *effortCombo = nullptr;
    QToolButton *fastButton = nullptr;
    ContextUsageRing *contextRing = nullptr;
    QToolButton *attachButton = nullptr;
    QToolButton *overflowButton = nullptr;
    QMenu *overflowMenu = nullptr;
    QPushButton *sendButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *continueButton = nullptr;
    QPushButton *restoreCheckpointButton = nullptr;
    QTimer *composerHeightTimer = nullptr;
    QTimer *draftSaveTimer = nullptr;
    bool suppressDraftSave = false;
    MentionPopup *mentionPopup = nullptr;
    ModelPickerPopup *modelPicker = nullptr;
    QStringList attachments;
    QStringList mentionIndex;
    QList<MentionEntry> mentions;
    qint64 mentionIndexGeneration = 0;
};
