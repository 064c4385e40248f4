/*
 * Checks a ChatPage as its construction leaves it: the widget tree, layouts, texts, icons and the
 * few clicks that need no running turn. The expected values sit in tables, with one test row per
 * widget, layout or text, and each row builds a new page on a conversation of its own. Names in
 * the tables are resolved by holder and layoutOf, which go through ChatPageTestAccess first and
 * fall back to object names. Tests that depend on real geometry or focus show the page and wait
 * for its window; the others read the state of a page that was never shown. The two glyph painters
 * are checked on a PaintRecorder, which keeps the drawing calls instead of pixels.
 */
#include "support/ChatTestServices.h"
#include "PaintRecorder.h"
#include "UiTestKit.h"

#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "support/ChatPageTestAccess.h"
#include "ui/chat/ChatFlowLayout.h"
#include "ui/workbench/BrandPalette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// Called anew for each page, so that state kept under a conversation id does not pass from one row
// to the next.
QString newConversation()
{
    return UiTestKit::app()->agentSessions()->create(QStringLiteral("Build test"));
}

// Turns a size policy into the word used in the tables, so a failed comparison prints names and
// not numbers. A value outside the listed ones gives an empty string, which matches no policy
// entry.
QString policy(QSizePolicy::Policy p)
{
    switch (p) {
    case QSizePolicy::Fixed: return QStringLiteral("Fixed");
    case QSizePolicy::Minimum: return QStringLiteral("Minimum");
    case QSizePolicy::Maximum: return QStringLiteral("Maximum");
    case QSizePolicy::Preferred: return QStringLiteral("Preferred");
    case QSizePolicy::Expanding: return QStringLiteral("Expanding");
    case QSizePolicy::MinimumExpanding: return QStringLiteral("MinimumExpanding");
    case QSizePolicy::Ignored: return QStringLiteral("Ignored");
    }
    return {};
}

// Joins both directions as horizontal/vertical, so "Ignored/Preferred" means the width hint is
// ignored and the height hint is preferred.
QString policies(const QWidget *w)
{
    return policy(w->sizePolicy().horizontalPolicy()) + u'/' + policy(w->sizePolicy().verticalPolicy());
}

// Not explicitly hidden: shows whenever its parent does.
bool shownWithParent(const QWidget *w)
{
    // isVisible would be false for everything on a page that was never shown, while isVisibleTo
    // answers whether the widget would appear if its parent did.
    return w->isVisibleTo(w->parentWidget());
}

// One expected widget of the page. The tree test reads a row as a list of checks, in which an
// empty policies text or an invalid fixedSize leaves that check out.
struct TreeRow
{
    // The key handed to ChatPageTestAccess::widget and also the tag of the test row, so a failure
    // names the widget.
    const char *member;
    const char *objectName; // "" for none
    // The exact class name from the widget's meta object; naming a base class would not match.
    const char *className;
    const char *parent; // the member (or container name) that holds it; "page" for the page
    const char *policies; // "" when the table gives none
    QSize fixedSize; // invalid when not fixed
    bool pointing; // the pointing hand set on the widget itself
    bool visible;
};

