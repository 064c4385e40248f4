// Scenes of the chat transcript.

#include "support/ChatTestServices.h"
#include "UiScene.h"

#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ShimmerLabel.h"
#include "ui/chat/ChatFileChangeCard.h"
#include "app/VorlixApp.h"
#include "workspace/PendingWritesStore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QToolButton>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Builds small windows around a ChatTranscriptView filled with fixed literal content and registers
// each one under a scene name for the UI harness. A builder makes a SettlingScene or a subclass,
// puts a view with motion off inside it, feeds it items, tool calls or stream calls in the order
// of a real turn, sizes the window and returns it unshown. Work that needs real geometry waits for
// the first show: event() queues a pass that delivers layout requests and then calls settled(),
// where a subclass scrolls, clicks or freezes. Subclasses reach the transcript through the shared
// view pointer, so a builder must set it before the window is shown.
const char *const kNotices[] = {
    "Checkpoint %1 saved before the agent's edits",
    "Mode switched to Agent for turn %1",
    "Context summarised: %1 earlier messages folded into one",
    "گفتگو %1 ذخیره شد",
    "Workspace indexed: %1 files",
    "Shell command %1 was denied by the permission policy",
};

// Once shown, lets the transcript's rows settle to their fitted heights before the shot.
class SettlingScene : public QWidget
{
public:
    // Not owned through this pointer: the view is a child widget of the scene and dies with it.
    // The settled() overrides use it without a null test.
    ChatTranscriptView *view = nullptr;

protected:
    bool event(QEvent *event) override
    {
        // The zero timer fires only once control is back in the event loop, after QWidget::event()
        // below has handled the show. With the scene as context object, a scene deleted first
        // cancels the call. Each further Show queues the pass again, so settled() can run more
        // than once.
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] {
                // Fitting a row can make its parent ask for layout again, hence the repeats, with
                // a fixed limit. A null receiver covers the widgets of the whole thread, and the
                // type filter leaves other posted events waiting their turn.
                for (int pass = 0; pass < 4; ++pass)
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                // Comes last so that overrides see heights and scroll ranges after the layout
                // passes, not the ones from before the show.
                settled();
            });
        return QWidget::event(event);
    }

    // Empty by default: scenes whose rows need no further handling use SettlingScene as it is.
    virtual void settled() {}
};

// Once shown and laid out, scrolls its transcript two screens above the bottom.
class TranscriptColumnScene : public SettlingScene
{
protected:
    void settled() override
    {
        // The range of the bar follows the laid-out height of the rows, so reading maximum() while
        // the transcript is still being built would give a wrong target.
        QScrollBar *bar = view->verticalScrollBar();
        // With a maximum of 1500 and a viewport 400 high the bar goes to 1500 - 800 = 700. With a
        // maximum of 600 the sum is -200 and the transcript stays at the top.
        bar->setValue(std::max(0, bar->maximum() - 2 * view->viewport()->height()));
    }
};

