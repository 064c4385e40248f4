// The about page: its widget tree, the facts and the chip, copying and its feedback, the
// update button over the update service's states, the links, the column width and the
// stacked rows, the logo's colour and the tile about keys.

#include "AboutPageTestAccess.h"
#include "UiTestKit.h"

#include "fakes/FakeUpdateService.h"
#include "settings/AppSettings.h"
#include "support/FakeCloudServer.h"
#include "ui/settings/AboutPage.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QBoxLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSysInfo>
#include <QTest>

#include <memory>

using Access = AboutPageTestAccess;

namespace {

// The version the test application has to report. The facts, the chip and the clipboard texts are
// compared with it, so it changes together with the application's version.
const QString kVersion = QStringLiteral("3.1.2");

QScrollArea *scrollArea(const AboutPage &page)
{
    // Searches the whole tree below the page by object name and gives null when nothing matches.
    // Callers use the result unchecked, so renaming the scroll area breaks them.
    return page.findChild<QScrollArea *>(QStringLiteral("aboutScroll"));
}

// Shows the page at this size and lets its layouts settle.
void showAt(AboutPage &page, const QSize &size)
{
    // The size is set before the page is shown, so that it first appears, and is first laid out,
    // at the width under test.
    page.resize(size);
    page.show();
    // A failed check here returns from this helper alone. The calling test is marked as failed but
    // goes on with its next line.
    QVERIFY(UiTestKit::waitExposed(&page));
    // Laying out one widget can post layout requests for others, so a single pass over the event
    // queue may not reach the final geometry. Tests that need a late change wait for it with QTRY
    // as well.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Mixed covers whatever is neither of the other two, such as a row that wrapped or one whose tops
// differ by a pixel.
enum class Arrangement { SideBySide, Stacked, Mixed };

// How a row of widgets lies: one beside the other, one above the other, or neither.
Arrangement arrangement(const QList<QWidget *> &widgets, QWidget *reference)
{
    // Both answers start as true and each neighbouring pair can refute them. A list with fewer
    // than two widgets has no pair and so comes out as SideBySide.
    bool side = true;
    bool stacked = true;
    for (int i = 1; i < widgets.size(); ++i) {
        // Positions are mapped into one reference widget because the widgets may have different
        // parents. The reference has to be an ancestor of them, as mapTo requires.
        const QRect before(widgets[i - 1]->mapTo(reference, QPoint()), widgets[i - 1]->size());
        const QRect after(widgets[i]->mapTo(reference, QPoint()), widgets[i]->size());
        // QRect::right() is left plus width minus 1, so touching widgets pass: one at 0 with width
        // 100 ends at 99, and the next may start at 100. Widgets that overlap fail, and so does a
        // row laid right to left.
        side = side && before.top() == after.top() && after.left() > before.right();
        stacked = stacked && after.top() > before.bottom() && before.left() == after.left();
    }
    return side ? Arrangement::SideBySide : stacked ? Arrangement::Stacked : Arrangement::Mixed;
}

} // namespace

// QtTest runs the private slots as tests, each once per row of its _data slot where it has one. A
// test that needs a fake service replaces it before it builds the page, because
// appSettingsServices() reads the application's services at the moment it is called. Many tests
// never show the page and therefore ask isHidden() instead of isVisible().
class TestAboutPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // From here QDesktopServices::openUrl() hands links of these schemes to the recorder's
        // "open" method, found by name, and starts no browser. Both schemes are covered because
        // the website address comes from the settings.
        for (const char *scheme : {"https", "http"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_browser, "open");
    }