// The page's widgets in the order they are built.
const TreeRow kTree[] = {
    {"titleLabel", "chatPageTitle", "QLabel", "chatPageHeader", "Ignored/Preferred", {}, false, true},
    {"statusPill", "chatStatusPill", "QLabel", "chatPageHeader", "", {}, false, false},
    // Signed out, the chrome shows the banner that says why nothing can be sent.
    {"bannerLabel", "chatBanner", "QLabel", "page", "", {}, false, true},
    {"transcript", "chatTranscript", "ChatTranscriptView", "transcriptArea", "Expanding/Expanding", {}, false, true},
    {"emptyPane", "chatEmptyPane", "QWidget", "transcriptArea", "", {}, false, true},
    {"emptyTitleLabel", "chatEmptyTitle", "QLabel", "emptyPane", "", {}, false, true},
    {"emptyHintLabel", "chatEmptyHint", "QLabel", "emptyPane", "", {}, false, true},
    {"emptyChipsHost", "chatEmptyChips", "QWidget", "emptyPane", "Minimum/Minimum", {}, false, true},
    {"composerDock", "chatComposerDock", "QWidget", "page", "Expanding/Preferred", {}, false, true},
    {"composerColumn", "chatComposerColumn", "QWidget", "composerDock", "Expanding/Preferred", {}, false, true},
    {"todoStrip", "chatTodoStrip", "QWidget", "composerColumn", "", {}, false, false},
    {"todoToggleButton", "chatTodoToggle", "QToolButton", "todoStrip", "", {}, true, true},
    {"todoTitleLabel", "chatTodoTitle", "QLabel", "todoStrip", "", {}, false, true},
    {"todoList", "chatTodoList", "QListWidget", "todoStrip", "", {}, false, false},
    {"planStrip", "chatPlanStrip", "QWidget", "composerColumn", "", {}, false, false},
    {"planTitleLabel", "chatPlanTitle", "QLabel", "planStrip", "", {}, false, true},
    {"planOpenButton", "ghostButton", "QPushButton", "planStrip", "", {}, true, true},
    {"planBuildButton", "primaryButton", "QPushButton", "planStrip", "", {}, true, true},
    {"debugStrip", "chatDebugStrip", "QWidget", "composerColumn", "", {}, false, false},
    {"debugTitleLabel", "chatDebugTitle", "QLabel", "debugStrip", "", {}, false, true},
    {"debugOpenLogButton", "ghostButton", "QPushButton", "debugStrip", "", {}, true, true},
    {"debugStepsLabel", "chatDebugSteps", "QLabel", "debugStrip", "", {}, false, false},
    {"debugLogTail", "chatDebugLogTail", "QPlainTextEdit", "debugStrip", "", {}, false, false},
    {"permissionCard", "permissionCard", "ChatPermissionCard", "composerColumn", "", {}, false, false},
    {"permissionTitleLabel", "permissionCardTitle", "QLabel", "permissionCard", "", {}, false, true},
    {"askQuestionHost", "askQuestionHost", "QWidget", "permissionCard", "", {}, false, false},
    {"allowButton", "primaryButton", "QPushButton", "permissionCard", "", {}, true, true},
    {"alwaysAllowButton", "ghostButton", "QPushButton", "permissionCard", "", {}, true, false},
    {"denyButton", "ghostButton", "QPushButton", "permissionCard", "", {}, true, true},
    {"queueStrip", "chatQueueStrip", "ChatQueueStrip", "composerColumn", "", {}, false, false},
    {"reviewStrip", "chatReviewStrip", "ChatReviewStrip", "composerColumn", "", {}, false, false},
    {"reviewHeader", "chatReviewHeader", "QWidget", "reviewStrip", "", {}, true, true},
    {"reviewChevron", "chatReviewChevron", "QToolButton", "reviewHeader", "", {}, true, true},
    {"reviewTitleLabel", "chatReviewTitle", "QLabel", "reviewHeader", "", {}, false, true},
    {"reviewStatsAddLabel", "chatReviewStatsAdd", "QLabel", "reviewHeader", "", {}, false, true},
    {"reviewStatsDelLabel", "chatReviewStatsDel", "QLabel", "reviewHeader", "", {}, false, true},
    {"reviewUndoAllButton", "chatReviewUndoAll", "QPushButton", "reviewHeader", "", {}, true, true},
    {"reviewKeepAllButton", "chatReviewKeepAll", "QPushButton", "reviewHeader", "", {}, true, true},
    {"reviewList", "chatReviewList", "QWidget", "reviewStrip", "", {}, false, false},
    {"composerShell", "chatComposerShell", "ChatComposer", "composerColumn", "", {}, false, true},
    {"attachPills", "chatAttachPills", "QWidget", "chatAttachPillsWrap", "Ignored/Preferred", {}, false, false},
    {"promptEdit", "chatPrompt", "QPlainTextEdit", "composerShell", "Expanding/Minimum", {}, false, true},
    {"composerToolbar", "chatComposerToolbar", "QWidget", "composerShell", "", {}, false, true},
    {"modeCombo", "chatModeCombo", "QComboBox", "composerShell", "Preferred/Fixed", {}, false, true},
    {"modelTrigger", "chatModelTrigger", "ModelPickerTrigger", "composerShell", "Preferred/Fixed", {}, true, true},
    {"effortLabel", "chatModelEffortLabel", "QLabel", "modelControls", "", {}, false, true},
    {"effortCombo", "chatModelEffortCombo", "QComboBox", "modelControls", "", {}, false, true},
    {"fastButton", "chatModelFastButton", "QToolButton", "modelControls", "", {}, true, true},
    {"contextRing", "chatContextUsageRing", "ContextUsageRing", "composerShell", "", {}, false, true},
    {"attachButton", "chatAttachButton", "QToolButton", "chatComposerIconCluster", "", {24, 24}, true, true},
    {"overflowButton", "chatOverflowButton", "QToolButton", "chatComposerIconCluster", "", {24, 24}, true, true},
    {"sendButton", "chatSendButton", "QPushButton", "composerShell", "", {32, 32}, true, true},
    {"stopButton", "chatStopButton", "QPushButton", "composerShell", "", {32, 32}, true, false},
    {"continueButton", "ghostButton", "QPushButton", "composerShell", "", {}, true, false},
    {"restoreCheckpointButton", "ghostButton", "QPushButton", "composerShell", "", {}, true, false},
    {"modelControls", "chatModelControls", "QWidget", "composerToolbar", "Fixed/Fixed", {}, false, true},
};

// Finds a widget by the names used in the tables. The page and the transcript area come first,
// then the page's members, and last an object name searched through the whole tree, as needed for
// a container such as chatComposerIconCluster. The result is null when nothing matches, so the
// tree test checks it before use.
QWidget *holder(ChatPageTestAccess &access, const QString &name)
{
    if (name == QLatin1String("page"))
        return &access.page();
    if (name == QLatin1String("transcriptArea"))
        return access.transcriptArea();
    if (QWidget *member = access.widget(name))
        return member;
    return access.page().findChild<QWidget *>(name);
}

// Every layout of the tree, reached from its owner.
QLayout *layoutOf(ChatPageTestAccess &a, const QString &name)
{
    // The result of holder is used without a check, so the name given has to belong to an existing
    // widget. A widget without a layout gives null, which the layouts test reports.
    auto own = [&](const char *member) { return holder(a, QString::fromLatin1(member))->layout(); };
    // The item at the index has to exist. An item that holds a widget instead of a layout gives
    // null.
    auto nested = [](QLayout *outer, int index) { return outer->itemAt(index)->layout(); };
    // The row is the layout of an unnamed widget between the chips host and the empty pane, so it
    // is reached upwards from the host. The tables show the two are distinct: the row has margins
    // 0, 4, 0, 0 and the pane 24, 16, 24, 16.
    if (name == QLatin1String("chipsRow"))
        return a.widget(QStringLiteral("emptyChipsHost"))->parentWidget()->layout();
    // Reached the same way, as the layout of the widget that directly holds the toggle button,
    // which is not the strip's own layout.
    if (name == QLatin1String("todoHeader"))
        return a.widget(QStringLiteral("todoToggleButton"))->parentWidget()->layout();
    // This header is a bare layout without a widget, so it can only be found as the first item of
    // the strip's layout.
    if (name == QLatin1String("debugHeader"))
        return nested(own("debugStrip"), 0);
    if (name == QLatin1String("permissionButtons"))
        return nested(own("permissionCard"), 2);
    if (name == QLatin1String("toolbarTopRow"))
        return a.toolbarTopRow();
    if (name == QLatin1String("toolbarBottomRow"))
        return a.toolbarBottomRow();
    // What remains is taken as the name of a widget that owns its layout. The temporary byte array
    // lives until the call returns, and own copies the text into a QString, so the pointer stays
    // valid long enough.
    return own(name.toLatin1().constData());
}

} // namespace

// Holds no state of its own. Each test function puts a ChatPage on the stack, so the page and its
// child widgets are destroyed before the next row starts.
class TestChatPageBuild : public QObject
{
    Q_OBJECT
private slots:
    // A specific model: the effort controls show the model's efforts, not the automatic goals.
    void init() { UiTestKit::settings()->setAiModel(QStringLiteral("build-model")); }