// 60 system lines scrolled two screens up, so the jump button shows, above a status row
// whose shimmer is caught mid-sweep.
QWidget *transcriptColumn()
{
    auto *scene = new TranscriptColumnScene;
    // Style sheets select by object name, so this name decides which #chatPage rules reach the
    // scene.
    scene->setObjectName(QStringLiteral("chatPage"));
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *view = new ChatTranscriptView(chatServicesOfApp(), scene);
    scene->view = view;
    // Set before the first item is added, so no row comes in with an animation that the shot could
    // catch half done.
    view->setMotionEnabled(false);
    // Narrower than the 640-pixel window, which leaves space beside the column.
    view->setColumnMaxWidth(560);
    for (int i = 0; i < 60; ++i) {
        ChatTranscriptView::Item &item = view->appendHolderItem(ChatTranscriptView::System);
        // Six notices over 60 rows give each text ten times, numbered by row: i = 0 reads
        // "Checkpoint 1", i = 6 reads "Checkpoint 7". One notice is Persian, so the bytes must be
        // read as UTF-8.
        item.text = QString::fromUtf8(kNotices[i % std::size(kNotices)]).arg(i + 1);
        // realizeContent() receives the item itself, so its text has to be in place by now. The
        // finished widget is then stored in the item and added to the holder's layout, which makes
        // the holder its parent.
        item.widget = view->realizeContent(item);
        item.holder->layout()->addWidget(item.widget);
    }
    // The stretch of 1 hands the spare height to the transcript; the status row below, added
    // without one, keeps the height it asks for.
    layout->addWidget(view, 1);

    auto *status = new QWidget(scene);
    status->setObjectName(QStringLiteral("chatAgentStatus"));
    auto *statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(22, 6, 22, 10);
    auto *label = new ShimmerLabel(VorlixApp::instance()->themeManager(), status);
    label->setObjectName(QStringLiteral("chatAgentStatusLabel"));
    label->setText(QStringLiteral("Planning next moves"));
    // Must come before the search for the animation: Qt refuses to pause an animation that is not
    // running.
    label->setShimmering(true);
    // Frozen with the bright point over the middle of the text.
    if (auto *sweep = label->findChild<QPropertyAnimation *>()) {
        // Paused first, then moved: a running animation would go on from the new time at its next
        // tick. The time is in milliseconds.
        sweep->pause();
        sweep->setCurrentTime(1300);
    }
    statusLayout->addWidget(label);
    // Takes up the rest of the row, so the label keeps its own width at the left edge.
    statusLayout->addStretch(1);
    layout->addWidget(status);

    scene->resize(640, 480);
    return scene;
}

// A raw literal, so line breaks and leading marks reach the parser exactly as written, and the
// text starts right after the bracket to make the heading the first line. Brackets inside are
// harmless as long as none is directly followed by a double quote, which would end the literal.
// The two fences differ in their info string: one is a bare path, the other a line range with a
// path.
const char kMarkdownAnswer[] = R"(# Release notes
## What changed
### In the renderer
The parser reads `splitMarkdown` output, see [the guide](https://example.com/docs) and src/main.cpp:42.
- Bullets keep *emphasis* and **bold**
- A second bullet with ~~old~~ text
1. First step
2. Second step
| File | Lines |
|---|---|
| src/a.cpp | 12 |
| src/b.cpp | 7 |

> Quoted from the design notes.
---

**FACT** measured **INFERENCE** likely **GAP** unknown **RECOMMENDATION** ship

The estimate holds with HIGH confidence.

این پاراگراف فارسی از راست به چپ نوشته می‌شود.
```src/app/main.cpp
int main()
{
    return 0;
}
```
```12:14:src/a.ts
const a = 1;
export default a;
```)";

// One finished answer holding every block kind, a path card with Apply and a range card without.
QWidget *transcriptMarkdown()
{
    // The plain base class is enough here, since nothing has to be scrolled or clicked after
    // layout.
    auto *scene = new SettlingScene;
    scene->setObjectName(QStringLiteral("chatPage"));
    // The bundled font everywhere, so shots do not depend on the machine's fonts.
    scene->setStyleSheet(QStringLiteral(
        "QTextBrowser#chatAssistantBody, QPlainTextEdit#chatCodeBody, QLabel#chatCodeTitle,"
        " QPushButton#chatCodeCopy, QPushButton#chatCodeApply { font-family: \"Vazirmatn\"; }"));
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new ChatTranscriptView(chatServicesOfApp(), scene);
    scene->view = view;
    view->setMotionEnabled(false);
    view->setColumnMaxWidth(620);
    // Reaches the child widgets that get no font from a style sheet; those named in the sheet
    // above take their family from there.
    view->setFont(QFont(QStringLiteral("Vazirmatn")));
    // The answer is placed as one complete item rather than through the stream calls, so it is
    // rendered in a single step from its full text.
    ChatTranscriptView::Item &item = view->appendHolderItem(ChatTranscriptView::Assistant);
    item.text = QString::fromUtf8(kMarkdownAnswer);
    item.widget = view->realizeContent(item);
    item.holder->layout()->addWidget(item.widget);
    layout->addWidget(view, 1);
    scene->resize(700, 720);
    return scene;
}

