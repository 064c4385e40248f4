// The settings page over the real catalog, offscreen. Opening: constructing SettingsPage
// until its first show, against building as many plain QFrame cards (two labels and one
// editor each) in one QVBoxLayout. Typing: one keystroke in a list preference of one panel
// while all nine panels are built (the write and the other panels' rebuilds, until the event
// loop is idle), against rebuilding the same number of plain cards. Panels off screen take a
// change only when next shown, so a third row times that catch-up: switching, after a
// keystroke, to the section with the most cards, against rebuilding as many plain cards.
#include "BenchSupport.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "settings/UserPreferences.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/SettingsPrefsPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kOpenRuns = 7;
constexpr int kKeystrokes = 40;
constexpr int kSwitches = 15;
// Opening is judged against the peer, a keystroke against a fixed time whatever the peer needs.
constexpr double kOpenGoalRatio = 3.0;
constexpr double kKeystrokeGoalMs = 16.0;

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Waits until the window system has exposed the window, so the first show is part of a timing that
// calls this. If that does not happen in time, a warning is printed and the benchmark goes on.
void showAndWait(QWidget *widget)
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        std::fprintf(stderr, "bench_settings_page: a window was not exposed\n");
}

// Brings the event loop to rest after a change. Deferred deletes are sent by hand because
// processEvents() alone leaves them waiting when no loop is running. They go first, so that events
// caused by the removals are handled in the same call.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Adds plain cards with two labels and a check box each. They carry the object name of the real
// cards, so a style sheet rule for that name applies to both. The parent owns the cards; the
// layout only places them.
void fillPeer(QVBoxLayout *layout, QWidget *parent, int cards)
{
    for (int i = 0; i < cards; ++i) {
        auto *card = new QFrame(parent);
        card->setObjectName(QStringLiteral("settingsCard"));
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->addWidget(new QLabel(QStringLiteral("Preference %1").arg(i), card));
        cardLayout->addWidget(new QLabel(QStringLiteral("What preference %1 does.").arg(i), card));
        cardLayout->addWidget(new QCheckBox(card));
        layout->addWidget(card);
    }
}