    void cleanupTestCase()
    {
        // The handlers hold for the whole process and point at a member of this object, so they
        // are removed while it still exists.
        for (const char *scheme : {"https", "http"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void init()
    {
        // init() runs before each test function and before each data row, so an address or a text
        // found later was put there by the row that is running.
        m_browser.urls.clear();
        QGuiApplication::clipboard()->clear();
    }

    // The theme sheets select these names with these classes.
    void widgetTree_data()
    {
        // The object name finds the widgets, the class name is what each of them has to be, and
        // the count is how many the page holds in total.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<int>("count");
        QTest::newRow("scroll") << "aboutScroll" << "QScrollArea" << 1;
        QTest::newRow("inner") << "aboutInner" << "QWidget" << 1;
        QTest::newRow("column") << "aboutColumn" << "QWidget" << 1;
        QTest::newRow("hero") << "aboutHero" << "QWidget" << 1;
        QTest::newRow("mark frame") << "aboutMarkFrame" << "QFrame" << 1;
        QTest::newRow("logo") << "aboutLogo" << "QLabel" << 1;
        QTest::newRow("kicker") << "aboutKicker" << "QLabel" << 1;
        QTest::newRow("title") << "aboutTitle" << "QLabel" << 1;
        QTest::newRow("tagline") << "aboutTagline" << "QLabel" << 1;
        QTest::newRow("chip") << "aboutChip" << "QPushButton" << 1;
        QTest::newRow("muted chip") << "aboutMutedChip" << "QLabel" << 1;
        QTest::newRow("rule") << "aboutRule" << "QFrame" << 1;
        QTest::newRow("tiles") << "aboutTile" << "QFrame" << 3;
        QTest::newRow("tile kickers") << "aboutTileKicker" << "QLabel" << 3;
        QTest::newRow("tile titles") << "aboutTileTitle" << "QLabel" << 3;
        QTest::newRow("tile bodies") << "aboutTileBody" << "QLabel" << 3;
        QTest::newRow("cards") << "aboutCard" << "QFrame" << 2;
        QTest::newRow("card titles") << "aboutCardTitle" << "QLabel" << 2;
        QTest::newRow("fact names") << "aboutFactLabel" << "QLabel" << 5;
        QTest::newRow("fact values") << "aboutFactValue" << "QLabel" << 5;
        // Update, copy and link answers, each under its button.
        QTest::newRow("status labels") << "aboutCopyStatus" << "QLabel" << 3;
        QTest::newRow("footer") << "aboutFooter" << "QLabel" << 1;
        // The chip is a push button too but goes by its own name, so it is not among these two
        // primary and two ghost buttons.
        QTest::newRow("primary buttons") << "primaryButton" << "QPushButton" << 2;
        QTest::newRow("ghost buttons") << "ghostButton" << "QPushButton" << 2;
    }

    void widgetTree()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(int, count);
        AboutPage page(appSettingsServices());
        QCOMPARE(page.objectName(), QStringLiteral("aboutPage"));
        // A QWidget subclass does not paint the background a style sheet gives it unless this
        // attribute is set.
        QVERIFY(page.testAttribute(Qt::WA_StyledBackground));
        // Searching as QWidget also finds a widget of the wrong class under this name. It then
        // fails the class check below instead of being left out of the count.
        const QList<QWidget *> found = page.findChildren<QWidget *>(name);
        QCOMPARE(found.size(), count);
        // className() names the exact class, so a subclass of QLabel with its own Q_OBJECT would
        // fail where a cast would accept it.
        for (QWidget *widget : found)
            QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    }

    void factsAndChip()
    {
        AboutPage page(appSettingsServices());
        // The order of the facts is fixed: 0 version, 1 Qt, 2 system, 3 architecture, 4 language.
        // Other tests read the language at index 4, so a new fact in between shifts them as well.
        QCOMPARE(Access::factValue(page, 0)->text(), kVersion);
        QCOMPARE(Access::chip(page)->text(), QStringLiteral("v") + kVersion);
        // qVersion() is the version of the Qt library loaded at run time, which can differ from
        // the one the program was built with.
        QCOMPARE(Access::factValue(page, 1)->text(), QString::fromLatin1(qVersion()));
        QCOMPARE(Access::factValue(page, 2)->text(), QSysInfo::prettyProductName());
        QCOMPARE(Access::factValue(page, 3)->text(), QSysInfo::currentCpuArchitecture());
        QCOMPARE(Access::factValue(page, 4)->text(), QStringLiteral("English"));
        for (int i = 0; i < 5; ++i)
            QVERIFY(Access::factValue(page, i)->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("aboutTitle"))->text(), QStringLiteral("Vorlix"));
    }

    void languageFactFollowsTheLanguage()
    {
        AboutPage page(appSettingsServices());
        // The language belongs to the application's settings and not to the page. retranslateUi()
        // is then called by hand, so the test does not depend on how a language change reaches the
        // page.
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        page.retranslateUi();
        // The Persian results are stored first and compared after the language is back to English.
        // A failing QCOMPARE leaves the function at once, and the tests that follow would
        // otherwise run in Persian.
        const QString persianName = Access::factValue(page, 4)->text();
        const QString persianKicker = page.findChild<QLabel *>(QStringLiteral("aboutKicker"))->text();
        const QString diagnostics = page.diagnosticsText();
        UiTestKit::settings()->setLanguage(QStringLiteral("en"));
        page.retranslateUi();
        QCOMPARE(persianName, QStringLiteral("فارسی"));
        // Compared as different from the English word and not with a fixed translation, so the
        // translation can be reworded without touching this test.
        QVERIFY(persianKicker != QStringLiteral("About"));
        QVERIFY(diagnostics.endsWith(QStringLiteral("Language: فارسی\n")));
        QCOMPARE(Access::factValue(page, 4)->text(), QStringLiteral("English"));
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("aboutKicker"))->text(), QStringLiteral("About"));
    }

    // Steps: "version" and "diagnostics" click the chip or the button, "retranslate" runs
    // the page's retranslation, "fire" ends the feedback timer.
    void copyFeedback_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("statusShown");
        QTest::addColumn<bool>("timerRuns");
        // What the chip shows when it carries no feedback, here "v3.1.2".
        const QString chip = QStringLiteral("v") + kVersion;
        QTest::newRow("version") << QStringList{"version"} << "Copied" << false << true;
        QTest::newRow("version twice") << QStringList{"version", "version"} << "Copied" << false << true;
        QTest::newRow("diagnostics") << QStringList{"diagnostics"} << chip << true << true;
        // The two kinds of feedback replace each other. After the version is copied the chip reads
        // "Copied"; copying the diagnostics turns it back to "v3.1.2" and shows the status label
        // instead.
        QTest::newRow("diagnostics over Copied") << QStringList{"version", "diagnostics"} << chip << true << true;
        QTest::newRow("version over diagnostics") << QStringList{"diagnostics", "version"} << "Copied" << false
                                                  << true;
        // Retranslation sets the page's texts anew, and must neither overwrite feedback that is
        // still showing nor stop the timer that ends it.
        QTest::newRow("retranslate keeps Copied") << QStringList{"version", "retranslate"} << "Copied" << false
                                                  << true;
        QTest::newRow("retranslate after diagnostics") << QStringList{"diagnostics", "retranslate"} << chip
                                                       << true << true;
        QTest::newRow("timer ends version") << QStringList{"version", "fire"} << chip << false << false;
        QTest::newRow("timer ends diagnostics") << QStringList{"diagnostics", "fire"} << chip << false << false;
        // Once the timer has ended the feedback, a retranslation must not bring it back.
        QTest::newRow("retranslate after the timer") << QStringList{"version", "fire", "retranslate"} << chip
                                                     << false << false;
    }

    void copyFeedback()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, chip);
        QFETCH(bool, statusShown);
        QFETCH(bool, timerRuns);
        AboutPage page(appSettingsServices());
        // The steps run in order on one page, so later ones meet the feedback that earlier ones
        // left. The last branch takes any word not matched before it, so a new kind of step needs
        // its own branch above.
        for (const QString &step : steps) {
            if (step == QLatin1String("version"))
                QTest::mouseClick(Access::chip(page), Qt::LeftButton);
            else if (step == QLatin1String("diagnostics"))
                QTest::mouseClick(Access::copyDiagnosticsButton(page), Qt::LeftButton);
            else if (step == QLatin1String("retranslate"))
                page.retranslateUi();
            else
                Access::fireFeedbackTimer(page);
        }
        QCOMPARE(Access::chip(page)->text(), chip);
        // The page is never shown here, so isVisible() would be false in each row. isHidden()
        // tells whether the label itself was hidden.
        QCOMPARE(!Access::copyStatus(page)->isHidden(), statusShown);
        if (statusShown)
            QCOMPARE(Access::copyStatus(page)->text(), QStringLiteral("Copied to clipboard"));
        QCOMPARE(Access::feedbackTimer(page)->isActive(), timerRuns);
        // A stopped timer keeps its interval, so this holds for the rows with "fire" too.
        QCOMPARE(Access::feedbackTimer(page)->interval(), 1800);
        // A repeating timer would reset the feedback again every 1800 ms for as long as the page
        // lives.
        QVERIFY(Access::feedbackTimer(page)->isSingleShot());
    }

    // A second copy starts the 1800 ms again.
    void copyRestartsTheTimer_data()
    {
        QTest::addColumn<bool>("secondIsDiagnostics");
        QTest::newRow("version, version") << false;
        QTest::newRow("version, diagnostics") << true;
    }

    void copyRestartsTheTimer()
    {
        QFETCH(bool, secondIsDiagnostics);
        AboutPage page(appSettingsServices());
        page.copyVersion();
        // Lets the timer run down far enough for a restart to be measured: from 1800 to about 1550
        // ms remaining.
        QTest::qWait(250);
        const int before = Access::feedbackTimer(page)->remainingTime();
        if (secondIsDiagnostics)
            page.copyDiagnostics();
        else
            page.copyVersion();
        const int after = Access::feedbackTimer(page)->remainingTime();
        // With a restart the remaining time goes from about 1550 back to about 1800, a gain near
        // 250. Without one it can only shrink. The margin of 100 leaves room for an inexact timer.
        QVERIFY2(after > before + 100, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    }

    void clipboardTexts_data()
    {
        QTest::addColumn<bool>("diagnostics");
        QTest::addColumn<QString>("text");
        // The copied version is the bare "3.1.2", without the "v" that the chip shows in front of
        // it.
        QTest::newRow("version") << false << kVersion;
        QTest::newRow("diagnostics")
            << true
            << QStringLiteral("Vorlix %1\nQt %2\nOS: %3\nArch: %4\nLanguage: English\n")
                   .arg(kVersion, QString::fromLatin1(qVersion()), QSysInfo::prettyProductName(),
                        QSysInfo::currentCpuArchitecture());
    }

    void clipboardTexts()
    {
        QFETCH(bool, diagnostics);
        QFETCH(QString, text);
        AboutPage page(appSettingsServices());
        QTest::mouseClick(diagnostics ? Access::copyDiagnosticsButton(page) : Access::chip(page), Qt::LeftButton);
        const QString copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied, text);
        if (diagnostics) {
            // Each of the five lines ends in a line break, the last included, so there are five
            // breaks for five lines.
            QCOMPARE(copied.count(u'\n'), 5);
            QVERIFY(copied.endsWith(u'\n'));
            // What the button copied and what diagnosticsText() returns have to be the same text.
            QCOMPARE(page.diagnosticsText(), text);
        }
    }

    void updateButton_data()
    {
        // The last column is the complete list of calls that the fake service has recorded after
        // one press. The state travels as an int and is cast back in the test.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("installerThere");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("idle") << int(UpdateService::Idle) << true << "Check for Updates..." << true
                              << QStringList{"check:user"};
        // The button is disabled while a check or a download runs, so the press is ignored and the
        // list stays empty.
        QTest::newRow("checking") << int(UpdateService::Checking) << true << "Checking for Updates..." << false
                                  << QStringList{};
        // The number in the label is the version the test gives the fake before it builds the
        // page.
        QTest::newRow("available") << int(UpdateService::Available) << true << "Download Update (3.2.0)" << true
                                   << QStringList{"download"};
        QTest::newRow("downloading") << int(UpdateService::Downloading) << true << "Downloading Update..."
                                     << false << QStringList{};
        QTest::newRow("ready") << int(UpdateService::Ready) << true << "Restart to Update" << true
                               << QStringList{"restart"};
        // The state is still Ready but a restart is not possible. The label stays as it was, while
        // the press starts a new check instead of a restart.
        QTest::newRow("ready, installer gone") << int(UpdateService::Ready) << false << "Restart to Update"
                                               << true << QStringList{"check:user"};
        QTest::newRow("up to date") << int(UpdateService::UpToDate) << true << "Check for Updates..." << true
                                    << QStringList{"check:user"};
        QTest::newRow("error") << int(UpdateService::Error) << true << "Check for Updates..." << true
                               << QStringList{"check:user"};
    }

    void updateButton()
    {
        QFETCH(int, state);
        QFETCH(bool, installerThere);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QStringList, calls);
        // The kit comes first: the fake has to be in place when the page asks for its services. As
        // the page is declared later it is also destroyed earlier, before the kit.
        UiTestKit kit;
        // The kit takes over the fake, and the pointer it returns is cast back to reach the fake's
        // setters and its list of calls.
        auto *updates = static_cast<FakeUpdateService *>(
            kit.replace<UpdateService>(std::make_unique<FakeUpdateService>()));
        updates->setAvailableVersion(QStringLiteral("3.2.0"));
        updates->setRestartPossible(installerThere);
        AboutPage page(appSettingsServices());
        showAt(page, QSize(1100, 800));
        // The page follows the state the service announces after it was built.
        updates->setState(UpdateService::State(state));
        QPushButton *button = Access::updateButton(page);
        QCOMPARE(button->text(), text);
        QCOMPARE(button->isEnabled(), enabled);
        QTest::mouseClick(button, Qt::LeftButton);
        // Comparing the whole list also shows that building the page, showing it and changing the
        // state made no calls of their own.
        QCOMPARE(updates->calls, calls);
        // The press by itself leaves the label as it was.
        QCOMPARE(button->text(), text);
    }

    void checkResult_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("shown");
        QTest::newRow("available") << QStringList{"Update 3.2.0 is available."} << true;
        // The message holds markup on purpose: as plain text the tags have to appear as written
        // and not turn the words bold.
        QTest::newRow("failure") << QStringList{"Update check failed: <b>Host not found</b>"} << true;
        // An empty message takes away the answer of an earlier check, so no stale text stays under
        // the button.
        QTest::newRow("empty after a message") << QStringList{"Vorlix is up to date (3.1.2).", ""} << false;
        QTest::newRow("message after empty") << QStringList{"", "Could not parse release feed."} << true;
    }

    void checkResult()
    {
        QFETCH(QStringList, messages);
        QFETCH(bool, shown);
        UiTestKit kit;
        auto *updates = static_cast<FakeUpdateService *>(
            kit.replace<UpdateService>(std::make_unique<FakeUpdateService>()));
        AboutPage page(appSettingsServices());
        QLabel *status = Access::updateStatus(page);
        QVERIFY(status->isHidden());
        // The flag passed with the signal is worked out from the text: true for the message that
        // contains "available", false for the others.
        for (const QString &message : messages)
            emit updates->checkFinished(message.contains(QLatin1String("available")), message);
        QCOMPARE(!status->isHidden(), shown);
        // Holds for the hidden label too, whose text must be empty again. No row puts the service
        // into the Error state, so the failure text is expected without the warning mark.
        QCOMPARE(status->text(), messages.last());
        QCOMPARE(status->textFormat(), Qt::PlainText);
    }

    // A failed check is drawn as a failure: the error colour and mark, not the colour of a
    // message that went well.
    void updateFailureLooksLikeOne()
    {
        UiTestKit kit;
        auto *updates = static_cast<FakeUpdateService *>(
            kit.replace<UpdateService>(std::make_unique<FakeUpdateService>()));
        // The colours checked below come from the theme, so it is applied before the page is
        // built.
        UiTestKit::app()->themeManager()->applyCurrentTheme();
        AboutPage page(appSettingsServices());
        showAt(page, QSize(900, 900));
        QLabel *status = Access::updateStatus(page);
        // The state is set before the signal is sent. The signal passes false for a failed check
        // and for an up-to-date one alike, so the state is what tells them apart.
        updates->setState(UpdateService::Error);
        emit updates->checkFinished(false, QStringLiteral("Update check failed: Host not found"));
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), QStringLiteral("\u26A0 Update check failed: Host not found"));
        QVERIFY(status->property("failed").toBool());
        const QColor danger = BrandPalette::current().danger;
        // WindowText is the palette role in which a QLabel draws its text.
        QCOMPARE(status->palette().color(QPalette::WindowText), danger);
        // As tall as its text: no empty band under the line.
        const int wanted = status->hasHeightForWidth() ? status->heightForWidth(status->width())
                                                       : status->sizeHint().height();
        // The layout may settle after the message arrives, so the check is repeated until it holds
        // or times out. Two pixels are allowed for rounding.
        QTRY_VERIFY(status->height() <= wanted + 2);

        // The same label now gets a good result. Changing a dynamic property does not restyle a
        // widget by itself, so the colour is checked as well as the property.
        updates->setState(UpdateService::UpToDate);
        emit updates->checkFinished(false, QStringLiteral("Vorlix is up to date (3.1.2)."));
        QVERIFY(!status->property("failed").toBool());
        QVERIFY(status->palette().color(QPalette::WindowText) != danger);
    }

    void links_data()
    {
        QTest::addColumn<bool>("website");
        QTest::addColumn<QString>("url");
        // Read from the settings, so the row follows whatever address they hold.
        QTest::newRow("website") << true << UiTestKit::settings()->websiteBaseUrl();
        QTest::newRow("Qt licensing") << false << "https://www.qt.io/licensing/";
    }

    void links()
    {
        QFETCH(bool, website);
        QFETCH(QString, url);
        AboutPage page(appSettingsServices());
        QTest::mouseClick(website ? Access::websiteButton(page) : Access::qtLicensingButton(page), Qt::LeftButton);
        // The whole list is compared, so one press has to open this link and no second one.
        QCOMPARE(m_browser.urls, QList<QUrl>{QUrl(url)});
    }

    // With no browser to open a link, the answer shows right under the button pressed, where
    // the page is scrolled to, and the Build card keeps its height.
    void linkWithoutBrowser_data()
    {
        QTest::addColumn<bool>("website");
        QTest::newRow("website") << true;
        QTest::newRow("Qt licensing") << false;
    }

    void linkWithoutBrowser()
    {
        QFETCH(bool, website);
        // Without these handlers openUrl() turns to the platform. The test counts on no link being
        // opened there, so that the page has to give its own answer.
        for (const char *scheme : {"https", "http"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        // Puts the recorder back however the test ends, also when a failed check returns early.
        // Other link tests would otherwise reach the platform.
        const auto restore = qScopeGuard([this] {
            for (const char *scheme : {"https", "http"})
                QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_browser, "open");
        });
        AboutPage page(appSettingsServices());
        // The page as a tab of a window of 1180 x 760 holds it.
        showAt(page, QSize(860, 620));
        // value(0) gives null when there is no card, which the next line catches. The first card
        // found is the one whose height must not change.
        QWidget *facts = page.findChildren<QWidget *>(QStringLiteral("aboutCard")).value(0);
        QVERIFY(facts);
        const int factsHeight = facts->height();
        QPushButton *button = website ? Access::websiteButton(page) : Access::qtLicensingButton(page);
        QScrollArea *scroll = scrollArea(page);
        // Brings the button into view as a user would before pressing it. Whether the answer below
        // it is in view as well is what the test goes on to check.
        scroll->ensureWidgetVisible(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QLabel *status = Access::linkStatus(page);
        QTRY_VERIFY(status->isVisible());
        QVERIFY(status->text().contains(QStringLiteral("Could not open a browser. The link was copied: ")));
        const auto *layout = qobject_cast<QBoxLayout *>(status->parentWidget()->layout());
        // One place after the button in the same box layout, so nothing else lies between the
        // button and its answer.
        QCOMPARE(layout->indexOf(status), layout->indexOf(button) + 1);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        // Mapped to the viewport, the rectangle already includes the scrolling. The whole label
        // has to lie inside the visible part, not just its first line.
        const QRect shown(status->mapTo(scroll->viewport(), QPoint()), status->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                         .arg(shown.x()).arg(shown.y())
                                                                         .arg(shown.width()).arg(shown.height())));
        QCOMPARE(facts->height(), factsHeight);
        // The link was copied too, but that is told in the link's own label. The label for copied
        // diagnostics stays hidden.
        QVERIFY(Access::copyStatus(page)->isHidden());
    }

    // Tall pages keep the vertical scroll bar away, so the viewport is the page's width.
    void columnWidth_data()
    {
        // The column takes the page's width less both margins, up to 680. The margin is 16 below a
        // page width of 600 and 40 from there on: 272 - 32 = 240, 640 - 80 = 560, and 900 - 80 =
        // 820 is cut to 680.
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("columnWidth");
        QTest::addColumn<int>("margin");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("272") << 272 << 240 << 16 << true;
        QTest::newRow("500") << 500 << 468 << 16 << true;
        // This row and the next show that stacking follows the column and not the page. At 599 the
        // column is 567 and the rows lie side by side; one pixel more brings the wide margins, the
        // column drops to 520 and the rows stack.
        QTest::newRow("599") << 599 << 567 << 16 << false;
        QTest::newRow("600") << 600 << 520 << 40 << true;
        QTest::newRow("640") << 640 << 560 << 40 << false;
        QTest::newRow("900") << 900 << 680 << 40 << false;
        QTest::newRow("1600") << 1600 << 680 << 40 << false;
    }

    void columnWidth()
    {
        QFETCH(int, pageWidth);
        QFETCH(int, columnWidth);
        QFETCH(int, margin);
        QFETCH(bool, stacked);
        AboutPage page(appSettingsServices());
        showAt(page, QSize(pageWidth, 4000));
        QWidget *viewport = scrollArea(page)->viewport();
        // Makes sure that no scroll bar takes part of the width, since the expected numbers hold
        // only without one.
        QCOMPARE(viewport->width(), pageWidth);
        QWidget *column = Access::column(page);
        QTRY_COMPARE(column->width(), columnWidth);
        const auto *inner = page.findChild<QWidget *>(QStringLiteral("aboutInner"));
        QCOMPARE(inner->layout()->contentsMargins().left(), margin);
        QCOMPARE(inner->layout()->contentsMargins().right(), margin);
        // Centred in the viewport.
        const int left = column->mapTo(viewport, QPoint()).x();
        // One pixel of difference is allowed for halving an odd remainder. At 900 the column
        // starts near (900 - 680) / 2 = 110.
        QVERIFY2(qAbs(left - (viewport->width() - columnWidth) / 2) <= 1, qPrintable(QString::number(left)));

        // One expectation serves the three rows below, so the mark with its text, the tiles and
        // the cards have to switch at the same column width.
        const Arrangement expected = stacked ? Arrangement::Stacked : Arrangement::SideBySide;
        auto *mark = page.findChild<QWidget *>(QStringLiteral("aboutMarkFrame"));
        // The title's parent is the block that holds the texts beside the mark.
        auto *text = page.findChild<QWidget *>(QStringLiteral("aboutTitle"))->parentWidget();
        QCOMPARE(arrangement({mark, text}, column), expected);
        QList<QWidget *> tiles;
        // arrangement() compares neighbours in the list, so the tiles have to be found in the
        // order in which they lie on the page.
        for (QFrame *tile : page.findChildren<QFrame *>(QStringLiteral("aboutTile")))
            tiles << tile;
        QCOMPARE(arrangement(tiles, column), expected);
        QList<QWidget *> cards;
        for (QFrame *card : page.findChildren<QFrame *>(QStringLiteral("aboutCard")))
            cards << card;
        QCOMPARE(arrangement(cards, column), expected);
    }

    // With the scroll bar that a page of ordinary height shows, the column still fits.
    void columnFitsTheViewport_data()
    {
        QTest::addColumn<int>("pageWidth");
        // 599 and 600 lie on both sides of the change of margins, and 272 is the narrowest width
        // tested. The width also names the row.
        for (int width : {272, 280, 300, 520, 599, 600, 700})
            QTest::addRow("%d", width) << width;
    }

    void columnFitsTheViewport()
    {
        QFETCH(int, pageWidth);
        AboutPage page(appSettingsServices());
        showAt(page, QSize(pageWidth, 600));
        QWidget *viewport = scrollArea(page)->viewport();
        QWidget *column = Access::column(page);
        // A function, so that QTRY_VERIFY2 measures again on each attempt while the layout
        // settles.
        const auto fits = [&] {
            const int left = column->mapTo(viewport, QPoint()).x();
            return left >= 0 && left + column->width() <= viewport->width();
        };
        QTRY_VERIFY2(fits(), qPrintable(QStringLiteral("column %1+%2 in %3")
                                            .arg(column->mapTo(viewport, QPoint()).x())
                                            .arg(column->width())
                                            .arg(viewport->width())));
        // Without a visible scroll bar the test would show nothing beyond columnWidth, so its
        // presence is checked as well.
        QVERIFY(scrollArea(page)->verticalScrollBar()->isVisible());
    }

    void logoFollowsTheTheme_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // Each row starts from the theme in which the row before it ended, and the last one leads
        // back to Light, so a full run leaves that theme set.
        QTest::newRow("light to dark") << int(AppSettings::Light) << int(AppSettings::Dark);
        QTest::newRow("dark to classic light") << int(AppSettings::Dark) << int(AppSettings::ClassicLight);
        QTest::newRow("classic light to classic dark") << int(AppSettings::ClassicLight)
                                                       << int(AppSettings::ClassicDark);
        QTest::newRow("classic dark to light") << int(AppSettings::ClassicDark) << int(AppSettings::Light);
    }

    void logoFollowsTheTheme()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        // Set before the page is built, so the logo is first drawn in the old theme's accent.
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(from));
        AboutPage page(appSettingsServices());
        const QColor before = BrandPalette::current().accent;
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(to));
        const QColor after = BrandPalette::current().accent;
        // If both themes had the same accent, a logo that was never redrawn would pass the colour
        // check.
        QVERIFY(before != after);
        // Nothing is called on the page after the theme change, so it has to redraw the logo on
        // its own. The point checked is a fraction of the image's size, which holds at any scale
        // factor: in an image of 100 x 100 it is (50, 55).
        const QImage image = Access::logo(page)->pixmap().toImage();
        QVERIFY(!image.isNull());
        // The pupil's centre.
        QCOMPARE(image.pixelColor(image.width() / 2, int(image.height() * 0.55)).name(), after.name());
    }

    // In Persian the rows lie right to left: the mark to the right of the text.
    void persianMirrorsTheRows()
    {
        UiTestKit kit;
        UiTestKit::settings()->setLanguage(QStringLiteral("fa_IR"));
        // Declared outside the block below, so the result outlives the page and is checked after
        // the language is back to English.
        bool mirrored = false;
        {
            AboutPage page(appSettingsServices());
            // Wide enough for the mark and the text to lie side by side. Stacked, their left edges
            // would say nothing about the direction.
            showAt(page, QSize(1100, 800));
            QWidget *column = Access::column(page);
            auto *mark = page.findChild<QWidget *>(QStringLiteral("aboutMarkFrame"));
            auto *text = page.findChild<QWidget *>(QStringLiteral("aboutTitle"))->parentWidget();
            // Both left edges are measured in the column, so the different parents of the two
            // widgets do not matter.
            mirrored = mark->mapTo(column, QPoint()).x() > text->mapTo(column, QPoint()).x();
            kit.shot(&page, QStringLiteral("about-persian"));
        }
        UiTestKit::settings()->setLanguage(QStringLiteral("en"));
        QVERIFY(mirrored);
    }

    void tileAboutKeys()
    {
        AboutPage page(appSettingsServices());
        // Index 1 is the second of the three tiles. Its text is checked in parts, so the wording
        // around them can change.
        const QString body = Access::tileBody(page, 1)->text();
        QVERIFY2(!body.contains(QLatin1String("does not store a provider key")), qPrintable(body));
        QVERIFY2(body.contains(QLatin1String("stay on this device")), qPrintable(body));
        QVERIFY(body.startsWith(QLatin1String("Sign in to reach models through vorlix-server.")));
    }

private:
    // A member, so it outlives the single tests and stays valid for as long as the handlers point
    // at it.
    UrlRecorder m_browser;
};

// The class is declared in a .cpp file with Q_OBJECT, so the output of moc is included after it.
VORLIX_UI_TEST_MAIN(TestAboutPage)

#include "tst_about_page.moc"
