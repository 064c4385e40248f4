// The hover card of the agent list: what it says about a conversation, how it paints,
// where it goes on the screen, and that it never takes focus or the mouse.

#include "AgentListKit.h"
#include "PaintRecorder.h"

#include "settings/AppSettings.h"
#include "ui/sessions/AgentPreviewPopup.h"
#include "ui/workbench/BrandPalette.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QScreen>

using namespace AgentListKit;

namespace {

// Numbers the messages from 1 and alternates the roles, odd ones from the user and even ones from
// the agent: a count of 3 gives user, agent, user. A count of 0 gives a conversation with a title
// only. Returns the id to pass to showFor().
QString withMessages(int count, const QString &title = QStringLiteral("Card"))
{
    Seed seed;
    seed.title = title;
    seed.updatedAt = utc(QDateTime::currentDateTime());
    for (int i = 1; i <= count; ++i)
        seed.messages.append({i % 2 ? QStringLiteral("user") : QStringLiteral("agent"), QStringLiteral("message %1").arg(i)});
    return add(seed);
}

QString oneMessage(const QString &role, const QString &content)
{
    Seed seed;
    seed.title = QStringLiteral("One");
    seed.messages.append({role, content});
    return add(seed);
}

// The space windows may use, without panels or docks. Its top left corner need not be (0, 0), so
// the placement rows are all built relative to this rectangle.
QRect area()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

// Apart from neverTakesFocus(), the tests that show a card build it themselves and call showFor()
// directly, so no hover or delay is involved. Wording is read back through titleText() and
// bodyLines(), painting through a PaintRecorder or a grabbed image.
class TestAgentPreview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(waitLoaded()); }
    void init()
    {
        clearAll();
        // pixels() switches the theme, so each test starts again from dark.
        UiTestKit::settings()->setThemeMode(AppSettings::Dark);
    }
    void cleanup() { clearAll(); }

    void palette_data()
    {
        QTest::addColumn<bool>("dark");
        // The order of the values has to match the list built in palette(), as the two are
        // compared index by index.
        QTest::addColumn<QStringList>("values");
        // panel, surface, border, textStrong, textSecondary, textMuted, accent, success
        QTest::newRow("light") << false
                               << QStringList{"#f2f1ed", "#ffffff", "#e6e5e0", "#26251e", "#4a4840", "#6b6a63",
                                              "#f54e00", "#1f8a65"};
        QTest::newRow("dark") << true
                              << QStringList{"#1c1b18", "#23221e", "#2e2d28", "#f7f7f4", "#b5b4ae", "#8a8983",
                                             "#ff6a2b", "#5dba96"};
    }
    void palette()
    {
        QFETCH(bool, dark);
        QFETCH(QStringList, values);
        const BrandPalette p = dark ? BrandPalette::dark() : BrandPalette::light();
        // name() gives lower case #rrggbb without alpha, so the expected strings must be written
        // that way too.
        const QStringList got{p.panel.name(),         p.surface.name(),   p.border.name(), p.textStrong.name(),
                              p.textSecondary.name(), p.textMuted.name(), p.accent.name(), p.success.name()};
        QCOMPARE(got, values);
    }

    void lines_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("lines");
        // The card keeps the last six messages, oldest first: of ten, messages 1 to 4 drop out and
        // 5 to 10 remain. Label and text are joined by two spaces.
        QTest::newRow("ten show five to ten")
            << 10 << QStringList{"You  message 5",  "Agent  message 6", "You  message 7",
                                 "Agent  message 8", "You  message 9",  "Agent  message 10"};
        QTest::newRow("three show all") << 3 << QStringList{"You  message 1", "Agent  message 2", "You  message 3"};
        QTest::newRow("none") << 0 << QStringList{};
    }
    void lines()
    {
        QFETCH(int, count);
        QFETCH(QStringList, lines);
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        card.showFor(withMessages(count), QPoint(20, 20));
        QCOMPARE(card.bodyLines(), lines);
    }

    void oneLine_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("line");
        // The limit is 90 characters of text, not counting the label. 90 stay whole; 91 are cut to
        // 89 plus the ellipsis, which makes 90 again.
        const QString x90(90, u'x');
        QTest::newRow("90 whole") << "user" << x90 << "You  " + x90;
        QTest::newRow("91 cut") << "user" << x90 + u'y' << "You  " + QString(89, u'x') + QChar(0x2026);
        // Runs of spaces and line breaks shrink to one space and the ends are trimmed, so a
        // message with several paragraphs still fits on one line.
        QTest::newRow("simplified first") << "agent" << " a \n\n b " << "Agent  a b";
        // A tool message's content is raw data and stays off the card. With no tool name in its
        // extra data only the label and its two spaces are left.
        QTest::newRow("tool without a stored call") << "tool" << "{\"raw\":1}" << "Tool  ";
        // Markdown marks of the agent's text are dropped, but the asterisks inside the code span
        // are text and stay.
        QTest::newRow("agent markdown as read") << "agent" << "**Done**: see `a*b*c`\n\n- one" << "Agent  Done: see a*b*c one";
        // Only the exact roles user, agent and tool get a label of their own. Others, such as
        // system or a capitalised User, are shown as they are stored.
        QTest::newRow("system by its role") << "system" << "note" << "system  note";
        QTest::newRow("role compared exactly") << "User" << "hi" << "User  hi";
        QTest::newRow("empty content") << "user" << "" << "You  ";
    }
    void oneLine()
    {
        QFETCH(QString, role);
        QFETCH(QString, content);
        QFETCH(QString, line);
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        card.showFor(oneMessage(role, content), QPoint(20, 20));
        QCOMPARE(card.bodyLines(), QStringList{line});
    }

    void toolLines_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QStringList>("lines");
        // The command sits two levels down, under payload and then arguments, and the card has to
        // follow that path to find it.
        const QJsonObject shell{{"arguments", QJsonObject{{"command", "ls -la"}}}};
        QTest::newRow("shell command")
            << "Shell" << QJsonObject{{"payload", shell}} << QStringList{"You  go", "Ran  ls -la", "Agent  ok"};
        // Only the file name of the path is shown: /w/src/main.cpp becomes main.cpp.
        QTest::newRow("read path")
            << "Read" << QJsonObject{{"payload", QJsonObject{{"arguments", QJsonObject{{"path", "/w/src/main.cpp"}}}}}}
            << QStringList{"You  go", "Read  main.cpp", "Agent  ok"};
        // A tool the card has no wording for is labelled with its stored name, followed by the
        // separator and no detail.
        QTest::newRow("unknown tool by its name")
            << "my_server.lookup" << QJsonObject{{"payload", QJsonObject{}}}
            << QStringList{"You  go", "my_server.lookup  ", "Agent  ok"};
        // The same payload as the first row, so the flag alone is what removes the line.
        QTest::newRow("hidden from the transcript")
            << "Shell" << QJsonObject{{"payload", shell}, {"hide_from_client", true}}
            << QStringList{"You  go", "Agent  ok"};
    }
    void toolLines()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, extra);
        QFETCH(QStringList, lines);
        const QString id = add(Seed{QStringLiteral("Tools"), QString(), false, false, false,
                                    {{QStringLiteral("user"), QStringLiteral("go")}}});
        // Points at the record inside the store, not at a copy, so the messages appended below are
        // what the card reads in showFor(). They are added here because the tool message needs its
        // extra object filled in.
        ConversationRecord *record = sessions()->conversationStore()->conversation(id);
        ChatHistoryMessage result;
        result.role = QStringLiteral("tool");
        // What the model was sent: never on the card.
        result.content = QStringLiteral("{\"agent_exec\":{\"case\":\"success\",\"stdout\":\"x\"}}");
        // QFETCH made a local copy, so the insert leaves the data row alone. The tool name ends up
        // beside payload: {"payload": ..., "tool": "Shell"}.
        extra.insert(QStringLiteral("tool"), tool);
        result.extra = extra;
        record->messages.append(result);
        ChatHistoryMessage answer;
        answer.role = QStringLiteral("agent");
        answer.content = QStringLiteral("ok");
        record->messages.append(answer);
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        card.showFor(id, QPoint(20, 20));
        QCOMPARE(card.bodyLines(), lines);
        // Catches raw JSON on the card, whatever line it might turn up in.
        for (const QString &line : card.bodyLines())
            QVERIFY2(!line.contains(QLatin1Char('{')), qPrintable(line));
    }

    // Hidden tool messages must be skipped before the last six are picked. Here six user messages
    // are followed by three hidden ones; picking first and skipping afterwards would leave only
    // messages 4 to 6.
    void hiddenToolsLeaveRoomForOthers()
    {
        Seed seed;
        seed.title = QStringLiteral("Many");
        for (int i = 1; i <= AgentPreviewPopup::kMessages; ++i)
            seed.messages.append({QStringLiteral("user"), QStringLiteral("message %1").arg(i)});
        const QString id = add(seed);
        ConversationRecord *record = sessions()->conversationStore()->conversation(id);
        for (int i = 0; i < 3; ++i) {
            ChatHistoryMessage hidden;
            hidden.role = QStringLiteral("tool");
            hidden.extra = QJsonObject{{"tool", "Shell"}, {"hide_from_client", true}};
            record->messages.append(hidden);
        }
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        card.showFor(id, QPoint(20, 20));
        QCOMPARE(card.bodyLines().size(), AgentPreviewPopup::kMessages);
        QCOMPARE(card.bodyLines().constLast(), QStringLiteral("You  message %1").arg(AgentPreviewPopup::kMessages));
    }

    void title_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Fix it" << false << false << "Fix it";
        QTest::newRow("archived") << "Fix it" << true << false << "Fix it  ·  archived";
        // Only one state is added to the title, and running wins over archived.
        QTest::newRow("running archived reads running") << "Fix it" << true << true << "Fix it  ·  running";
        QTest::newRow("no title") << "" << false << false << "Agent";
    }
    void title()
    {
        QFETCH(QString, title);
        QFETCH(bool, archived);
        QFETCH(bool, running);
        QFETCH(QString, shown);
        Seed seed;
        seed.title = title;
        seed.archived = archived;
        const QString id = add(seed);
        // Binding a task to the conversation is what makes it count as running; no real task is
        // started here.
        if (running)
            sessions()->bindTask(id, QStringLiteral("task-card"));
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        card.showFor(id, QPoint(20, 20));
        QCOMPARE(card.titleText(), shown);
    }

    void goneConversation()
    {
        const QString id = withMessages(2);
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        card.showFor(id, QPoint(20, 20));
        // Removed while the card is on show: the title falls back to the one used for an empty
        // title, and the body becomes empty instead of keeping the old lines.
        sessions()->remove(id);
        QCOMPARE(card.titleText(), QStringLiteral("Agent"));
        QVERIFY(card.bodyLines().isEmpty());
        // Takes the place of a pixmap as paint device and keeps the drawing calls, so the text can
        // be checked without reading pixels. It has the card's size, so the layout is the same as
        // on screen.
        PaintRecorder recorder(card.size());
        card.render(&recorder);
        QStringList texts;
        for (const PaintRecorder::Op &op : recorder.ops()) {
            if (op.kind == PaintRecorder::Op::Text)
                texts << op.text;
        }
        // The placeholder exists only in the painting; bodyLines() stays empty for it.
        QCOMPARE(texts, (QStringList{"Agent", "No messages yet"}));
    }

    void longTitleElided()
    {
        // 31 characters six times over, 186 in all, far too wide for the title at any usual font.
        const QString title = QStringLiteral("A very long conversation title ").repeated(6);
        Seed seed;
        seed.title = title;
        const QString id = add(seed);
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        // The size is already fixed before showFor(), so the recorder can rely on it and the
        // title's width is known.
        QCOMPARE(card.size(), QSize(360, 220));
        card.showFor(id, QPoint(20, 20));
        PaintRecorder recorder(card.size());
        card.render(&recorder);
        // Rebuilds the title's font, bold at 10 points, so that the expected cut is worked out
        // with the same metrics on any machine, whichever font is installed. The title has 322 of
        // the card's 360 px; a change to its font or margins has to be repeated here.
        QFont font = card.font();
        font.setPointSize(10);
        font.setWeight(QFont::Bold);
        const QString expected = QFontMetrics(font).elidedText(title, Qt::ElideRight, 322);
        // Makes sure the title really was cut; if it fitted whole, the comparison below would say
        // nothing about eliding.
        QVERIFY(expected.endsWith(QChar(0x2026)));
        QVERIFY(QFontMetrics(font).horizontalAdvance(expected) <= 322);
        QString drawn;
        // The title is the first text the card paints, so the first text operation is taken and
        // later ones are ignored.
        for (const PaintRecorder::Op &op : recorder.ops()) {
            if (op.kind == PaintRecorder::Op::Text && drawn.isEmpty())
                drawn = op.text;
        }
        QCOMPARE(drawn, expected);
    }

    void pixels_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("running");
        QTest::newRow("dark idle") << int(AppSettings::Dark) << false;
        QTest::newRow("dark running") << int(AppSettings::Dark) << true;
        QTest::newRow("light running") << int(AppSettings::Light) << true;
    }
    void pixels()
    {
        QFETCH(int, theme);
        QFETCH(bool, running);
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(theme));
        // Read after the theme is set, because current() follows it; read earlier, it could hold
        // the colours of the other theme.
        const BrandPalette p = BrandPalette::current();
        const QString id = withMessages(3);
        if (running)
            sessions()->bindTask(id, QStringLiteral("task-pixels"));
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        card.showFor(id, QPoint(20, 20));
        const QImage image = card.grab().toImage();
        // The window is translucent and the card's corners are rounded, so the outermost pixels
        // must stay fully transparent.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        // The points are counted in image pixels, which equal the card's own coordinates at a
        // scale of 1. On the 360 by 220 card they are (340, 5) in the title strip, (180, 216) near
        // the bottom of the body and (16, 17) in the state dot.
        QCOMPARE(QColor(image.pixel(image.width() - 20, 5)).name(), p.panel.name());
        QCOMPARE(QColor(image.pixel(image.width() / 2, image.height() - 4)).name(), p.surface.name());
        // The dot is the only sampled colour that depends on the state: success while running,
        // muted text otherwise.
        QCOMPARE(QColor(image.pixel(16, 17)).name(), (running ? p.success : p.textMuted).name());
    }

    void placement_data()
    {
        QTest::addColumn<QPoint>("anchor");
        QTest::addColumn<QPoint>("expected");
        const QRect a = area();
        const int w = AgentPreviewPopup::kWidth;
        const int h = AgentPreviewPopup::kHeight;
        // The card needs 8 px of margin on both sides, so at 360 by 220 the usable area must be at
        // least 376 by 236 for these rows to hold.
        if (a.width() >= w + 16 && a.height() >= h + 16) {
            QTest::newRow("inside") << a.topLeft() + QPoint(20, 30) << a.topLeft() + QPoint(20, 30);
            // QRect::right() is left + width - 1. On an area 1920 wide from x 0 the anchor is 1909
            // and the card moves back to 1919 - 360 - 8 = 1551, while y stays as asked.
            QTest::newRow("right edge") << QPoint(a.right() - 10, a.top() + 40)
                                        << QPoint(a.right() - w - 8, a.top() + 40);
            // The same sum downwards: for a height of 1080 from y 0 the card goes to 1079 - 220 -
            // 8 = 851.
            QTest::newRow("bottom edge") << QPoint(a.left() + 30, a.bottom() - 5)
                                         << QPoint(a.left() + 30, a.bottom() - h - 8);
            // Each axis is raised to the margin by itself, so an offset of (2, 3) becomes (8, 8).
            QTest::newRow("top left margin") << a.topLeft() + QPoint(2, 3) << a.topLeft() + QPoint(8, 8);
        } else {
            // Too small for the card: the left and top margins win.
            QTest::newRow("small screen") << QPoint(a.right() - 10, a.bottom() - 10) << a.topLeft() + QPoint(8, 8);
        }
        // No screen holds this point, so there is no area to fit the card into and the anchor is
        // used unchanged.
        QTest::newRow("off every screen") << QPoint(-5000, -5000) << QPoint(-5000, -5000);
    }
    void placement()
    {
        QFETCH(QPoint, anchor);
        QFETCH(QPoint, expected);
        const QString id = withMessages(1);
        AgentPreviewPopup card(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager());
        card.showFor(id, anchor);
        QCOMPARE(card.pos(), expected);
        QVERIFY(card.isVisible());
        // An empty id is the way to dismiss the card: it hides and forgets the conversation it
        // showed.
        card.showFor(QString(), anchor);
        QVERIFY(!card.isVisible());
        QVERIFY(card.sessionId().isEmpty());
    }

    void neverTakesFocus()
    {
        const QString id = withMessages(2);
        QWidget window;
        window.resize(400, 300);
        // Here the list's own card is tested, as a child of a real window, since focus can only be
        // lost by a window that has it.
        auto *list = new AgentListWidget(UiTestKit::app()->agentSessions(), UiTestKit::app()->themeManager(), &window);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        window.activateWindow();
        QTRY_VERIFY(window.isActiveWindow());
        auto *card = list->findChild<AgentPreviewPopup *>();
        QVERIFY(card);
        QVERIFY(card->windowFlags().testFlag(Qt::ToolTip));
        QVERIFY(card->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(card->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
        // Showing a window normally activates it, which would take the keyboard from the list
        // while the user only moves the pointer.
        QVERIFY(card->testAttribute(Qt::WA_ShowWithoutActivating));
        // Mouse events pass through to whatever lies below, so the card cannot take the hover from
        // a row and set off its own hiding.
        QVERIFY(card->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(card->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(card->focusPolicy(), Qt::NoFocus);
        // Opens at a point inside the 400 by 300 window, so the card lies over the window that has
        // to stay active.
        card->showFor(id, window.mapToGlobal(QPoint(50, 50)));
        // Activation arrives as an event of its own, so the checks wait a moment; made at once,
        // they would pass even if the card took it a little later.
        QTest::qWait(50);
        QVERIFY(window.isActiveWindow());
        QVERIFY(!card->isActiveWindow());
        QCOMPARE(QApplication::focusWidget() == card, false);
    }
};

VORLIX_UI_TEST_MAIN(TestAgentPreview)
#include "tst_agentpreview.moc"