void clearPeer(QVBoxLayout *layout)
{
    // takeAt() hands the item over to the caller, so it is deleted here. Deleting an item does not
    // delete its widget, which needs its own deleteLater().
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The card lives on until settle() delivers the delete; hiding it takes it off the
            // screen at once.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Result of one opening. The card count sets how many plain cards the peer has to build.
struct Opened
{
    double ms = 0;
    int cards = 0;
    int widgets = 0;
};

// Times construction, resizing and the first show of a new page, then counts its cards and
// widgets.
Opened openPage()
{
    QElapsedTimer timer;
    timer.start();
    auto page = std::make_unique<SettingsPage>(SettingsServices::from(VorlixApp::instance()->windowServices()));
    page->resize(1100, 760);
    showAndWait(page.get());
    Opened opened;
    // Taken before the searches below, so that counting is not part of the time.
    opened.ms = msSince(timer);
    opened.cards = int(page->findChildren<QFrame *>(QStringLiteral("settingsCard")).size());
    opened.widgets = int(page->findChildren<QWidget *>().size());
    // The page is destroyed and its leftovers cleared before returning, so the next sample starts
    // without them.
    page.reset();
    settle();
    return opened;
}

// The same steps and the same window size as openPage(), with plain cards in place of the page.
double openPeer(int cards)
{
    QElapsedTimer timer;
    timer.start();
    auto host = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(host.get());
    fillPeer(layout, host.get(), cards);
    host->resize(1100, 760);
    showAndWait(host.get());
    const double ms = msSince(timer);
    host.reset();
    settle();
    return ms;
}

// The first list preference among the page's panels.
QPlainTextEdit *firstListEditor(SettingsPage &page, QString *tab)
{
    // A panel counts as having a list preference when it contains a QPlainTextEdit. tab is written
    // only when one is found; otherwise the result is null and main() stops.
    for (SettingsPrefsPanel *panel : page.findChildren<SettingsPrefsPanel *>()) {
        if (auto *edit = panel->findChild<QPlainTextEdit *>()) {
            *tab = panel->tab();
            return edit;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QTemporaryDir settingsDir;
    UiTestKit::prepareEnvironment(settingsDir.path());
    std::unique_ptr<VorlixApp> app = UiTestKit::createApp(argc, argv);

    // One of each first warms fonts and style sheets.
    const Opened warm = openPage();
    openPeer(warm.cards);
    std::vector<double> ours;
    std::vector<double> peer;
    // The two sides take turns, so a change in the machine's load during the run touches both.
    for (int run = 0; run < kOpenRuns; ++run) {
        ours.push_back(openPage().ms);
        peer.push_back(openPeer(warm.cards));
    }
    const double openOurs = BenchSupport::median(ours);
    const double openPeerMs = BenchSupport::median(peer);

    // From here on a single page stays open, with the panels it has built, for the keystroke and
    // switching rows.
    SettingsPage page(SettingsServices::from(app->windowServices()));
    page.resize(1100, 760);
    showAndWait(&page);
    QString tab;
    QPlainTextEdit *edit = firstListEditor(page, &tab);
    if (!edit) {
        std::fprintf(stderr, "bench_settings_page: no list preference in the catalog\n");
        return 1;
    }
    // Shown, focused and settled before the timing, so that the first keystroke does not pay for
    // the change of section.
    page.showSection(tab);
    edit->setFocus();
    settle();
    int rebuilt = 0;
    SettingsPrefsPanel *largest = nullptr;
    for (SettingsPrefsPanel *panel : page.findChildren<SettingsPrefsPanel *>()) {
        // The panel being typed in is left out, since only the others have to catch up. If those
        // show 12, 30 and 8 cards, rebuilt is 50 and largest is the one with 30.
        if (panel->isAncestorOf(edit))
            continue;
        rebuilt += panel->visibleMatchCount();
        if (!largest || panel->visibleMatchCount() > largest->visibleMatchCount())
            largest = panel;
    }
    std::vector<double> keys;
    for (int i = 0; i < kKeystrokes; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Letters, with a line feed now and then: each changes the stored list.
        if (i % 8 == 7)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::keyClick(edit, char('a' + i % 26));
        // Inside the sample, so work that the keystroke only queued is counted too.
        settle();
        keys.push_back(msSince(timer));
    }
    const double keyOurs = BenchSupport::median(keys);

    std::vector<double> switches;
    // Each pass goes back to the edited section and types one letter before the timer starts.
    // Without a new change the largest panel would have nothing to catch up on, and later samples
    // would time a bare switch.
    for (int i = 0; i < kSwitches; ++i) {
        page.showSection(tab);
        edit->setFocus();
        QTest::keyClick(edit, char('a' + i % 26));
        settle();
        QElapsedTimer timer;
        timer.start();
        // Only this switch and the work it sets off are timed.
        page.showSection(largest->tab());
        settle();
        switches.push_back(msSince(timer));
    }
    const double switchOurs = BenchSupport::median(switches);
    const int largestCards = largest->visibleMatchCount();

    QWidget peerHost;
    auto *peerLayout = new QVBoxLayout(&peerHost);
    // Filled and shown beforehand, so that even the first sample replaces cards already on screen,
    // as a rebuild does.
    fillPeer(peerLayout, &peerHost, rebuilt);
    peerHost.resize(1100, 760);
    showAndWait(&peerHost);
    std::vector<double> peerKeys;
    for (int i = 0; i < kKeystrokes; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Clearing only schedules the deletes; settle() carries them out, so each sample pays for
        // removing the old cards as well as for building the new ones.
        clearPeer(peerLayout);
        fillPeer(peerLayout, &peerHost, rebuilt);
        settle();
        peerKeys.push_back(msSince(timer));
    }
    const double keyPeer = BenchSupport::median(peerKeys);
    // The first sample still clears the larger set left by the loop above, the others clear
    // largestCards. One sample in fifteen hardly moves the median.
    std::vector<double> peerSwitches;
    for (int i = 0; i < kSwitches; ++i) {
        QElapsedTimer timer;
        timer.start();
        clearPeer(peerLayout);
        fillPeer(peerLayout, &peerHost, largestCards);
        settle();
        peerSwitches.push_back(msSince(timer));
    }
    const double switchPeer = BenchSupport::median(peerSwitches);

    std::printf("settings page: %d cards, %d widgets; a keystroke in \"%s\" leaves %d cards of the "
                "other panels to rebuild when shown; \"%s\" has %d\n",
                warm.cards, warm.widgets, qPrintable(tab), rebuilt, qPrintable(largest->tab()),
                largestCards);
    std::printf("%-36s %12s %12s %8s  %-28s %s\n", "case", "ours ms", "peer ms", "ratio", "goal", "");
    // Met when our median is at most three times the peer's: a peer of 40 ms allows 120 ms.
    BenchSupport::printGoalRow(QStringLiteral("open until first show"), BenchSupport::ms(openOurs),
                               BenchSupport::ms(openPeerMs),
                               QString::number(openOurs / openPeerMs, 'f', 2) + QLatin1Char('x'),
                               QStringLiteral("<= 3x peer"), openOurs <= kOpenGoalRatio * openPeerMs, 36);
    BenchSupport::printGoalRow(QStringLiteral("keystroke in a list preference"), BenchSupport::ms(keyOurs),
                               BenchSupport::ms(keyPeer),
                               QString::number(keyOurs / keyPeer, 'f', 2) + QLatin1Char('x'),
                               QStringLiteral("< 16 ms per keystroke"), keyOurs < kKeystrokeGoalMs, 36);
    // Printed directly and not through printGoalRow(), as this row has no verdict.
    std::printf("%-36s %12s %12s %8s  %-28s\n", "section shown after a change",
                qPrintable(BenchSupport::ms(switchOurs)), qPrintable(BenchSupport::ms(switchPeer)),
                qPrintable(QString::number(switchOurs / switchPeer, 'f', 2) + QLatin1Char('x')), "(no goal)");
    return 0;
}
