/*
 * Checks how the composer fits its page: first the pure width and control rules of ComposerLayout,
 * then the same rules on shown pages, and then the height of the prompt. Tables hold the values on
 * both sides of each threshold, and pageWidthFor turns a wanted column width into the page width
 * that produces it. Page tests size a HostedPage, show it and call settle before they measure,
 * since layout work is posted rather than done at once. Settings are shared by the whole run, so
 * init restores them, and a test that needs others writes them before it builds its page.
 */
#include "support/ChatTestServices.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "support/ChatPageTestAccess.h"
#include "ui/chat/ComposerLayout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

namespace {

QString newConversation()
{
    return UiTestKit::app()->agentSessions()->create(QStringLiteral("Composer layout"));
}

// A column width c on a page without a width limit: the page width that gives it.
int pageWidthFor(int c)
{
    // The search starts at 48, the smallest width the rule applies to, and returns the first
    // match. Column widths are not unique, because the margins step up at 400 and 640: page 399
    // gives 383 but page 400 gives 376. A column of 380 is therefore found at page 396, with
    // margins of 8.
    for (int w = 48; w < 4000; ++w) {
        if (ComposerLayout::dockGeometry(w, 0, false).columnWidth == c)
            return w;
    }
    return -1;
}

// Counts what a write to the layout leaves behind: layout requests, shows and hides,
// property and style changes.
class WriteCounter : public QObject
{
public:
    explicit WriteCounter(const QList<QWidget *> &widgets)
    {
        // Events are counted from here on, so the counter has to be created after the page has
        // settled, or its first layout would be counted too.
        for (QWidget *w : widgets)
            w->installEventFilter(this);
    }
    int count = 0;
    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::DynamicPropertyChange:
        case QEvent::StyleChange:
        // Moves and resizes count as well, since a write that shifts a widget is as much a change
        // as a new property.
        case QEvent::Resize:
        case QEvent::Move:
            ++count;
            // Object name and event number, joined into the failure message to show which widget
            // was written to.
            seen << QStringLiteral("%1:%2").arg(watched->objectName()).arg(int(event->type()));
            break;
        default:
            break;
        }
        // The filter only watches. Returning false lets the event go on to its widget, so the page
        // behaves as it would without the counter.
        return false;
    }
};

