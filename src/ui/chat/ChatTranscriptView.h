#pragma once

#include <QFont>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QString>
#include <QUrl>

#include "ui/chat/ChatServices.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/chat/SubagentStatus.h"
#include "ui/scm/DiffDocument.h"

#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPropertyAnimation;
class QTextBrowser;
class QTextDocument;
class QTimer;
class QToolButton;
class QVBoxLayout;
class ChatColumnLayout;
class AgentChangeLedger;
class ChatFileChangeCard;

// The scrolling transcript of one conversation: a centred column of rows. Rows are derived
// from their items; only rows near the viewport, the last ten and live rows keep widgets.
class ChatTranscriptView : public QScrollArea
{
    Q_OBJECT
    Q_PROPERTY(double spinnerOpacity READ spinnerOpacityValue WRITE setSpinnerOpacity)

public:
    // A fixed underlying type: rows keep their kind as a plain int.
    enum Kind : int { User = 0, Assistant = 1, Tool = 2, System = 3, Summary = 4, Status = 5,
                Thinking = 6, TurnError = 7 };

    // One segment of a finished message: text, or a fenced code block.
    struct MdSeg
    {
        bool isCode = false;
        QString text;
        QString lang;
        QString path;
        // The fence cited a line range of the file, so its code is not the whole file.
        bool lineRange = false;
    };

    struct Item
    {
        Kind kind = Assistant;
        QWidget *holder = nullptr;
        QWidget *widget = nullptr;
        QTextBrowser *browser = nullptr;
        QString text;
        QString title;
        QString callId;
        QString taskId;
        QString checkpointId;
        bool restorable = false;
        QJsonObject payload;
        QList<QJsonObject> clustered;
        // A cluster's file links as last made, with the members and the colour they were
        // made for: a long cluster remakes only the links of members that changed.
        mutable QList<QJsonObject> linkedMembers;
        mutable QStringList memberLinks;
        mutable QString linkColour;
        bool done = false;
        bool running = false;
        qint64 startedMs = 0;
        QString streamText;
        bool streaming = false;
        int cachedHeight = 0;
        bool realized = true;
    };

    explicit ChatTranscriptView(const ChatServices &services, QWidget *parent = nullptr);

    // The theme the rows are painted in, and its palette (dark without a theme).
    ThemeManager *theme() const { return themeManager; }
    BrandPalette brand() const;
    ~ChatTranscriptView() override;

    // Construction and settings.
    void clear();
    void setColumnMaxWidth(int width);
    // The rows that show words of the interface (a tool's verb) say them in the current
    // language.
    void retranslateRows();
    void setTurnGenerating(bool on);
    int itemCount() const;

    // Item machinery. A returned reference dies at the next append or removal.
    Item &appendHolderItem(Kind kind);
    QWidget *makeHolder(QWidget *group);
    // The layout of the group a holder sits in.
    QLayout *groupLayoutOf(const QWidget *holder) const;
    void applyHolderSpacing(int index);
    QWidget *realizeContent(Item &item);
    void realize(int index);
    void unrealize(int index);
    void scheduleWindowSync();
    void syncVisibleWindow();
    void removeItemAt(int index);
    void scrollToBottomIfNeeded(bool force);
    void updateJumpBottomButton();
    void relayoutColumn();
    static int columnPadFor(int viewportWidth);
    int columnWidthFor(int viewportWidth) const;
    static int cursorTailSpacerHeight(int viewportHeight);
    void syncTailSpacer();
    void fitBrowser(QTextBrowser *browser);
    void fitTerminal(QPlainTextEdit *edit);

    // Row makers and the assistant stream.
    void beginAssistantStream(const QString &author);
    void appendAssistantDelta(const QString &delta);
    void flushStreamPaint();
    void finalizeAssistantStream(const QString &finalText);
    void appendBubble(const QString &role, const QString &author, const QString &text);
    void appendUserMessage(const QString &text, const QString &taskId);
    void appendSystem(const QString &text);
    QLabel *makeSystem(const QString &text);
    void appendActivitySummary(const QString &text);
    QLabel *makeSummary(const QString &html);
    void appendTurnFileSummary(const QList<QJsonObject> &files);