    void tree_data()
    {
        // Only the index into kTree is passed on, so the row type needs no registration with Qt's
        // meta type system.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kTree)); ++i)
            QTest::addRow("%s", kTree[i].member) << i;
    }

    void tree()
    {
        QFETCH(int, row);
        const TreeRow &r = kTree[row];
        // The page is neither shown nor resized, so the checks below describe what construction
        // alone produces.
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess access(page);
        QWidget *w = access.widget(QString::fromLatin1(r.member));
        QVERIFY(w);
        QCOMPARE(w->objectName(), QString::fromLatin1(r.objectName));
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), QString::fromLatin1(r.className));
        QWidget *parent = holder(access, QString::fromLatin1(r.parent));
        QVERIFY2(parent, r.parent);
        // An ancestor at any depth passes, not just the direct parent. That lets emptyChipsHost
        // name emptyPane although another widget lies between them.
        QVERIFY2(parent->isAncestorOf(w), r.parent);
        // An empty text in the table means the policies of this widget are not pinned.
        if (*r.policies)
            QCOMPARE(policies(w), QString::fromLatin1(r.policies));
        if (r.fixedSize.isValid()) {
            // A fixed size in Qt is an equal minimum and maximum, so both have to match the table.
            QCOMPARE(w->minimumSize(), r.fixedSize);
            QCOMPARE(w->maximumSize(), r.fixedSize);
        }
        // cursor() returns the parent's cursor when a widget has none of its own. Testing
        // WA_SetCursor as well keeps a label inside a clickable header, such as reviewTitleLabel,
        // from counting as one with a pointing hand.
        QCOMPARE(w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor,
                 r.pointing);
        QCOMPARE(shownWithParent(w), r.visible);
    }

    // Covers the settings that fit no column of the tree table: direct parents, height limits,
    // focus rules, widget attributes and the starter chips.
    void treeSettings()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        QCOMPARE(page.objectName(), QStringLiteral("chatPage"));
        QCOMPARE(page.minimumWidth(), 0);
        QCOMPARE(policies(&page), QStringLiteral("Expanding/Expanding"));
        // An explicit minimum width on one of these would pass up through the layouts and keep the
        // page from becoming narrower than that.
        for (const char *name : {"transcript", "composerDock", "composerColumn", "emptyChipsHost",
                                 "modeCombo", "modelTrigger"})
            QVERIFY2(a.widget(QString::fromLatin1(name))->minimumWidth() == 0, name);

        QWidget *area = a.transcriptArea();
        QCOMPARE(area->parentWidget(), &page);
        QCOMPARE(area->minimumWidth(), 0);
        QCOMPARE(policies(area), QStringLiteral("Expanding/Expanding"));

        // The wrap, and not only the pills widget inside it, is hidden while there are no
        // attachments, so its margins of 12, 8, 12 and 0 take no room in the composer.
        QWidget *wrap = a.attachPillsWrap();
        QCOMPARE(wrap->objectName(), QStringLiteral("chatAttachPillsWrap"));
        QCOMPARE(wrap->parentWidget(), a.widget(QStringLiteral("composerShell")));
        QVERIFY(!shownWithParent(wrap));

        // The header row exists and belongs to the page but is in no page layout and is hidden.
        // Its labels can still be reached, and the page layout has three items, not four.
        QWidget *header = a.headerRow();
        QCOMPARE(header->objectName(), QStringLiteral("chatPageHeader"));
        QCOMPARE(header->parentWidget(), &page);
        QVERIFY(!shownWithParent(header));
        QCOMPARE(page.layout()->indexOf(header), -1);

        // The cluster is looked up by its object name, the same way holder finds it.
        auto *cluster = page.findChild<QWidget *>(QStringLiteral("chatComposerIconCluster"));
        QVERIFY(cluster);
        QCOMPARE(policies(cluster), QStringLiteral("Fixed/Fixed"));

        // The page layout: banner, transcript area (stretch 1), composer dock.
        auto *pageLayout = qobject_cast<QVBoxLayout *>(page.layout());
        QVERIFY(pageLayout);
        QCOMPARE(pageLayout->count(), 3);
        QCOMPARE(pageLayout->itemAt(0)->widget(), a.widget(QStringLiteral("bannerLabel")));
        QCOMPARE(pageLayout->itemAt(1)->widget(), area);
        // Only the transcript area is checked for a stretch, which lets it take the height left
        // over by the banner and the composer dock.
        QCOMPARE(pageLayout->stretch(1), 1);
        QCOMPARE(pageLayout->itemAt(2)->widget(), a.widget(QStringLiteral("composerDock")));

        QCOMPARE(a.todoToggleButton()->text(), QStringLiteral("›"));
        QVERIFY(a.todoToggleButton()->autoRaise());
        QCOMPARE(a.todoList()->maximumHeight(), 88);
        QCOMPARE(a.todoList()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(a.reviewChevron()->text(), QStringLiteral("›"));
        // Without a focus policy a click on the chevron leaves the keyboard focus where it was.
        QCOMPARE(a.reviewChevron()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(a.widget(QStringLiteral("queueStrip"))->maximumHeight(), 92);
        auto *tail = qobject_cast<QPlainTextEdit *>(a.widget(QStringLiteral("debugLogTail")));
        QVERIFY(tail->isReadOnly());
        // A document over its block limit drops lines from the top, so the tail keeps the newest
        // 120. A log text with more lines than that is shown shorter than it was set.
        QCOMPARE(tail->document()->maximumBlockCount(), 120);
        QCOMPARE(tail->maximumHeight(), 110);
        QCOMPARE(tail->lineWrapMode(), QPlainTextEdit::NoWrap);
        // A new page starts in agent mode and watches no log yet. The watcher is the application's
        // workspace watch and not one made for the page, so the page's log path shares it with
        // other users.
        QVERIFY(a.debugLogWatched().isEmpty());
        QCOMPARE(a.debugLogWatch(), UiTestKit::app()->workspaceWatch());
        // WA_Hover makes Qt repaint the widget when the pointer enters or leaves it, and
        // WA_StyledBackground lets a style sheet paint the background of a plain widget. Without
        // them a hover rule or a background colour may not show.
        QVERIFY(a.widget(QStringLiteral("composerShell"))->testAttribute(Qt::WA_Hover));
        QVERIFY(a.widget(QStringLiteral("composerShell"))->testAttribute(Qt::WA_StyledBackground));
        QVERIFY(qobject_cast<QLabel *>(a.widget(QStringLiteral("statusPill")))->testAttribute(Qt::WA_StyledBackground));
        for (const char *name : {"reviewUndoAllButton", "reviewKeepAllButton", "sendButton", "stopButton"})
            QVERIFY2(qobject_cast<QPushButton *>(a.widget(QString::fromLatin1(name)))->isFlat(), name);
        QVERIFY(a.fastButton()->isCheckable());
        QVERIFY(!a.modeCombo()->hasFrame());
        // A single shot timer with interval 0 fires once, when control returns to the event loop.
        // Starting it several times in between still gives one height update.
        QVERIFY(a.composerHeightTimer()->isSingleShot());
        QCOMPARE(a.composerHeightTimer()->interval(), 0);

        QPlainTextEdit *prompt = a.promptEdit();
        // Tab moves on to the next widget instead of entering a tab character, so the prompt does
        // not trap keyboard users.
        QVERIFY(prompt->tabChangesFocus());
        QCOMPARE(prompt->frameShape(), QFrame::NoFrame);
        QCOMPARE(prompt->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(prompt->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(prompt->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // Qt gives a text document a margin of 4 by default, so 0 has to be set explicitly;
        // otherwise the text would sit inside the margins of the layout around it by that much
        // more.
        QCOMPARE(prompt->document()->documentMargin(), 0.0);
        // A palette keeps a separate colour for each group. All three are compared, so the
        // placeholder looks the same when the window is inactive or the prompt is disabled.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(prompt->palette().color(group, QPalette::PlaceholderText), QColor(138, 137, 131));

        // The starter chips, in order, with their keys and the prompts for no open workspace.
        const QList<QPushButton *> chips = a.widget(QStringLiteral("emptyChipsHost"))
                                               ->findChildren<QPushButton *>(QStringLiteral("chatEmptyChip"));
        // Exactly three chips are expected, which also bounds the loop over the layout items
        // below.
        QCOMPARE(chips.size(), 3);
        const char *keys[] = {"explain", "bugs", "tests"};
        const char *prompts[] = {"Explain the structure of this workspace and what I should know before editing.",
                                 "Scan this workspace for likely bugs and propose fixes.",
                                 "Add tests for the most important untested behavior in this workspace."};
        auto *flow = dynamic_cast<ChatFlowLayout *>(a.widget(QStringLiteral("emptyChipsHost"))->layout());
        QVERIFY(flow);
        // The order is read from the layout, since the layout decides where a chip appears. The
        // list from findChildren serves only for the count.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(flow->itemAt(i)->widget()->property("labelKey").toString(), QString::fromLatin1(keys[i]));
            QCOMPARE(flow->itemAt(i)->widget()->property("prompt").toString(), QString::fromLatin1(prompts[i]));
            QCOMPARE(flow->itemAt(i)->widget()->cursor().shape(), Qt::PointingHandCursor);
        }
        QVERIFY(dynamic_cast<ChatFlowLayout *>(a.widget(QStringLiteral("attachPills"))->layout()));

        // Wide enough for the model controls to sit beside the model trigger.
        {
            // Qt holds back the resize event of a widget that is not shown yet, so resize alone
            // would not trigger the page's relayout. The event is built with the new and the old
            // size and sent directly.
            const QSize built = page.size();
            page.resize(1000, 700);
            QResizeEvent resized(page.size(), built);
            QCoreApplication::sendEvent(&page, &resized);
        }
        // The page records its choice in this dynamic property. Comparing with a QVariant also
        // fails when the property was never set, since an invalid variant differs from true.
        QCOMPARE(a.widget(QStringLiteral("modelControls"))->property("besideModel"), QVariant(true));
    }

    void layouts_data()
    {
        // The owner is a name that layoutOf understands: a member, an object name, or one of its
        // special names for layouts without a widget of their own.
        QTest::addColumn<QString>("owner");
        // The numbers run left, top, right, bottom, as in QMargins, so the review list is indented
        // by 28 on the left and 8 on the right.
        QTest::addColumn<QMargins>("margins");
        QTest::addColumn<int>("spacing");
        QTest::newRow("page") << "page" << QMargins(0, 0, 0, 0) << 0;
        QTest::newRow("header") << "chatPageHeader" << QMargins(16, 4, 16, 4) << 8;
        QTest::newRow("empty pane") << "emptyPane" << QMargins(24, 16, 24, 16) << 8;
        // The marker is -2 and not -1, because Qt uses -1 for a spacing taken from the style,
        // which could be a real result.
        QTest::newRow("chips host") << "emptyChipsHost" << QMargins(0, 0, 0, 0) << -2;
        QTest::newRow("chips row") << "chipsRow" << QMargins(0, 4, 0, 0) << -2;
        QTest::newRow("transcript area") << "transcriptArea" << QMargins(0, 0, 0, 0) << 0;
        // As the relayout leaves them for an empty chat 640 pixels wide.
        QTest::newRow("composer dock") << "composerDock" << QMargins(16, 4, 16, 22) << 0;
        QTest::newRow("composer column") << "composerColumn" << QMargins(0, 0, 0, 0) << 8;
        QTest::newRow("todo strip") << "todoStrip" << QMargins(8, 6, 8, 6) << 2;
        QTest::newRow("todo header") << "todoHeader" << QMargins(0, 0, 0, 0) << 4;
        QTest::newRow("plan strip") << "planStrip" << QMargins(8, 6, 8, 6) << 8;
        QTest::newRow("debug strip") << "debugStrip" << QMargins(8, 6, 8, 6) << 4;
        QTest::newRow("debug header") << "debugHeader" << QMargins(0, 0, 0, 0) << 8;
        QTest::newRow("permission card") << "permissionCard" << QMargins(10, 8, 10, 8) << 8;
        QTest::newRow("ask host") << "askQuestionHost" << QMargins(0, 0, 0, 0) << 10;
        QTest::newRow("queue strip") << "queueStrip" << QMargins(4, 2, 4, 2) << 1;
        QTest::newRow("review strip") << "reviewStrip" << QMargins(0, 0, 0, 0) << 0;
        QTest::newRow("review header") << "reviewHeader" << QMargins(8, 4, 6, 4) << 8;
        QTest::newRow("review list") << "reviewList" << QMargins(28, 0, 8, 6) << 2;
        QTest::newRow("composer shell") << "composerShell" << QMargins(0, 0, 0, 0) << 0;
        QTest::newRow("attach pills wrap") << "chatAttachPillsWrap" << QMargins(12, 8, 12, 0) << 0;
        QTest::newRow("attach pills") << "attachPills" << QMargins(0, 0, 0, 0) << -2;
        QTest::newRow("toolbar") << "composerToolbar" << QMargins(12, 7, 12, 10) << 5;
        QTest::newRow("toolbar top row") << "toolbarTopRow" << QMargins(0, 0, 0, 0) << 6;
        QTest::newRow("toolbar bottom row") << "toolbarBottomRow" << QMargins(0, 0, 0, 0) << 6;
        QTest::newRow("model controls") << "modelControls" << QMargins(0, 0, 0, 0) << 5;
        QTest::newRow("icon cluster") << "chatComposerIconCluster" << QMargins(0, 0, 0, 0) << 2;
    }

    // A spacing of -2 means the table gives none.
    void layouts()
    {
        QFETCH(QString, owner);
        QFETCH(QMargins, margins);
        QFETCH(int, spacing);
        // A top level widget that was never sized or shown has Qt's default size of 640 by 480.
        // The composer dock row relies on that width, so resizing the page here would change its
        // expected margins.
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        QLayout *layout = layoutOf(a, owner);
        // A null layout means the name was found but has no layout, and it has to stop the test
        // before the margins are read.
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), margins);
        if (spacing != -2)
            QCOMPARE(layout->spacing(), spacing);
    }

    // Pins the position of widgets inside their layouts, which the tree test cannot see because it
    // only looks at parents.
    void layoutOrder()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // Wide enough for the model controls to sit beside the model trigger.
        page.resize(1000, 700);
        // Showing the page delivers the pending resize, and waiting for exposure lets the relayout
        // finish before the toolbar rows are read. In a narrow page the model controls may be
        // placed elsewhere.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QLayout *column = a.widget(QStringLiteral("composerColumn"))->layout();
        const char *order[] = {"todoStrip", "planStrip", "debugStrip", "permissionCard",
                               "reviewStrip", "queueStrip", "composerShell"};
        // The count makes sure nothing extra was added, as the loop alone would not notice an
        // eighth item at the end.
        QCOMPARE(column->count(), 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(column->itemAt(i)->widget(), a.widget(QString::fromLatin1(order[i])));

        // The column sits between two outer items with stretch 0 and is the only one with a
        // stretch, so extra width goes to it.
        QHBoxLayout *dock = a.composerDockLayout();
        QCOMPARE(dock->count(), 3);
        QCOMPARE(dock->itemAt(1)->widget(), a.widget(QStringLiteral("composerColumn")));
        QCOMPARE(dock->stretch(0), 0);
        QCOMPARE(dock->stretch(1), 1);
        QCOMPARE(dock->stretch(2), 0);

        // Index 3 is passed over: an item lies between the model controls and the context ring,
        // and its kind is not pinned here.
        QHBoxLayout *top = a.toolbarTopRow();
        QCOMPARE(top->itemAt(0)->widget(), a.widget(QStringLiteral("modeCombo")));
        QCOMPARE(top->itemAt(1)->widget(), a.widget(QStringLiteral("modelTrigger")));
        QCOMPARE(top->itemAt(2)->widget(), a.widget(QStringLiteral("modelControls")));
        QCOMPARE(top->itemAt(4)->widget(), a.widget(QStringLiteral("contextRing")));
        // The first item is likewise not pinned. The send and stop buttons are neighbours, and as
        // only the send button is visible at the start, the stop button takes no room until it is
        // shown.
        QHBoxLayout *bottom = a.toolbarBottomRow();
        QCOMPARE(bottom->itemAt(1)->widget()->objectName(), QStringLiteral("chatComposerIconCluster"));
        QCOMPARE(bottom->itemAt(2)->widget(), a.widget(QStringLiteral("sendButton")));
        QCOMPARE(bottom->itemAt(3)->widget(), a.widget(QStringLiteral("stopButton")));
        QLayout *controls = a.widget(QStringLiteral("modelControls"))->layout();
        QCOMPARE(controls->itemAt(0)->widget(), a.widget(QStringLiteral("effortLabel")));
        QCOMPARE(controls->itemAt(1)->widget(), a.widget(QStringLiteral("effortCombo")));
        QCOMPARE(controls->itemAt(2)->widget(), a.widget(QStringLiteral("fastButton")));
        // The two recovery buttons sit in no layout.
        QWidget *shell = a.widget(QStringLiteral("composerShell"));
        for (const char *name : {"continueButton", "restoreCheckpointButton"}) {
            QWidget *w = a.widget(QString::fromLatin1(name));
            QCOMPARE(w->parentWidget(), shell);
            // A result of -1 means the layout does not manage the widget, so the shell's layout
            // neither places it nor reserves room for it, although it is a child of the shell.
            QCOMPARE(shell->layout()->indexOf(w), -1);
        }
    }

    void iconButtons_data()
    {
        QTest::addColumn<QString>("member");
        QTest::newRow("attach") << "attachButton";
        QTest::newRow("overflow") << "overflowButton";
    }

    // Both buttons share one look, so the common checks run for each, and only the overflow button
    // has the extra menu checks.
    void iconButtons()
    {
        QFETCH(QString, member);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        auto *button = qobject_cast<QToolButton *>(a.widget(member));
        QVERIFY(button->autoRaise());
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        // Clicking a button without a focus policy does not take the focus, so the user can go on
        // typing in the prompt.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(button->iconSize(), QSize(16, 16));
        QCOMPARE(button->minimumSize(), QSize(24, 24));
        QCOMPARE(button->maximumSize(), QSize(24, 24));
        // With no text and no arrow the icon is all the button shows, which is why the texts test
        // asks for a tool tip on both.
        QCOMPARE(button->text(), QString());
        QCOMPARE(button->arrowType(), Qt::NoArrow);
        QVERIFY(!button->icon().isNull());
        if (member == QLatin1String("overflowButton")) {
            // No menu is set on the button, so Qt neither opens one by itself nor draws a menu
            // mark. The page opens the menu from the click and places it; being a child of the
            // button, the menu is deleted along with it.
            QCOMPARE(button->popupMode(), QToolButton::DelayedPopup);
            QCOMPARE(button->menu(), nullptr);
            QCOMPARE(a.overflowMenu()->parent(), button);
        }
    }

    // Labels and ids are kept apart: the label is item text for the user, while the id is item
    // data, which is what currentModeId returns and what a lookup with findData needs.
    void modeItems()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        const QStringList texts = {"Agent", "Plan", "Ask", "Debug"};
        const QStringList ids = {"agent", "plan", "ask", "debug"};
        QCOMPARE(a.modeCombo()->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(a.modeCombo()->itemText(i), texts.at(i));
            QCOMPARE(a.modeCombo()->itemData(i).toString(), ids.at(i));
            // A null icon means the entries are plain text.
            QVERIFY(a.modeCombo()->itemIcon(i).isNull());
        }
        QCOMPARE(a.currentModeId(), QStringLiteral("agent"));
        // The four levels depend on the specific model chosen in init. The id and the label can
        // differ by more than a capital, as "xhigh" shows as "Extra High".
        QCOMPARE(a.effortCombo()->count(), 4);
        const QStringList efforts = {"low", "medium", "high", "xhigh"};
        const QStringList labels = {"Low", "Medium", "High", "Extra High"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(a.effortCombo()->itemData(i).toString(), efforts.at(i));
            QCOMPARE(a.effortCombo()->itemText(i), labels.at(i));
        }
    }

    void texts_data()
    {
        // Each row gives the visible text and the tool tip. An empty tool tip is a real
        // expectation: the widget must have none.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("send") << "sendButton" << "↑" << "Send (Enter) · New line (Shift+Enter)";
        QTest::newRow("stop") << "stopButton" << "■" << "Stop";
        QTest::newRow("continue") << "continueButton" << "Continue" << "";
        QTest::newRow("restore") << "restoreCheckpointButton" << "Restore Checkpoint"
                                 << "Undo the latest agent file changes (same as restoring the last checkpoint)";
        QTest::newRow("attach") << "attachButton" << "" << "Attach file";
        QTest::newRow("overflow") << "overflowButton" << "" << "More";
        QTest::newRow("allow") << "allowButton" << "Allow" << "";
        QTest::newRow("always") << "alwaysAllowButton" << "Always Allow" << "";
        QTest::newRow("deny") << "denyButton" << "Deny" << "";
        QTest::newRow("keep all") << "reviewKeepAllButton" << "Keep All" << "Keep every pending agent edit";
        QTest::newRow("undo all") << "reviewUndoAllButton" << "Undo All" << "Discard every pending agent edit";
        QTest::newRow("empty title") << "emptyTitleLabel" << "New agent" << "";
        QTest::newRow("empty hint") << "emptyHintLabel"
                                    << "Ask Vorlix to edit, explain, or run something. @ files, folders, terminals, chats, or git."
                                    << "";
        QTest::newRow("todo title") << "todoTitleLabel" << "Plan todos" << "";
        QTest::newRow("plan open") << "planOpenButton" << "Open" << "";
        QTest::newRow("plan build") << "planBuildButton" << "Build" << "";
        QTest::newRow("debug open log") << "debugOpenLogButton" << "Open log" << "";
        QTest::newRow("effort label") << "effortLabel" << "Reasoning" << "";
        QTest::newRow("effort combo") << "effortCombo" << "" << "Reasoning effort for the selected model";
        QTest::newRow("fast") << "fastButton" << "Fast" << "Use fast mode for the selected model";
    }

    void texts()
    {
        QFETCH(QString, member);
        QFETCH(QString, text);
        QFETCH(QString, toolTip);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        QWidget *w = a.widget(member);
        QVERIFY(w);
        // A widget that is neither a label nor a button has no text to compare. For effortCombo
        // only the tool tip counts, and its text column is left empty.
        if (auto *label = qobject_cast<QLabel *>(w))
            QCOMPARE(label->text(), text);
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            QCOMPARE(button->text(), text);
        QCOMPARE(w->toolTip(), toolTip);
    }

    void placeholders()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        QCOMPARE(a.promptEdit()->placeholderText(), QStringLiteral("Plan, search, build anything…"));
        QCOMPARE(qobject_cast<QPlainTextEdit *>(a.widget(QStringLiteral("debugLogTail")))->placeholderText(),
                 QStringLiteral("Live debug log…"));
        // The combo shows only its current value and its label is a separate widget, so it carries
        // an accessible name of its own for screen readers.
        QCOMPARE(a.effortCombo()->accessibleName(), QStringLiteral("Reasoning effort"));
        QCOMPARE(a.fastButton()->accessibleName(), QStringLiteral("Fast mode"));
        QCOMPARE(a.fastButton()->accessibleDescription(), QStringLiteral("Toggle fast mode for the selected model"));
    }

    void todoToggleTwiceReturnsToHidden()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // click() works on any enabled button, shown or not, so the toggle can be tested while its
        // strip is hidden.
        a.todoToggleButton()->click();
        QVERIFY(a.todosExpanded());
        // The list is compared with its parent only, as the page itself is not on screen.
        QVERIFY(shownWithParent(a.todoList()));
        QCOMPARE(a.todoToggleButton()->text(), QStringLiteral("⌄"));
        // The second click has to restore all three things the first one changed: the flag, the
        // list and the arrow.
        a.todoToggleButton()->click();
        QVERIFY(!a.todosExpanded());
        QVERIFY(!shownWithParent(a.todoList()));
        QCOMPARE(a.todoToggleButton()->text(), QStringLiteral("›"));
    }

    void reviewChevronFlips()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // An empty list collapses on every refresh; two records keep the expansion.
        for (const char *name : {"/tmp/chevron-a.txt", "/tmp/chevron-b.txt"})
            UiTestKit::recordAgentChange(a.conversationId(), QLatin1String(name), QString(),
                                         QString(), QStringLiteral("x\n"), true);
        // The records were made behind the page's back, so the strip is refreshed to pick them up
        // before the chevron is used.
        a.refreshReviewStrip();
        a.reviewChevron()->click();
        QVERIFY(a.reviewExpanded());
        a.reviewChevron()->click();
        QVERIFY(!a.reviewExpanded());
    }

    // Covers a chip whose prompt property is still empty. The click has to behave as with any
    // other prompt: it replaces the draft, here with nothing, and moves the focus to the prompt.
    void starterChipBeforeItsTextPutsEmptyTextAndFocuses()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        page.resize(700, 500);
        page.show();
        // A widget reports focus only inside the active window, so the page is activated and
        // waited for before the focus is checked.
        QApplication::setActiveWindow(&page);
        QVERIFY(QTest::qWaitForWindowActive(&page));
        // The draft makes the result meaningful, since a prompt that started out empty would pass
        // without the click doing anything.
        a.promptEdit()->setPlainText(QStringLiteral("draft"));
        a.widget(QStringLiteral("sendButton"))->setFocus();
        auto *chip = a.widget(QStringLiteral("emptyChipsHost"))->findChild<QPushButton *>(QStringLiteral("chatEmptyChip"));
        // This overwrites the text the chip was built with. findChild returns a single chip, and
        // any of the three would do here.
        chip->setProperty("prompt", QString());
        chip->click();
        QCOMPARE(a.promptEdit()->toPlainText(), QString());
        QVERIFY(a.promptEdit()->hasFocus());
    }

    void openChildAgentIsForwarded()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        QSignalSpy spy(&page, &ChatPage::openAgentConversationRequested);
        // Signals are public member functions in Qt, so the test can emit the transcript's signal
        // itself. An empty id names no conversation and has to be swallowed by the page.
        emit a.transcript()->openChildAgentRequested(QString());
        QCOMPARE(spy.count(), 0);
        // A non-empty id is passed on once and unchanged. A count of 2 would point to a double
        // connection.
        emit a.transcript()->openChildAgentRequested(QStringLiteral("c"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("c"));
    }

    // The point is relative to the button's top left corner. The vertical part is minus the menu
    // height minus a gap of 4, so a height of 50 gives -54. The horizontal part is 0 unless the
    // menu is wider than the button; then it is the difference, so 24 - 100 gives -76 and the
    // right edges meet.
    void overflowPoint_data()
    {
        QTest::addColumn<int>("buttonWidth");
        QTest::addColumn<QSize>("menu");
        QTest::addColumn<QPoint>("point");
        QTest::newRow("narrower menu, left edges") << 24 << QSize(20, 50) << QPoint(0, -54);
        QTest::newRow("as wide, left edges") << 24 << QSize(24, 30) << QPoint(0, -34);
        QTest::newRow("wider menu, right edges") << 24 << QSize(100, 50) << QPoint(-76, -54);
    }

    void overflowPoint()
    {
        QFETCH(int, buttonWidth);
        QFETCH(QSize, menu);
        QFETCH(QPoint, point);
        // The calculation is a static function, so it needs neither a page nor a screen.
        QCOMPARE(ChatPageTestAccess::overflowMenuPoint(buttonWidth, menu), point);
    }

    // Repeats the calculation of overflowPoint on a real window, where the menu's true size and
    // the button's global position come in.
    void overflowMenuOpensAboveTheButton()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // Small enough for the screen at every scale factor, so the menu is not moved onto it.
        page.setGeometry(10, 10, 380, 280);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QToolButton *button = a.overflowButton();
        button->click();
        // The menu may appear only after further events are handled, so its visibility is polled.
        QTRY_VERIFY(a.overflowMenu()->isVisible());
        // The page fills the menu as it opens, so measure the menu as shown.
        QVERIFY(!a.overflowMenu()->actions().isEmpty());
        const QSize shown = a.overflowMenu()->size();
        // Only a menu wider than the button takes the right aligned branch. This check makes sure
        // the expected point below belongs to the case being tested.
        QVERIFY(shown.width() > button->width());
        // The offset is worked out again here instead of calling overflowMenuPoint, so the test
        // does not use the code it checks.
        const QPoint expected = button->mapToGlobal(QPoint(button->width() - shown.width(), -shown.height() - 4));
        QCOMPARE(a.overflowMenu()->pos(), expected);
        // Right edges aligned, 4 px above the button.
        QCOMPARE(a.overflowMenu()->geometry().right(), button->mapToGlobal(QPoint(button->width() - 1, 0)).x());
        // QRect::bottom is the last row inside the rectangle, one less than top plus height. With
        // the button's top at 100 and a menu 50 high, the menu starts at 46 and its bottom is 95,
        // and 95 + 1 + 4 is 100 again.
        QCOMPARE(a.overflowMenu()->geometry().bottom() + 1 + 4, button->mapToGlobal(QPoint(0, 0)).y());
        a.overflowMenu()->close();
    }

    void iconPixmapSizes()
    {
        const QByteArray env = qgetenv("QT_SCALE_FACTOR");
        const double ratio = qGuiApp->devicePixelRatio();
        // When the scale factor is set in the environment, the application has to have picked it
        // up, or the sizes below would be tested at the wrong ratio.
        if (!env.isEmpty())
            QCOMPARE(ratio, env.toDouble());
        // Adding 0.5 before the cast rounds to the nearest pixel: 1.25 gives 20.5 and so 20, and 2
        // gives 32.5 and so 32. A ratio of 1 or less keeps 16.
        const int side = ratio > 1 ? int(16 * ratio + 0.5) : 16;
        // The expected sizes are written out once more as plain numbers, so a mistake in the
        // rounding above cannot hide. The test is meant for runs at a factor of 1, 1.25 or 2.
        QCOMPARE(side, env == "1.25" ? 20 : env == "2" ? 32 : 16);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        for (QToolButton *button : {a.attachButton(), a.overflowButton()}) {
            const QIcon icon = button->icon();
            // Each mode has to bring its own pixmap. For a missing one QIcon falls back to another
            // mode or lets the style derive it, and the opacity would then differ from what
            // iconModeAlphas expects.
            for (auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled}) {
                QCOMPARE(icon.availableSizes(mode, QIcon::Off), QList<QSize>{QSize(side, side)});
                // The size asked for is in logical pixels and the result is in device pixels. An
                // icon drawn at exactly this side is used as it is, without blurry scaling.
                const QPixmap pixmap = icon.pixmap(QSize(16, 16), ratio, mode, QIcon::Off);
                QCOMPARE(pixmap.size(), QSize(side, side));
            }
        }
    }

    // The alphas are out of 255: 153 is 60 percent, 230 about 90 percent and 64 about 25 percent.
    // Active and selected share one value.
    void iconModeAlphas_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("alpha");
        QTest::newRow("normal") << int(QIcon::Normal) << 153;
        QTest::newRow("active") << int(QIcon::Active) << 230;
        QTest::newRow("selected") << int(QIcon::Selected) << 230;
        QTest::newRow("disabled") << int(QIcon::Disabled) << 64;
    }

    // The middle dot of the more glyph covers the icon's centre fully.
    void iconModeAlphas()
    {
        QFETCH(int, mode);
        QFETCH(int, alpha);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        const double ratio = qGuiApp->devicePixelRatio();
        // The pixmap is taken at the screen's own ratio, so the centre is read from the image as
        // drawn and not from a scaled copy.
        const QImage image = a.overflowButton()
                                 ->icon()
                                 .pixmap(QSize(16, 16), ratio, QIcon::Mode(mode), QIcon::Off)
                                 .toImage();
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        // The small tolerance allows for rounding in blending and storage, and the measured alpha
        // is printed on failure because the condition alone would not show it.
        QVERIFY2(qAbs(centre.alpha() - alpha) <= 4, qPrintable(QString::number(centre.alpha())));
        // All modes use the palette's text colour and differ only in alpha. At alpha 64,
        // premultiplied storage leaves steps of about 255 / 64, close to 4, so a channel read back
        // may be off by about 2, which the tolerance of 3 covers.
        const QColor text = BrandPalette::current().text;
        // Premultiplied storage rounds the colour a little at low alpha.
        QVERIFY(qAbs(centre.red() - text.red()) <= 3);
        QVERIFY(qAbs(centre.green() - text.green()) <= 3);
        QVERIFY(qAbs(centre.blue() - text.blue()) <= 3);
        // Off the glyph the pixmap is transparent.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }

    // Checks the plus sign as two exact lines, which does not depend on antialiasing or on the
    // scale factor.
    void plusGlyphGeometry()
    {
        PaintRecorder recorder;
        QPainter painter(&recorder);
        painter.setPen(QPen(Qt::black, 1.5));
        // The rectangle runs from 1.5 to 14.5 in both directions, so its centre is at 8.
        const QRectF r(1.5, 1.5, 13, 13);
        ChatPageTestAccess::paintAttachIcon(painter, r);
        // Ending the painter finishes the drawing on the recorder before its list of calls is
        // read.
        painter.end();
        QList<QLineF> lines;
        for (const PaintRecorder::Op &op : recorder.ops()) {
            // The paint engine may pass a line on as a line or as a path. Both kinds are accepted,
            // as the recorder offers the shape as a path either way.
            QVERIFY(op.kind == PaintRecorder::Op::Lines || op.kind == PaintRecorder::Op::Path);
            const QPainterPath &p = op.path;
            // Path elements are read in pairs, a start point and an end point. The bound i + 1
            // keeps a single leftover element from being read past the end.
            for (int i = 0; i + 1 < p.elementCount(); i += 2)
                lines.append(QLineF(p.elementAt(i), p.elementAt(i + 1)));
        }
        QCOMPARE(lines.size(), 2);
        // The inset is 2.08, so each arm runs from 3.58 to 12.42. The vertical line is expected
        // first and the horizontal one second.
        const double inset = 0.16 * 13;
        QCOMPARE(lines.at(0), QLineF(8.0, 1.5 + inset, 8.0, 14.5 - inset));
        QCOMPARE(lines.at(1), QLineF(1.5 + inset, 8.0, 14.5 - inset, 8.0));
    }

    // Checks the three dots by the shapes drawn, and that they take their colour from the
    // painter's pen.
    void moreGlyphDots()
    {
        PaintRecorder recorder;
        QPainter painter(&recorder);
        // An uncommon colour with its own alpha shows that the dots use the pen they are given and
        // not a fixed or opaque colour.
        const QColor colour(10, 20, 30, 153);
        painter.setPen(QPen(colour, 1.5));
        const QRectF r(1.5, 1.5, 13, 13);
        ChatPageTestAccess::paintMoreIcon(painter, r);
        painter.end();
        QList<QRectF> dots;
        for (const PaintRecorder::Op &op : recorder.ops()) {
            if (op.kind == PaintRecorder::Op::Ellipse || op.kind == PaintRecorder::Op::Path) {
                // The dots are filled with the pen's colour and drawn without an outline. An
                // outline 1.5 wide would make each dot larger than its rectangle.
                QCOMPARE(op.pen.style(), Qt::NoPen);
                QCOMPARE(op.brush.color(), colour);
                dots.append(op.rect);
            }
        }
        QCOMPARE(dots.size(), 3);
        // The outer dots lie 0.28 of the width from the centre, which is 3.64, so the centres are
        // at 4.36, 8 and 11.64, expected from left to right.
        const double centres[] = {8.0 - 0.28 * 13, 8.0, 8.0 + 0.28 * 13};
        for (int i = 0; i < 3; ++i) {
            // The values come from floating point sums, so they are compared with a relative
            // tolerance. That works here because none of them is near zero.
            QVERIFY(qFuzzyCompare(dots.at(i).width(), 2.7));
            QVERIFY(qFuzzyCompare(dots.at(i).height(), 2.7));
            QVERIFY(qFuzzyCompare(dots.at(i).center().x(), centres[i]));
            QVERIFY(qFuzzyCompare(dots.at(i).center().y(), 8.0));
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so the output of moc has to be included
// below, after the class definition.
VORLIX_UI_TEST_MAIN(TestChatPageBuild)

#include "tst_chatpage_build.moc"