// Counts how often a widget is polished while Fusion does the drawing. The using declaration keeps
// the base class's other polish overloads visible, which the override would otherwise hide.
class PolishCounter : public QProxyStyle
{
public:
    PolishCounter() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    void polish(QWidget *widget) override
    {
        ++polishes;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
    int polishes = 0;
};

// Until the page's layouts and the height timer have settled (bounded).
void settle()
{
    // Handling one layout request can post further requests and resizes, hence several rounds. No
    // round waits, so a timer fires here only if it is already due.
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// "line 1" to "line n", one a line.
QString numberedLines(int n)
{
    QStringList lines;
    for (int i = 1; i <= n; ++i)
        lines << QStringLiteral("line %1").arg(i);
    // No newline follows the last line, so the text has exactly n blocks.
    return lines.join(QLatin1Char('\n'));
}

// A page inside a plain host: the host has no layout, so the page takes exactly the size
// given, whatever the minimum sizes of its contents.
struct HostedPage
{
    // The page is constructed with the address of host, so host has to stay declared before page.
    HostedPage() : page(new ChatPage(chatServicesOfApp(), newConversation(), &host)) {}
    void resize(int w, int h)
    {
        host.resize(w, h);
        // Without a layout the host passes no size on, so the page is given its own each time.
        page->setGeometry(0, 0, w, h);
    }
    bool show()
    {
        host.show();
        return QTest::qWaitForWindowExposed(&host);
    }
    QWidget host;
    ChatPage *page;
};

int topIndex(ChatPageTestAccess &a)
{
    // indexOf gives -1 when the controls are not in this row. Together with bottomIndex it tells
    // which of the two toolbar rows holds them.
    return a.toolbarTopRow()->indexOf(a.widget(QStringLiteral("modelControls")));
}

int bottomIndex(ChatPageTestAccess &a)
{
    return a.toolbarBottomRow()->indexOf(a.widget(QStringLiteral("modelControls")));
}

QString xhighItemText(ChatPageTestAccess &a)
{
    QComboBox *combo = a.effortCombo();
    // Looked up by its data, because the visible text is what changes with the width. A combo
    // without that entry gives an empty string.
    const int i = combo->findData(QStringLiteral("xhigh"));
    return i >= 0 ? combo->itemText(i) : QString();
}

} // namespace

class TestComposerLayout : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // 0 means no width limit. Both settings are rewritten by tests below and would otherwise
        // carry over into the next one.
        UiTestKit::settings()->setPreference(QStringLiteral("chat_max_width"), 0);
        UiTestKit::settings()->setAiModel(QStringLiteral("model-a"));
    }

    // The width rule, without a page.
    void widthRule_data()
    {
        // The column is the page width less two side margins, capped by the limit if one applies.
        // At 399 that is 399 - 16 = 383, and at 400 it is 400 - 24 = 376, so one more pixel of
        // page makes the column narrower.
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<bool>("emptyTranscript");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<bool>("centred");
        QTest::addColumn<int>("column");
        QTest::newRow("47: nothing") << 47 << 0 << false << false << 0 << 0 << false << 0;
        QTest::newRow("48") << 48 << 0 << false << true << 8 << 8 << false << 32;
        QTest::newRow("399") << 399 << 0 << false << true << 8 << 8 << false << 383;
        QTest::newRow("400") << 400 << 0 << false << true << 12 << 12 << false << 376;
        QTest::newRow("639") << 639 << 0 << false << true << 12 << 12 << false << 615;
        QTest::newRow("640") << 640 << 0 << false << true << 16 << 16 << false << 608;
        // An empty transcript adds 6 to the bottom margin and changes nothing else: 8 becomes 14,
        // 12 becomes 18 and 16 becomes 22.
        QTest::newRow("empty 399") << 399 << 0 << true << true << 8 << 14 << false << 383;
        QTest::newRow("empty 400") << 400 << 0 << true << true << 12 << 18 << false << 376;
        QTest::newRow("empty 639") << 639 << 0 << true << true << 12 << 18 << false << 615;
        QTest::newRow("empty 640") << 640 << 0 << true << true << 16 << 22 << false << 608;
        QTest::newRow("limit 600 at 1000") << 1000 << 600 << false << true << 16 << 16 << true << 600;
        QTest::newRow("limit 600 at 500") << 500 << 600 << false << true << 12 << 12 << false << 476;
        // The limit equal to the room there is fills it.
        QTest::newRow("limit 600 at 624") << 624 << 600 << false << true << 12 << 12 << false << 600;
        // 625 - 24 leaves 601, one more than the limit, so the column is capped at 600 and
        // centred.
        QTest::newRow("limit 600 at 625") << 625 << 600 << false << true << 12 << 12 << true << 600;
        // A limit of 760 counts as none, like 0 and negative values: the column takes all 1000 -
        // 32 = 968. From 761 on the limit holds.
        QTest::newRow("760 at 1000") << 1000 << 760 << false << true << 16 << 16 << false << 968;
        QTest::newRow("0 at 1000") << 1000 << 0 << false << true << 16 << 16 << false << 968;
        QTest::newRow("negative at 1000") << 1000 << -5 << false << true << 16 << 16 << false << 968;
        QTest::newRow("761 at 1000") << 1000 << 761 << false << true << 16 << 16 << true << 761;
    }

    void widthRule()
    {
        QFETCH(int, pageWidth);
        QFETCH(int, maxWidth);
        QFETCH(bool, emptyTranscript);
        const ComposerLayout::DockGeometry g =
            ComposerLayout::dockGeometry(pageWidth, maxWidth, emptyTranscript);
        QTEST(g.applies, "applies");
        // Below the smallest width the other members carry no meaning, and the zeros in the 47 row
        // are never compared.
        if (!g.applies)
            return;
        QTEST(g.sideMargin, "side");
        QTEST(g.bottomMargin, "bottom");
        QTEST(g.centred, "centred");
        QTEST(g.columnWidth, "column");
    }

    // The control rule, without a page.
    void controlRule_data()
    {
        QTest::addColumn<int>("c");
        QTest::addColumn<bool>("autoModel");
        QTest::addColumn<int>("trigger");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("labelVisible");
        QTest::addColumn<int>("combo");
        QTest::addColumn<QString>("xhigh");
        QTest::addColumn<int>("fast");
        QTest::addColumn<bool>("besideModel");
        QTest::addColumn<bool>("ring");
        struct Row
        {
            int c, trigger, mode;
            const char *label;
            bool labelVisible;
            int combo;
            const char *xhigh;
            int fast;
            bool beside, ring;
        };
        // The rows sit in pairs around the thresholds 340, 380, 440, 520 and 840, so a comparison
        // that is off by one fails on one side. At 339 the label is hidden but still has its text.
        const Row rows[] = {
            {339, 128, 72, "Effort", false, 80, "XHigh", 44, false, false},
            {340, 128, 72, "Effort", true, 92, "XHigh", 44, false, false},
            {379, 128, 72, "Effort", true, 92, "XHigh", 44, false, false},
            {380, 168, 96, "Reasoning", true, 96, "Extra High", 56, false, false},
            {439, 168, 96, "Reasoning", true, 96, "Extra High", 56, false, false},
            {440, 168, 96, "Reasoning", true, 96, "Extra High", 56, false, true},
            {519, 168, 96, "Reasoning", true, 96, "Extra High", 56, false, true},
            {520, 240, 120, "Reasoning", true, 112, "Extra High", 56, false, true},
            {839, 240, 120, "Reasoning", true, 112, "Extra High", 56, false, true},
            {840, 240, 120, "Reasoning", true, 112, "Extra High", 56, true, true},
        };
        for (const Row &r : rows) {
            // The automatic model changes the label text to "Optimize" at each width and leaves
            // the other values as they are.
            for (bool autoModel : {false, true}) {
                QTest::addRow("%d %s", r.c, autoModel ? "auto" : "model")
                    << r.c << autoModel << r.trigger << r.mode
                    << (autoModel ? QStringLiteral("Optimize") : QString::fromLatin1(r.label))
                    << r.labelVisible << r.combo << QString::fromLatin1(r.xhigh) << r.fast
                    << r.beside << r.ring;
            }
        }
    }

    void controlRule()
    {
        QFETCH(int, c);
        QFETCH(bool, autoModel);
        const ComposerLayout::ControlRules r = ComposerLayout::controlRules(c, autoModel);
        QTEST(r.triggerMaxWidth, "trigger");
        QTEST(r.modeMaxWidth, "mode");
        QTEST(r.effortLabelText, "label");
        QTEST(r.effortLabelVisible, "labelVisible");
        QTEST(r.effortComboMaxWidth, "combo");
        QTEST(r.xhighText, "xhigh");
        QTEST(r.fastMaxWidth, "fast");
        QTEST(r.besideModel, "besideModel");
        QTEST(r.contextRingVisible, "ring");
    }

    // The same rules on a shown page, at each column width of the table.
    void shownPage_data()
    {
        QTest::addColumn<int>("c");
        QTest::addColumn<bool>("autoModel");
        for (int c : {339, 340, 379, 380, 439, 440, 519, 520, 839, 840}) {
            QTest::addRow("%d model", c) << c << false;
            QTest::addRow("%d auto", c) << c << true;
        }
    }

    void shownPage()
    {
        QFETCH(int, c);
        QFETCH(bool, autoModel);
        // Set before the page is built. The comparison after settle confirms that the page took
        // this model, on which the expected label depends.
        UiTestKit::settings()->setAiModel(autoModel ? QStringLiteral("auto") : QStringLiteral("model-a"));
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        const int w = pageWidthFor(c);
        // pageWidthFor returns -1 if no page width gives this column, and the checks below would
        // then measure the wrong page.
        QVERIFY(w > 0);
        hosted.resize(w, 700);
        QVERIFY(hosted.show());
        settle();
        QCOMPARE(a.selectedModelId(), autoModel ? QStringLiteral("auto") : QStringLiteral("model-a"));

        const ComposerLayout::ControlRules r = ComposerLayout::controlRules(c, autoModel);
        // Compared first, because the values below are those for a column of exactly c.
        QCOMPARE(a.widget(QStringLiteral("composerColumn"))->width(), c);
        QCOMPARE(a.widget(QStringLiteral("modelTrigger"))->maximumWidth(), r.triggerMaxWidth);
        QCOMPARE(a.modeCombo()->maximumWidth(), r.modeMaxWidth);
        auto *label = qobject_cast<QLabel *>(a.widget(QStringLiteral("effortLabel")));
        QCOMPARE(label->text(), r.effortLabelText);
        // isVisible is true only when the ancestors are visible too, which is why the rules are
        // checked on a page that is really shown.
        QCOMPARE(label->isVisible(), r.effortLabelVisible);
        QCOMPARE(a.effortCombo()->maximumWidth(), r.effortComboMaxWidth);
        if (!autoModel)
            QCOMPARE(xhighItemText(a), r.xhighText);
        QCOMPARE(a.fastButton()->maximumWidth(), r.fastMaxWidth);
        QCOMPARE(a.contextRing()->isVisible(), r.contextRingVisible);
        QWidget *controls = a.widget(QStringLiteral("modelControls"));
        QCOMPARE(controls->property("besideModel").toBool(), r.besideModel);
        // The controls are in exactly one of the two rows: third in the top row when they fit
        // beside the model, else first in the bottom row.
        QCOMPARE(topIndex(a), r.besideModel ? 2 : -1);
        QCOMPARE(bottomIndex(a), r.besideModel ? -1 : 0);
        QVERIFY(a.overflowButton()->isVisible());
        QVERIFY(!a.widget(QStringLiteral("continueButton"))->isVisible());
        QVERIFY(!a.widget(QStringLiteral("restoreCheckpointButton"))->isVisible());
    }

    void dockOnShownPage_data()
    {
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("columnWidth");
        QTest::addColumn<int>("columnLeft");
        QTest::newRow("399") << 399 << 0 << 8 << 383 << 8;
        QTest::newRow("400") << 400 << 0 << 12 << 376 << 12;
        QTest::newRow("640") << 640 << 0 << 16 << 608 << 16;
        // A centred column starts at (1000 - 600) / 2 = 200. A column that fills the page starts
        // at its side margin.
        QTest::newRow("600 at 1000 centred") << 1000 << 600 << 16 << 600 << 200;
        QTest::newRow("600 at 500 fills") << 500 << 600 << 12 << 476 << 12;
        QTest::newRow("760 at 1000 fills") << 1000 << 760 << 16 << 968 << 16;
    }

    void dockOnShownPage()
    {
        QFETCH(int, pageWidth);
        QFETCH(int, maxWidth);
        QFETCH(int, side);
        UiTestKit::settings()->setPreference(QStringLiteral("chat_max_width"), maxWidth);
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        hosted.resize(pageWidth, 600);
        QVERIFY(hosted.show());
        settle();
        // The transcript holds no items: the bottom margin is the empty chat's.
        const QMargins m = a.composerDockLayout()->contentsMargins();
        QCOMPARE(m.left(), side);
        QCOMPARE(m.right(), side);
        QCOMPARE(m.top(), 4);
        // For a side margin of 16 the bottom is 22, the same extra 6 as in the width rule.
        QCOMPARE(m.bottom(), side + 6);
        QWidget *column = a.widget(QStringLiteral("composerColumn"));
        QTEST(column->width(), "columnWidth");
        QTEST(column->x(), "columnLeft");
        // The width the page reports for the column has to agree with the width the widget really
        // got.
        QTEST(a.composerColumnWidth(), "columnWidth");
    }

    void narrowPageIsNotRelaid()
    {
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        hosted.resize(700, 500);
        QVERIFY(hosted.show());
        settle();
        const QMargins before = a.composerDockLayout()->contentsMargins();
        // 47 is one pixel under the smallest width the rule applies to, so the page has to keep
        // what it was given at 700.
        hosted.resize(47, 500);
        settle();
        a.relayoutComposer();
        QCOMPARE(a.composerDockLayout()->contentsMargins(), before);
        // At 700 the column was 700 - 32 = 668, which is in the range from 520 up, where the
        // trigger may be 240 wide. A relayout at 47 must not lower that.
        QCOMPARE(a.widget(QStringLiteral("modelTrigger"))->maximumWidth(), 240);
    }

    void secondRelayoutWritesNothing_data()
    {
        QTest::addColumn<int>("c");
        // The three widths cover a hidden label, a visible context ring with the controls below,
        // and the controls beside the model.
        QTest::newRow("narrow") << 339;
        QTest::newRow("medium") << 440;
        QTest::newRow("beside") << 840;
    }

    void secondRelayoutWritesNothing()
    {
        QFETCH(int, c);
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        hosted.resize(pageWidthFor(c), 600);
        QVERIFY(hosted.show());
        settle();
        QList<QWidget *> watched = {hosted.page};
        for (const char *name :
             {"composerDock", "composerColumn", "composerShell", "composerToolbar", "modelControls",
              "modelTrigger", "modeCombo", "effortLabel", "effortCombo", "fastButton",
              "contextRing", "overflowButton", "continueButton", "restoreCheckpointButton",
              "promptEdit"})
            watched << a.widget(QString::fromLatin1(name));
        WriteCounter counter(watched);
        a.relayoutComposer();
        // Layout requests are posted, so without this round a needless write would not have been
        // delivered to the counter yet.
        settle();
        QVERIFY2(counter.count == 0, qPrintable(counter.seen.join(QLatin1Char(' '))));
    }

    void modelControlsReturnBesideTheModel()
    {
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        hosted.resize(pageWidthFor(840), 600);
        QVERIFY(hosted.show());
        settle();
        QCOMPARE(topIndex(a), 2);
        // A column of 600 is under the 840 threshold, so the controls have to move down to the
        // bottom row. The next resize brings them back.
        hosted.resize(pageWidthFor(600), 600);
        settle();
        QCOMPARE(topIndex(a), -1);
        QCOMPARE(bottomIndex(a), 0);
        // Compared as a QVariant rather than through toBool, so a property that was never set
        // would fail instead of reading as false.
        QCOMPARE(a.widget(QStringLiteral("modelControls"))->property("besideModel"), QVariant(false));
        hosted.resize(pageWidthFor(840), 600);
        settle();
        QCOMPARE(topIndex(a), 2);
        QCOMPARE(bottomIndex(a), -1);
        QCOMPARE(a.widget(QStringLiteral("modelControls"))->property("besideModel"), QVariant(true));
        // Every other item stays where it was.
        QCOMPARE(a.toolbarTopRow()->count(), 5);
        QCOMPARE(a.toolbarTopRow()->itemAt(4)->widget(), a.widget(QStringLiteral("contextRing")));
        QCOMPARE(a.toolbarBottomRow()->count(), 4);
    }

    // One label rule for the relayout and the model change.
    void modelChangeKeepsTheNarrowLabels()
    {
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        // A column of 360 lies between 340 and 380, where the label is visible but short.
        hosted.resize(pageWidthFor(360), 600);
        QVERIFY(hosted.show());
        settle();
        auto *label = qobject_cast<QLabel *>(a.widget(QStringLiteral("effortLabel")));
        QCOMPARE(label->text(), QStringLiteral("Effort"));
        QCOMPARE(xhighItemText(a), QStringLiteral("XHigh"));
        // No settle follows, so the model change itself has to choose the texts for the current
        // width. Texts meant for a wide page would show up here at once.
        a.applySelectedModel(QStringLiteral("model-b"));
        QCOMPARE(label->text(), QStringLiteral("Effort"));
        QCOMPARE(xhighItemText(a), QStringLiteral("XHigh"));
        a.applySelectedModel(QStringLiteral("auto"));
        QCOMPARE(label->text(), QStringLiteral("Optimize"));
        // The page is widened while the automatic model is selected, so the long texts have to
        // appear when model-b is chosen afterwards.
        hosted.resize(pageWidthFor(380), 600);
        settle();
        a.applySelectedModel(QStringLiteral("model-b"));
        QCOMPARE(label->text(), QStringLiteral("Reasoning"));
        QCOMPARE(xhighItemText(a), QStringLiteral("Extra High"));
    }

    // One line of text inside the prompt's padding, never below line spacing + 22.
    void emptyPromptIsOneLine()
    {
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        hosted.resize(700, 700);
        QVERIFY(hosted.show());
        settle();
        QPlainTextEdit *prompt = a.promptEdit();
        // With a line spacing of 17 this is 17 + 22 = 39. A font with a spacing under 16 is
        // counted as 16.
        const int minimum = std::max(16, prompt->fontMetrics().lineSpacing()) + 22;
        const QMargins m = prompt->contentsMargins();
        // The height of the first block, rounded up so that no part of a pixel is cut off, plus
        // the prompt's own margins and one pixel.
        const int oneLine = int(std::ceil(prompt->document()->documentLayout()->blockBoundingRect(
                                              prompt->document()->begin()).height()))
                            + m.top() + m.bottom() + 1;
        QCOMPARE(prompt->height(), std::max(minimum, oneLine));
        // Keeps the prompt close to the minimum: without this bound, larger margins would raise
        // both sides of the comparison above and go unnoticed.
        QVERIFY(prompt->height() <= minimum + 2);
        // The line fits: no scroll bar.
        QVERIFY(!prompt->verticalScrollBar()->isVisible());
    }

    void promptGrowsToItsLimit()
    {
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        // The page is tall enough for the prompt's own limit of 420 to stop the growth, not the
        // room on the page.
        hosted.resize(700, 1400);
        QVERIFY(hosted.show());
        settle();
        int last = a.promptEdit()->height();
        // Starts at two lines, because the empty prompt measured above is already one line high.
        for (int i = 2; i <= 40; ++i) {
            a.promptEdit()->setPlainText(numberedLines(i));
            settle();
            const int h = a.promptEdit()->height();
            // Each added line has to raise the height until 420 is reached, and from then on the
            // height stays put. The line that reaches the limit may add less than a full line.
            if (last < 420)
                QVERIFY2(h > last, qPrintable(QStringLiteral("line %1: %2 after %3").arg(i).arg(h).arg(last)));
            else
                QCOMPARE(h, 420);
            // Below the limit every line shows without scrolling.
            if (h < 420)
                QVERIFY2(!a.promptEdit()->verticalScrollBar()->isVisible(), qPrintable(QString::number(i)));
            last = h;
        }
        // Forty lines must be enough to reach the limit, otherwise the branch for a full prompt
        // would never have run.
        QCOMPARE(last, 420);
        QVERIFY(a.promptEdit()->verticalScrollBar()->isVisible());
    }

    // The strips above the shell take their room from the prompt's limit, down to 96.
    void stripsLowerTheLimit_data()
    {
        QTest::addColumn<int>("pageHeight");
        QTest::newRow("520 high") << 520;
        QTest::newRow("300 high keeps 96") << 300;
    }

    void stripsLowerTheLimit()
    {
        QFETCH(int, pageHeight);
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        hosted.resize(800, pageHeight);
        QVERIFY(hosted.show());
        // Forty lines want more than the page can give, so the height measured next is the limit
        // itself. It is under 420, which shows that the page height sets it.
        a.promptEdit()->setPlainText(numberedLines(40));
        settle();
        const int before = a.promptEdit()->height();
        QVERIFY2(before < 420, qPrintable(QString::number(before)));

        QWidget *card = a.widget(QStringLiteral("permissionCard"));
        QWidget *review = a.widget(QStringLiteral("reviewStrip"));
        card->show();
        review->show();
        settle();
        // As the review strip's refresh and the permission card do.
        a.relayoutComposer();
        settle();
        // The page has not grown to make room for the strips, so the prompt has to give the room
        // up.
        QCOMPARE(hosted.page->height(), pageHeight);
        // Each strip costs its height plus its gap, 6 for the card and 8 for the review. From 300,
        // a card of 80 and a review of 40 would leave 300 - 86 - 48 = 166. Below 96 the floor
        // takes over.
        const int expected = std::max(96, before - (card->height() + 6) - (review->height() + 8));
        QCOMPARE(a.promptEdit()->height(), expected);
        if (pageHeight == 300)
            QCOMPARE(expected, 96);
        else
            QVERIFY(expected > 96);
        card->hide();
        review->hide();
        a.relayoutComposer();
        settle();
        // The limit is worked out afresh from what is visible, so hiding the strips gives back the
        // full height.
        QCOMPARE(a.promptEdit()->height(), before);
    }

    // A page too short for the composer does not let the prompt grow over its toolbar.
    void shortPageKeepsTheToolbar()
    {
        HostedPage hosted;
        ChatPageTestAccess a(*hosted.page);
        hosted.resize(700, 240);
        QVERIFY(hosted.show());
        a.promptEdit()->setPlainText(numberedLines(40));
        settle();
        // The room left on a page of 240 would call for less, so the prompt stays at its floor of
        // 96 however much text it holds.
        QCOMPARE(a.promptEdit()->height(), 96);
        const int again = a.promptEdit()->height();
        settle();
        // A second pass has to give the same height. If the result fed back into the next
        // calculation, the prompt would creep with each call.
        a.syncComposerHeight();
        settle();
        QCOMPARE(a.promptEdit()->height(), again);
    }

    void shellFlagPolishesOnce()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        QWidget *shell = a.widget(QStringLiteral("composerShell"));
        auto *style = new PolishCounter;
        // QWidget::setStyle does not take ownership, so the page is made the parent and deletes
        // the style.
        style->setParent(&page);
        shell->setStyle(style);
        // Setting the style already polishes the shell, so the count starts over here.
        style->polishes = 0;
        a.setComposerShellFlag("hovered", true);
        a.setComposerShellFlag("hovered", true);
        QCOMPARE(shell->property("hovered").toString(), QStringLiteral("true"));
        // Two calls with the same value polish once: the second finds the flag already set and
        // stops.
        QCOMPARE(style->polishes, 1);
        a.setComposerShellFlag("hovered", false);
        QCOMPARE(style->polishes, 2);
        // A flag never set reads false: clearing it writes nothing.
        a.setComposerShellFlag("dragging", false);
        QCOMPARE(style->polishes, 2);
        // A null name is accepted and ignored, with no polish.
        a.setComposerShellFlag(nullptr, true);
        QCOMPARE(style->polishes, 2);
    }

    void emptyTranscriptMarksTheShell()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        QWidget *shell = a.widget(QStringLiteral("composerShell"));
        // Read straight after construction: a new conversation has an empty transcript, and the
        // shell is marked without being shown.
        QCOMPARE(shell->property("emptyChat").toString(), QStringLiteral("true"));
        a.appendLine(QStringLiteral("• First line"));
        // The mark follows the transcript when this runs, so it is called after the line is added.
        a.syncEmptyComposerChrome();
        QCOMPARE(shell->property("emptyChat").toString(), QStringLiteral("false"));
    }
};

VORLIX_UI_TEST_MAIN(TestComposerLayout)
#include "tst_composerlayout.moc"