    // Reasoning, working-status and turn-error rows.
    void appendThinkingDelta(const QString &delta);
    void setThinkingHeadline(const QString &headline);
    void finishThinking();
    bool isThinkingRunning() const;
    void showAgentStatus(const QString &text);
    void hideAgentStatus();
    void showTurnError(const QString &message, bool retryable);
    void hideTurnError();
    QWidget *makeThinkingRow(const Item &item);
    QWidget *makeStatusRow(const Item &item);
    QWidget *makeErrorRow(const Item &item);
    void updateThinkingRow(QWidget *row, const Item &item);

    // Motion, theming and pointer routing.
    void fadeIn(QWidget *widget);
    void setMotionEnabled(bool on);
    // While rows arrive in bulk (a replayed history), rows released on an estimate wait to
    // be measured until the bulk ends: each measure builds a row only to release it again.
    void setBulkAppend(bool on);
    void startBusyMotion();
    void ensureSpinnerPulse();
    void tickSpinners();
    void applySpinnerOpacity();
    void setSpinnerOpacity(double opacity);
    double spinnerOpacityValue() const { return spinnerOpacity; }
    void stopSpinnerPulse();
    void applyThemeColors();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void setCodeWordWrap(bool wrap);

    // User bubbles.
    QWidget *makeUserBubble(Item &item);
    void installUserHoverFilters(QWidget *widget);
    // The bubble's inline editor, built on first use.
    QPlainTextEdit *ensureUserEditor(QWidget *wrap);
    void applyUserBubbleMetrics(QWidget *wrap, int width);
    void positionUserActionOverlay(QWidget *wrap);
    void setUserActionsVisible(QWidget *wrap, bool visible);
    void beginInlineEdit(Item &item);
    void finishInlineEdit(Item &item, bool send);
    void cancelUserEdit();
    bool updateUserMessageText(const QString &taskId, const QString &text);
    bool truncateAfterUserTask(const QString &taskId);
    bool rebindUserTaskId(const QString &oldTaskId, const QString &newTaskId);
    int findUserItemIndexByTaskId(const QString &taskId) const;

    // Checkpoints of user messages.
    struct CheckpointAnswer
    {
        QString checkpointId;
        bool restorable = false;
    };
    // Pure: each user message's checkpoint from its task id alone. `chainStartOf` answers
    // the store's chain start for a task id, `canRestore` whether a checkpoint restores.
    static QList<CheckpointAnswer>
    mapUserCheckpoints(const QStringList &taskIds,
                       const std::function<QString(const QString &)> &chainStartOf,
                       const std::function<bool(const QString &)> &canRestore);
    void refreshCheckpointAffordances(const QString &conversationId);
    void markUserTaskRestorable(const QString &taskId, bool restorable);
    QString restoreCheckpointIdForTask(const QString &taskId) const;
    void setCheckpointsEnabled(bool on);
    void updateUserCheckpointUi(Item &item);
    // Tool call intake: one row per call, or per run of exploring or searching calls.
    void appendToolCard(const QString &tool, const QJsonObject &payload, bool finished);
    int findToolIndex(const QString &tool, const QString &callId, bool runningOnly) const;
    bool tryClusterTool(const QString &tool, const QJsonObject &payload, bool finished);
    void hideClientHiddenToolCall(const QString &callId, const QString &tool);

    // Tool rows and subagent rows.
    QFrame *makeToolRow(const Item &item);
    // A tool row's terminal and preview, made the first time they are asked for; null for a
    // widget without a tool body.
    static QPlainTextEdit *ensureToolTerminal(QWidget *row, const ThemeManager *theme);
    QTextBrowser *ensureToolPreview(QWidget *row);
    void updateToolRow(QWidget *row, const Item &item);
    void refitToolRow(QWidget *row);
    void syncGlassChevron(QWidget *row);
    void setToolExpanded(QWidget *row, bool expanded, bool animated);
    // A Task row's dot, chip, state text and stop button, built on its first fill.
    void ensureSubagentParts(QWidget *row);
    void fillToolRow(QWidget *row, const Item &item);
    void fillRunningBody(QWidget *row, const Item &item);
    void fillFailedBody(QWidget *row, const Item &item);
    void fillSubagentResultBody(QWidget *row, const Item &item);
    void fillFinishedBody(QWidget *row, const Item &item);
    // A running shell command's output, streamed into its row; at most kShellOutputChars
    // are kept, cut from the front.
    static constexpr int kShellOutputChars = 81920;
    void appendShellOutput(const QString &chunk);
    Item *lastRunningShell();
    static QString toolPreviewStyleSheet(const ThemeManager *theme);
    // File-change cards of an edit or delete call; the count of changes found.
    void fillChangeCardsBody(QWidget *row, const Item &item);
    int addChangeCards(QWidget *row, const QString &toolName, const QJsonObject &payload);
    void reviewChangeCard(ChatFileChangeCard *card, const QString &path, bool accept);
    // The change ledger the cards show the conversation's changes from: a card offers its
    // verdict while its file's change is listed, and follows every change of the list.
    void setChangeLedger(AgentChangeLedger *ledger, const QString &conversationId);
    void syncChangeCards();
    void syncChangeCard(ChatFileChangeCard *card) const;
    void syncSubagentActions(QWidget *row);