// Freezes every shimmer of `root` with its bright point over the middle of the text.
void freezeShimmers(QWidget *root)
{
    // Searches all levels below the root but not the root itself. Labels made after this call keep
    // moving, so it belongs after the last change to the rows.
    const auto labels = root->findChildren<ShimmerLabel *>();
    for (ShimmerLabel *label : labels) {
        if (auto *sweep = label->findChild<QPropertyAnimation *>()) {
            // The same order and the same time as for the status label in transcriptColumn(); a
            // change to the sweep's length affects both places.
            sweep->pause();
            sweep->setCurrentTime(1300);
        }
    }
}

// Common frame of the later scenes: names and styles the window, gives it a layout without
// margins, creates the view as its child and stores it in scene->view for settled(). Call it once
// per scene, because a widget accepts only one layout. The caller then adds the rows and sets the
// window size.
ChatTranscriptView *sceneView(SettlingScene *scene, int columnWidth)
{
    scene->setObjectName(QStringLiteral("chatPage"));
    // A sheet set on the scene wins over the application's sheet for the widgets inside, whatever
    // the selectors. Text labels that take their font from a style sheet need their name in this
    // list to get the bundled font.
    scene->setStyleSheet(QStringLiteral(
        "QTextBrowser#chatAssistantBody, QPlainTextEdit#chatCodeBody, QLabel#chatCodeTitle,"
        " QLabel#chatUserText, QLabel#chatTurnSummary, QLabel#chatThinkBody,"
        " QLabel#chatTurnErrorLabel { font-family: \"Vazirmatn\"; }"));
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new ChatTranscriptView(chatServicesOfApp(), scene);
    scene->view = view;
    view->setMotionEnabled(false);
    view->setColumnMaxWidth(columnWidth);
    view->setFont(QFont(QStringLiteral("Vazirmatn")));
    layout->addWidget(view, 1);
    return view;
}

// Ends inside the code block on purpose of the scene: the fence is opened and not closed, as when
// the rest of the answer has yet to arrive. Adding the closing fence would turn it into a finished
// block.
const char kStreamedSoFar[] = R"(I'll add the guard where the config is read:

```cpp
if (!config.isValid()) {
    return Result::failure("config missing");
}
const int retries = config.retries();
)";

// An answer caught mid-stream, its open fence already drawn as a code card,
// below a finished reasoning row.
QWidget *transcriptStream()
{
    auto *scene = new SettlingScene;
    ChatTranscriptView *view = sceneView(scene, 620);
    view->appendUserMessage(QStringLiteral("Make the loader fail cleanly without a config"),
                            QStringLiteral("task-1"));
    view->appendThinkingDelta(QStringLiteral("The loader dereferences the config before "
                                             "checking it; a guard up front fixes both callers."));
    // Closes the reasoning row before the answer starts. transcriptRows() leaves this call out to
    // keep its row running.
    view->finishThinking();
    view->beginAssistantStream(QStringLiteral("Agent"));
    view->appendAssistantDelta(QString::fromUtf8(kStreamedSoFar));
    // Draws the delta now instead of leaving it to a later repaint of the stream. No call ends the
    // stream, so the answer stays open.
    view->flushStreamPaint();
    scene->resize(700, 520);
    return scene;
}

// Brings two user bubbles into states that need a laid-out transcript, then stops the shimmers. It
// relies on transcriptRows() having added two user messages; with fewer, both bubble steps are
// skipped.
class TranscriptRowsScene : public SettlingScene
{
protected:
    void settled() override
    {
        const auto wraps = view->findChildren<QWidget *>(QStringLiteral("chatUserWrap"));
        if (wraps.size() >= 2) {
            // Shows the overlay directly, with no mouse pointer involved, so the picture does not
            // depend on where the pointer is.
            view->setUserActionsVisible(wraps.at(0), true);
            if (auto *edit = wraps.at(1)->findChild<QToolButton *>(QStringLiteral("chatUserEditBtn")))
                edit->click();
        }
        // After the click, so that the freeze also covers whatever opening the inline editor did
        // to the rows.
        freezeShimmers(this);
    }
};

// A hovered bubble with its overlay, a bubble in inline edit, a changed-files line of seven
// files, a running reasoning row, a Persian status line and a turn error with Retry.
QWidget *transcriptRows()
{
    auto *scene = new TranscriptRowsScene;
    ChatTranscriptView *view = sceneView(scene, 620);
    view->appendUserMessage(QStringLiteral("Rename the settings keys and update the docs"),
                            QStringLiteral("task-1"));
    view->appendBubble(QStringLiteral("agent"), QStringLiteral("Agent"),
                       QStringLiteral("Renamed the keys in **7 files**; the old names still load."));
    // Seven paths, to agree with the "7 files" in the bubble above. Each entry carries just its
    // path.
    QList<QJsonObject> files;
    for (const char *path : {"src/app/Settings.cpp", "src/app/Settings.h", "docs/settings.md",
                             "src/ui/Prefs.cpp", "tests/tst_settings.cpp", "README.md",
                             "CHANGELOG.md"})
        files.append(QJsonObject{{QStringLiteral("path"), QString::fromUtf8(path)}});
    view->appendTurnFileSummary(files);
    view->appendUserMessage(QStringLiteral("Also keep the old names for one release"),
                            QStringLiteral("task-2"));
    // Without finishThinking() the row stays in its running state, which brings a shimmer for
    // settled() to freeze.
    view->appendThinkingDelta(QStringLiteral("Aliases need a read path only"));
    // The status and error rows are placed directly: the live calls would each clear the other.
    ChatTranscriptView::Item &status = view->appendHolderItem(ChatTranscriptView::Status);
    status.text = QStringLiteral("در حال خواندن فایل‌های تنظیمات");
    status.running = true;
    // The text and the running flag are set before this call, because the row is built from the
    // item as it stands. The error row below follows the same order.
    status.widget = view->makeStatusRow(status);
    status.holder->layout()->addWidget(status.widget);
    ChatTranscriptView::Item &error = view->appendHolderItem(ChatTranscriptView::TurnError);
    error.text = QStringLiteral("The model stopped answering: connection reset by peer");
    error.running = true;
    error.widget = view->makeErrorRow(error);
    error.holder->layout()->addWidget(error.widget);
    scene->resize(700, 640);
    return scene;
}

// Tool calls of one turn: an "Explored" cluster of three reads, a running shell, a failed
// edit, a finished grep with its count, and a running and a finished subagent.
QWidget *transcriptTools()
{
    auto *scene = new SettlingScene;
    ChatTranscriptView *view = sceneView(scene, 620);
    // A call is drawn in two steps tied by tool_call_id: first with false and the arguments, then
    // with true and the result. One that never gets its second step, such as "shell-1", stays
    // running.
    const auto call = [view](const QString &tool, const QJsonObject &payload, bool finished) {
        view->appendToolCard(tool, payload, finished);
    };
    const auto args = [](std::initializer_list<QPair<QString, QJsonValue>> pairs) {
        QJsonObject object;
        for (const auto &pair : pairs)
            object.insert(pair.first, pair.second);
        return object;
    };
    view->appendUserMessage(QStringLiteral("Find where the config loader fails and fix it"),
                            QStringLiteral("task-1"));
    int n = 0;
    for (const char *path : {"src/app/ConfigLoader.cpp", "src/app/ConfigLoader.h", "docs/config.md"}) {
        // Gives "read-1" to "read-3", a separate id for each file, so each result finds its own
        // start.
        const QString id = QStringLiteral("read-%1").arg(++n);
        call(QStringLiteral("Read"),
             QJsonObject{{"tool_call_id", id}, {"arguments", args({{"path", QString::fromUtf8(path)}})}}, false);
        // The result repeats neither path nor arguments; those are known from the start event with
        // the same id.
        call(QStringLiteral("Read"), QJsonObject{{"tool_call_id", id}, {"ok", true}}, true);
    }
    view->appendBubble(QStringLiteral("agent"), QString(),
                       QStringLiteral("The loader reads the file before checking it exists."));
    call(QStringLiteral("Grep"),
         QJsonObject{{"tool_call_id", "grep-1"}, {"arguments", args({{"pattern", "readConfig"}})}}, false);
    // The count is sent separately from the file list: 12 matches spread over three files.
    call(QStringLiteral("Grep"),
         QJsonObject{{"tool_call_id", "grep-1"},
                     {"ok", true},
                     {"data", QJsonObject{{"count", 12},
                                          {"files", QJsonArray{"src/app/ConfigLoader.cpp", "src/app/main.cpp",
                                                                "tests/tst_config.cpp"}}}}},
         true);
    view->appendBubble(QStringLiteral("agent"), QString(), QStringLiteral("Trying the edit first:"));
    call(QStringLiteral("StrReplace"),
         QJsonObject{{"tool_call_id", "edit-1"},
                     {"arguments", args({{"path", "src/app/ConfigLoader.cpp"}, {"old_string", "read()"}})}},
         false);
    // A failure is told by "ok" being false, with the reason in "error_message" and no "data".
    call(QStringLiteral("StrReplace"),
         QJsonObject{{"tool_call_id", "edit-1"},
                     {"ok", false},
                     {"error_message", "old_string was not found in src/app/ConfigLoader.cpp"}},
         true);
    call(QStringLiteral("Task"),
         QJsonObject{{"tool_call_id", "task-done"},
                     {"arguments", args({{"description", "Review the loader tests"},
                                         {"subagent_type", "explore"},
                                         {"model", "fast-1"}})}},
         false);
    // Ties the child's id to the card of "task-done", so that card has to exist already. The two
    // calls after it name the child only.
    view->bindTaskChild(QStringLiteral("task-done"), QStringLiteral("child-1"), QStringLiteral("conv-1"));
    view->appendTaskNestedProgress(QStringLiteral("child-1"), QStringLiteral("Read · tst_config.cpp"), true);
    // Ends the subagent through its child id; this card gets no finished event of its own.
    // "child-2" below is never finalized and so stays running.
    view->finalizeTaskChild(QStringLiteral("child-1"), true);
    call(QStringLiteral("Task"),
         QJsonObject{{"tool_call_id", "task-run"},
                     {"arguments", args({{"description", "Check the other callers"},
                                         {"subagent_type", "research"},
                                         {"model", "deep-2"}})}},
         false);
    view->bindTaskChild(QStringLiteral("task-run"), QStringLiteral("child-2"), QStringLiteral("conv-2"));
    // The other form of the progress call: an object with tool and path, where the first subagent
    // was given a ready line of text.
    view->appendTaskNestedProgress(QStringLiteral("child-2"),
                                   QJsonObject{{"tool", "Grep"}, {"path", "src/app/main.cpp"}});
    call(QStringLiteral("Shell"),
         QJsonObject{{"tool_call_id", "shell-1"}, {"arguments", args({{"command", "ctest -R config"}})}},
         false);
    scene->resize(700, 560);
    return scene;
}

// Stages an agent write in the application's store, as the file tools do, so the card for
// it offers review.
void stageWrite(const QString &path, const QString &before, const QString &after, bool created)
{
    VorlixApp *app = VorlixApp::instance();
    // Without an application or its store nothing is staged, and the scene still builds its cards.
    if (!app || !app->pendingWrites())
        return;
    PendingWrite write;
    // The normalized path goes in beside the path as given. Callers pass the same string here and
    // in the card's payload, which is what lets the two be matched.
    write.absolutePath = PendingWritesStore::norm(path);
    write.path = path;
    write.beforeText = before;
    write.stagedText = after;
    write.created = created;
    app->pendingWrites()->stage(write);
}

// Shows staged, deleted and very large file changes, then a search with matches, a finished
// subagent and a shell with coloured output. Each staged write enters the store before its card is
// appended, so the card can find it while it is being made.
QWidget *transcriptFileCards()
{
    auto *scene = new SettlingScene;
    ChatTranscriptView *view = sceneView(scene, 640);
    view->appendUserMessage(QStringLiteral("Guard the config loader and drop the old notes"),
                            QStringLiteral("task-1"));

    QStringList oldLines;
    QStringList newLines;
    for (int i = 1; i <= 14; ++i) {
        // The marker %1 stands twice in the text and a single arg() fills both, giving value3 with
        // key3.
        oldLines << QStringLiteral("    const int value%1 = config.read(\"key%1\");").arg(i);
        newLines << (i % 3 == 0 ? QStringLiteral("    const int value%1 = config.readOr(\"key%1\", 0);").arg(i)
                                : oldLines.last());
    }
    // Index 2 lies between value2 and value3, and the next insert lands right behind it. The new
    // text has 16 lines against 14: four replaced and two added, so six lines in and four out.
    newLines.insert(2, QStringLiteral("    if (!config.isValid())"));
    newLines.insert(3, QStringLiteral("        return Result::failure(\"config missing\");"));
    const QString loader = QStringLiteral("src/app/ConfigLoader.cpp");
    // join() puts breaks only between lines, so the last one is added by hand, as in a file that
    // ends with a newline.
    const QString before = oldLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const QString after = newLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    stageWrite(loader, before, after, false);
    view->appendToolCard(QStringLiteral("StrReplace"),
                         QJsonObject{{"tool_call_id", "edit-1"},
                                     {"ok", true},
                                     {"arguments", QJsonObject{{"path", loader}, {"old_string", before}, {"new_string", after}}},
                                     {"data", QJsonObject{{"staged", true}}}},
                         true);
    // The staged edit opened in full, its button offering to show less again.
    if (auto *card = view->findChild<ChatFileChangeCard *>())
        card->setExpanded(true, false);

    // The second file card comes after the expansion above. findChild() returns a single match,
    // and up to here there is just one card to find.
    const QString guard = QStringLiteral("src/app/ConfigGuard.h");
    const QString guardText = QStringLiteral("#pragma once\n\nclass Config;\n\nbool configUsable(const Config &config);\n");
    // A new file has no earlier text: the old side is a null string and the created flag is set.
    stageWrite(guard, QString(), guardText, true);
    view->appendToolCard(QStringLiteral("Write"),
                         QJsonObject{{"tool_call_id", "write-1"},
                                     {"ok", true},
                                     {"arguments", QJsonObject{{"path", guard}, {"contents", guardText}}},
                                     {"data", QJsonObject{{"applied", false}, {"staged", true}}}},
                         true);
    view->appendToolCard(QStringLiteral("Delete"),
                         QJsonObject{{"tool_call_id", "delete-1"},
                                     {"ok", true},
                                     {"arguments", QJsonObject{{"path", "docs/old-config-notes.md"}}}},
                         true);
    // Each side is a single line of 100,000 characters, a change far too large to lay out like the
    // small ones. It is not staged.
    view->appendToolCard(QStringLiteral("StrReplace"),
                         QJsonObject{{"tool_call_id", "edit-2"},
                                     {"ok", true},
                                     {"arguments", QJsonObject{{"path", "data/fixtures/large.json"},
                                                               {"old_string", QString(100000, QLatin1Char('a'))},
                                                               {"new_string", QString(100000, QLatin1Char('b'))}}}},
                         true);

    QJsonArray matches;
    // Line numbers are kept as text so one array type holds all three columns; toInt() turns "12"
    // into the number 12 in the payload.
    const char *const hits[][3] = {{"src/app/ConfigLoader.cpp", "12", "Config readConfig(const QString &path)"},
                                   {"src/app/ConfigLoader.cpp", "48", "    return readConfig(defaultPath());"},
                                   {"src/app/main.cpp", "31", "    const Config config = readConfig(args.config);"},
                                   {"tests/tst_config.cpp", "9", "    QVERIFY(readConfig(missing).isEmpty());"}};
    for (const auto &hit : hits)
        matches.append(QJsonObject{{"path", hit[0]}, {"line", QString::fromLatin1(hit[1]).toInt()},
                                   {"snippet", QString::fromLatin1(hit[2])}});
    view->appendToolCard(QStringLiteral("Grep"),
                         QJsonObject{{"tool_call_id", "grep-1"}, {"arguments", QJsonObject{{"pattern", "readConfig"}}}},
                         false);
    view->appendToolCard(QStringLiteral("Grep"),
                         QJsonObject{{"tool_call_id", "grep-1"}, {"ok", true}, {"data", QJsonObject{{"matches", matches}}}},
                         true);

    const QJsonObject taskArgs{{"description", "Check the other callers"}, {"subagent_type", "explore"}};
    // Steps come in two shapes: the first brings its finished line, the others only tool and path.
    const QJsonArray steps{QJsonObject{{"tool", "Grep"}, {"line", "Grep · readConfig"}},
                           QJsonObject{{"tool", "Read"}, {"path", "src/app/main.cpp"}},
                           QJsonObject{{"tool", "Read"}, {"path", "tests/tst_config.cpp"}}};
    view->appendToolCard(QStringLiteral("Task"), QJsonObject{{"tool_call_id", "task-1"}, {"arguments", taskArgs}}, false);
    // The steps arrive inside the finished payload, so no child has to be bound as in
    // transcriptTools().
    view->appendToolCard(QStringLiteral("Task"),
                         QJsonObject{{"tool_call_id", "task-1"},
                                     {"ok", true},
                                     {"arguments", taskArgs},
                                     {"nested_progress", steps},
                                     {"data", QJsonObject{{"final_text",
                                                           "Two callers pass a path that may be missing.\n"
                                                           "main.cpp checks first; the test relies on the failure.\n"
                                                           "Nothing else reads the file."}}}},
                         true);

    view->appendToolCard(QStringLiteral("Shell"),
                         QJsonObject{{"tool_call_id", "shell-1"}, {"arguments", QJsonObject{{"command", "ctest -R config"}}}},
                         false);
    // The output names no call id, so the shell card must have been started before. The escape
    // codes are the usual terminal ones: 32 green, 31 red, 1 bold, 0 reset.
    view->appendShellOutput(QStringLiteral("Test project /work/build\n"
                                           "    Start 1: tst_config\n"
                                           "1/2 Test #1: tst_config .......   \033[32mPassed\033[0m    0.04 sec\n"
                                           "    Start 2: tst_config_x11\n"
                                           "2/2 Test #2: tst_config_x11 ...   \033[31m***Failed\033[0m  0.31 sec\n"
                                           "\033[1m50% tests passed\033[0m, 1 tests failed out of 2\n"));
    // Tall enough for a long run of cards; when adding one, check that the last still falls inside
    // the picture.
    scene->resize(720, 1560);
    return scene;
}

} // namespace

// The lambda is handed over, not run, so no widget is made until the scene is asked for.
VORLIX_UI_SCENE("transcript-stream", [] { return transcriptStream(); });
VORLIX_UI_SCENE("transcript-rows", [] { return transcriptRows(); });
VORLIX_UI_SCENE("transcript-tools", [] { return transcriptTools(); });
VORLIX_UI_SCENE("transcript-column", [] { return transcriptColumn(); });
VORLIX_UI_SCENE("transcript-markdown", [] { return transcriptMarkdown(); });
VORLIX_UI_SCENE("transcript-file-cards", [] { return transcriptFileCards(); });