    // Subagent state of Task rows; lookups return the item realised in place, or null.
    void bindTaskChild(const QString &toolCallId, const QString &childTaskId,
                       const QString &childConversationId);
    void appendTaskNestedProgress(const QString &childTaskId, const QJsonObject &entry);
    void appendTaskNestedProgress(const QString &childTaskId, const QString &text, bool done);
    void appendTaskNestedShellOutput(const QString &childTaskId, const QString &chunk);
    void finalizeTaskChild(const QString &childTaskId, bool ok);
    Item *findRunningTaskByCallId(const QString &callId);
    Item *findRunningTaskByChildId(const QString &childTaskId);
    static SubagentStatus::Input subagentInputFor(const Item &item);
    // Markdown and file links.
    // Coloured in the palette of `theme` (dark without one).
    static QString markdownToHtml(const QString &markdown, const ThemeManager *theme);
    static QString userMarkdownToHtml(const QString &markdown, const ThemeManager *theme);
    static QList<MdSeg> splitMarkdown(const QString &markdown);
    static void parseFenceHeader(const QString &header, QString *lang, QString *path,
                                 bool *lineRange = nullptr);
    static QString linkifyCitations(const QString &html);
    static QString fileHref(const QString &path, int line);
    static QString escapeHtml(const QString &text);
    static QString markdownStyleSheet(const ThemeManager *theme);
    static void applyBrowserTheme(QTextBrowser *browser, const ThemeManager *theme);
    void wireBrowser(QTextBrowser *browser);
    void emitFileOpen(const QString &path);

    // Code cards and assistant blocks. A range card's code is an excerpt: it offers no Apply.
    QWidget *makeCodeCard(const QString &lang, const QString &path, const QString &code,
                          bool lineRange = false);
    QWidget *makeAssistantBlock(const QString &markdown, bool streaming);

    // Tool families, verbs and headlines.
    static bool isShellTool(const QString &name);
    static bool isAwaitTool(const QString &name);
    static bool isGrepTool(const QString &name);
    static bool isSearchTool(const QString &name);
    static bool isReadTool(const QString &name);
    static bool isExploreTool(const QString &name);
    static bool isWriteTool(const QString &name);
    static bool isEditTool(const QString &name);
    static bool isDeleteTool(const QString &name);
    static bool sameToolFamily(const QString &a, const QString &b);
    static QString toolVerb(const QString &name, bool running);
    static QString clusteredVerb(const Item &item);
    static QString toolHeadline(const QString &name, const QJsonObject &payload, bool done);
    static int searchFileCount(const QJsonObject &payload);
    static QString truncateOneLine(const QString &text, int max);
    static QString shortPath(const QString &path);
    static QString formatWaitingUp(qint64 ms);

signals:
    void citationClicked(QUrl url);
    void applyCodeRequested(QString path, QString code);
    void retryRequested();
    void restoreCheckpointRequested(QString taskId);
    void editUserMessageRequested(QString taskId, QString newText);
    void forkFromUserMessageRequested(QString taskId);
    void cancelChildTaskRequested(QString childTaskId);
    void openChildAgentRequested(QString childConversationId);
    // The diff page of a file that changed since the agent's change.
    void diffRequested(const DiffDocument &document);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class ChatTranscriptTestAccess;

    void onScrollValueChanged(int value);
    // Milliseconds since the epoch; every countdown and duration reads the time here.
    qint64 nowMs() const;
    // Adds a freshly made content widget to its item's holder.
    void addContent(Item &item, QWidget *content);
    void syncUserCheckpointUi(QWidget *wrap, const Item &item);
    void applyUserTheme(QWidget *wrap, const Item &item);
    void queueRelayoutAndScroll();
    // Finished rows appended after the first in one event-loop pass (a replayed history)
    // are built without laying their text out, hidden, at an estimated height; the window
    // sync lays out those it keeps. Released ones are measured later, a few per sync.
    void addAppendedContent(Item &item);
    void fitDeferredContent(Item &item);
    int estimatedHeight(const Item &item) const;
    int rawEstimatedHeight(const Item &item) const;
    // A row built on an estimate was laid out at `measured` px: later estimates of its kind
    // follow how far off the earlier ones were.
    void noteMeasuredEstimate(const Item &item, int measured);
    bool measureEstimatedRows(qint64 budgetMs);
    // The window sync. Kept rows built for later outside the viewport are laid out only
    // while `fitBudgetMs` lasts (all of them when it is negative); true when some are left.
    bool syncWindow(qint64 fitBudgetMs);
    void onWindowSyncTimeout();
    // A row above the viewport changed height: the view keeps its place unless it follows
    // the bottom.
    void noteHeightChange(const QWidget *holder, int before, int after);
    // What a holder's layout makes of its height at its width (the column's before a layout
    // has placed it).
    int layoutHeightOf(const QWidget *holder) const;
    // Shows `html` in the streamed browser, re-importing only the blocks from the first one
    // that changed since the last repaint.
    void renderStreamHtml(QTextBrowser *browser, const QString &html);
    // Refills a Task row after its subagent state changed.
    void refreshTaskRow(Item &item, bool scroll);

    QWidget *inner = nullptr;
    QWidget *column = nullptr;
    QHBoxLayout *rowLayout = nullptr;
    ChatColumnLayout *columnLayout = nullptr;
    QTimer *windowSyncTimer = nullptr;
    QTimer *streamPaintTimer = nullptr;
    // Interval of the next stream flush, lengthened when a render was slow.
    int streamPaintDelayMs = 32;
    // What the streamed browser's document holds: its top-level HTML blocks and, where
    // known, the position each begins at (-1 where not). Trusted only while the document
    // is the one and at the revision it was left at.
    struct StreamRender
    {
        const QTextDocument *document = nullptr;
        int revision = -1;
        QString styleSheet;
        QFont font;
        QString wrapper;
        QStringList blocks;
        QList<int> starts;
    };
    StreamRender streamRender;
    bool appendBurst = false;
    bool deferTextLayout = false;
    // The widget a row's content is built in: its holder while realizeContent runs. Built
    // anywhere else, the content would be styled again when the holder's layout adopts it.
    QWidget *buildParent = nullptr;
    // Measured and estimated heights so far of rows built on an estimate, bubbles and others.
    struct EstimateFit
    {
        qint64 measured = 0;
        qint64 guessed = 0;
    };
    EstimateFit estimateFits[2];
    QWidget *contentParent() const { return buildParent ? buildParent : column; }
    QSet<const QWidget *> deferredContent;
    QSet<const QWidget *> estimatedHolders;
    int pendingScrollShift = 0;
    QTimer *spinnerTimer = nullptr;
    QList<Item> items;
    int streamIndex = -1;
    int statusIndex = -1;
    int thinkingIndex = -1;
    int errorIndex = -1;
    qint64 thinkingStartedMs = 0;
    QString statusText;
    bool followBottom = true;
    // The glide to the bottom that a forced scroll starts; while it runs the view follows.
    QPointer<QPropertyAnimation> bottomGlide;
    bool turnGenerating = false;
    bool relayouting = false;
    bool motionEnabled = true;
    // The theme the rows follow and the open folder a card's relative path joins; either
    // may be null.
    ThemeManager *themeManager = nullptr;
    // Which user messages have a checkpoint to restore; none without it.
    AgentCheckpointStore *checkpointStore = nullptr;
    WorkspaceService *workspaceService = nullptr;
    QPointer<AgentChangeLedger> changeLedger;
    QString changeConversationId;
    bool bulkAppend = false;
    bool codeWordWrap = true;
    bool checkpointsEnabled = true;
    int editingIndex = -1;
    int columnWidth = 0;
    int columnMaxWidth = 0;
    double spinnerOpacity = 1.0;
    QPropertyAnimation *spinnerPulse = nullptr;
    QWidget *tailSpacer = nullptr;
    QToolButton *jumpBottomButton = nullptr;
    // Replaced by tests to pin "now".
    std::function<qint64()> clockOverride;
};
