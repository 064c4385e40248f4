/*
 * Checks the application's style sheets both as text and as painted pixels. initTestCase() reads
 * the light and dark sheets once, and the text tests take them apart with regular expressions to
 * compare selectors, rules and colours. The classic themes are tested by recolouring those two
 * sheets with remapStylesheet(). The pixel tests show real widgets and compare single grabbed
 * pixels with fixed colours. The theme belongs to the whole application, so cleanup() puts Light
 * back after each test, and tests that need another one apply it before they build their widgets.
 */
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "PaletteRoles.h"
#include "UiTestKit.h"
#include "WorkbenchGallery.h"

#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/ThemeManager.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

using Theme = ThemeManager::ResolvedTheme;

// A sheet that cannot be opened comes back as an empty string, which initTestCase() turns into a
// failure.
QString readSheet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString withoutComments(const QString &sheet)
{
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return QString(sheet).remove(comment);
}

// The selector text of every rule, in the sheet's order.
QStringList selectorsOf(const QString &sheet)
{
    // Everything up to a brace counts as the selector, so comments must go first or they would be
    // captured with it. Rules are taken to be flat, with no braces inside a body.
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{[^}]*\\}"));
    QStringList selectors;
    for (const QRegularExpressionMatch &m : rule.globalMatch(withoutComments(sheet)))
        selectors << m.captured(1).simplified();
    // Line breaks and runs of spaces are reduced to one space, so a selector list spread over two
    // lines equals the same list on one line.
    return selectors;
}

// Every `#name` of a selector, and every `[property="value"]` as "property=value".
QSet<QString> selectorTerms(const QString &sheet)
{
    // Only selectors are searched, so a colour such as "#faf9f6" in a rule's body is not mistaken
    // for an object name. The selector QLabel#mutedLabel[muted="true"] gives the two terms
    // "mutedLabel" and "muted=true".
    static const QRegularExpression name(QStringLiteral("#([A-Za-z][A-Za-z0-9]*)"));
    static const QRegularExpression property(QStringLiteral("\\[([A-Za-z]+)=\"([^\"]*)\"\\]"));
    QSet<QString> terms;
    for (const QString &selector : selectorsOf(sheet)) {
        for (const QRegularExpressionMatch &m : name.globalMatch(selector))
            terms.insert(m.captured(1));
        // The value must stand in double quotes to be found, and the term is joined without them,
        // in the form kProperties uses.
        for (const QRegularExpressionMatch &m : property.globalMatch(selector))
            terms.insert(m.captured(1) + u'=' + m.captured(2));
    }
    return terms;
}

// Exactly six digits count. The word boundary rejects "#f54e0012", and a short form such as "#fff"
// is not matched either, so neither takes part in the colour comparisons.
const QRegularExpression &hexName()
{
    static const QRegularExpression hex(QStringLiteral("#[0-9A-Fa-f]{6}\\b"));
    return hex;
}

// Duplicates and order are kept, so the lists of two sheets can be compared place by place. Lower
// case matches what QColor::name() returns, which roleNames() relies on.
QStringList hexNames(const QString &text)
{
    QStringList names;
    for (const QRegularExpressionMatch &m : hexName().globalMatch(text))
        names << m.captured(0).toLower();
    return names;
}

// Walks the palette through pointers to its members, so the roles checked are those listed in
// kAllRoles. Two roles with the same colour become one entry, which is enough for asking whether a
// colour belongs to the palette.
QSet<QString> roleNames(const BrandPalette &palette)
{
    QSet<QString> names;
    for (const QColor BrandPalette::*role : kAllRoles)
        names.insert((palette.*role).name());
    return names;
}

// The object names the widgets of every area set, and the ones other views add.
const QStringList kNames = QStringLiteral(
    "mainWindow centralRoot workbenchRoot centerHost workbenchSplitter centerSplitter "
    "statusMessageLabel statusToggleButton remoteStatusButton topBar titleMenuBar brandLogo "
    "windowButton windowCloseButton activityBar activityButton activityChromeButton "
    "activityBadge activityScmHost activityAgentsHost activityNotifyHost sidePanel auxPanel "
    "sidePanelTitle sidePanelSubtitle sidePanelIconButton sideActionButton bottomPanel "
    "bottomTabs bottomConsole bottomCloseButton primaryButton ghostButton mutedLabel "
    "sectionHint errorLabel recentList welcomePage welcomeMark welcomeTitle welcomeSubtitle "
    "welcomePrimaryAction welcomeSecondaryAction welcomeQuietAction commandPalette "
    "commandPaletteFilter commandPaletteList signInPromptOverlay signInPromptCard "
    "signInPromptTitle signInPromptSubtitle signInPromptFeature signInPromptDot "
    "signInPromptPrimary signInPromptSecondary signInPromptSkip authDialog authTitle authSubmit "
    "authSegment authSegmentButton authFieldLabel authFieldError authBusyLabel "
    "authPrimaryButton phoneOtpCode authSecretRow authSecretEdit authEyeButton editorArea "
    "editorSplit editorTabs editorTabBar tabCloseButton tabOverflowButton fileEditor "
    "fileEditorPath fileEditorView editorFindBar completionPopup diffEditor diffEditorChrome "
    "diffEditorView diffKindPill diffPathLabel diffClipStub fileExplorer fileExplorerTree "
    "explorerFilter explorerCreateBar explorerCreateEdit explorerClipboardBanner findResults "
    "findOptionButton problemsList sourceControlPanel scmHeader scmBranchButton scmSyncButton "
    "scmSyncSummary scmTimeline scmTimelineHeader scmTimelineSwatch scmTimelineTitle "
    "scmTimelineSubtitle scmTimelineCount scmTimelineRow scmCommitSubject scmCommitMeta "
    "scmCommitHash scmCommitEdit scmCommitButton scmCommitMenuButton scmListScroll scmListHost "
    "scmSectionHeader scmSectionTitle scmSectionAction scmFileRow scmFileName scmFileFolder "
    "scmLetterMod scmLetterAdd scmLetterDel scmLetterConflict scmRowAction scmErrorHint "
    "terminalPage terminalView terminalStatusBar terminalExitOverlay terminalListScroll "
    "terminalListHost terminalListFilter terminalListMetaLabel terminalSessionRow "
    "terminalSessionRowActive terminalSessionRowHidden terminalSessionRowUnread "
    "terminalSessionTitle terminalSessionSubtitle terminalSessionChip terminalSessionUnread "
    "terminalSessionAccent terminalSessionClose terminalStatusDotLive terminalStatusDotWait "
    "terminalStatusDotOff agentListHeader agentListScroll agentListHost agentListFilter "
    "agentListMeta agentListMetaLabel agentSessionRow agentSessionRowActive "
    "agentSessionRowHidden agentSessionRowUnread agentSessionTitle agentSessionSubtitle "
    "agentSessionChip agentSessionUnread agentSessionAccent agentSessionClose agentStatusCheck "
    "agentDateGroupHeader agentArchivedToggle chatPage chatPageHeader chatPageTitle chatBanner "
    "chatEmptyTitle chatEmptyHint chatEmptyChip chatComposerDock chatComposerColumn "
    "chatComposerShell chatComposerToolbar chatComposerIconCluster chatPrompt chatAttachButton "
    "chatOverflowButton chatSendButton chatStopButton chatModeCombo chatModelControls "
    "chatModelTrigger chatModelEffortLabel chatModelEffortCombo chatModelFastButton "
    "chatContextPill chatContextPillLabel chatContextPillClose chatTodoStrip chatTodoTitle "
    "chatTodoList chatTodoToggle chatQueueStrip chatQueueItem chatQueueItemIndicator "
    "chatQueueItemText chatQueueItemAction chatReviewStrip chatReviewHeader chatReviewChevron "
    "chatReviewTitle chatReviewFileRow chatReviewFileName chatReviewStatsAdd chatReviewStatsDel "
    "chatReviewKeepAll chatReviewUndoAll permissionCard permissionCardTitle chatDebugLogTail "
    "askQuestionHost askQuestionPrompt askQuestionOption askQuestionLetter chatTranscript "
    "chatTranscriptInner chatTranscriptColumn chatUserWrap chatUserBubble chatUserText "
    "chatUserActions chatUserEdit chatUserEditBtn chatUserForkBtn chatUserCancelEdit "
    "chatUserSendEdit chatRestoreCheckpoint chatAssistantBody chatSystemLine chatTurnSummary "
    "chatAgentStatus chatAgentStatusLabel chatTurnError chatTurnErrorLabel chatTurnRetry "
    "chatThinkRow chatThinkHeader chatThinkChevron chatThinkTitle chatThinkBody chatToolRow "
    "chatToolHeader chatToolChevron chatToolVerb chatToolDetail chatToolFiles chatToolNested "
    "chatToolCancel chatToolOpenChild chatToolTerminal chatToolPreview chatSubagentDot "
    "chatSubagentStatus chatSubagentChip chatSubagentQuote chatCodeCard chatCodeHeader "
    "chatCodeTitle chatCodeCopy chatCodeApply chatCodeBody chatFileCard chatFileHeader "
    "chatFileBody chatFileChevron chatFileName chatFileStatsAdd chatFileStatsDel chatFileOpen "
    "chatFileAccept chatFileReject chatDiffMore chatSlimDiff chatJumpBottom mentionPopup "
    "modelPickerPopup modelPickerListPane modelPickerListHost modelPickerScroll "
    "modelPickerSearch modelPickerRow modelPickerName modelPickerCheck modelPickerFast "
    "modelPickerSectionLabel modelPickerEmpty modelPickerSeparator modelPickerEditPane "
    "modelPickerEditTitle modelPickerEditButton modelPickerAddModels modelPickerShowAll "
    "settingsPage settingsRoot settingsNav settingsNavTitle settingsSectionList settingsStack "
    "settingsInner settingsScroll settingsTitle settingsLede settingsFieldLabel settingsCard "
    "settingsCardTitle settingsSearch "
    "settingsChip settingsModelRow settingsModelName aboutPage aboutScroll aboutInner "
    "aboutColumn aboutHero aboutMarkFrame aboutLogo aboutKicker aboutTitle aboutTagline "
    "aboutChip aboutMutedChip aboutRule aboutCard aboutCardTitle aboutTile aboutTileKicker "
    "aboutTileTitle aboutTileBody aboutFactLabel aboutFactValue aboutCopyStatus aboutFooter")
    .split(u' ', Qt::SkipEmptyParts);

// Written as "property=value", the form selectorTerms() builds. A new styled property state needs
// its entry here to be checked in both sheets.
const QStringList kProperties = QStringLiteral(
    "barOrientation=vertical barOrientation=horizontal touchFriendly=true "
    "sshState=connecting sshState=connected activeGroup=true editing=true state=run state=ok "
    "state=err state=attn muted=true unread=true color=link color=yellow hovered=true "
    "focused=true dragging=true emptyChat=true mode=agent mode=plan mode=ask mode=debug "
    "selected=true disabledModel=true stackedNav=true")
    .split(u' ', Qt::SkipEmptyParts);

// grab() paints the widget anew with its children, and the point counts from the widget's own top
// left corner. Image and widget coordinates agree at a device pixel ratio of 1.
QColor pixel(QWidget *widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at);
}

// Messages that say a sheet failed to parse, from the moment the handler is installed.
QStringList g_parseWarnings;
// Holds the handler that parse() replaces, so that it can be called from the new one and put back
// afterwards.
QtMessageHandler g_previousHandler = nullptr;

// A message handler is a plain function without an object, which is why the list and the earlier
// handler are globals. Each message is passed on as well, so warnings still reach the test log.
void parseWarningHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("Could not parse")))
        g_parseWarnings << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

class TestStylesheets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_light = readSheet(QStringLiteral(":/themes/light.qss"));
        m_dark = readSheet(QStringLiteral(":/themes/dark.qss"));
        // Stops the run at the start. Compared as empty strings, two missing sheets would tell
        // nothing about their rules.
        QVERIFY(!m_light.isEmpty());
        QVERIFY(!m_dark.isEmpty());
    }

    // Runs after each data row too, also after a failed one, so a theme applied by one row never
    // carries over to the next test.
    void cleanup()
    {
        m_window.reset();
        UiTestKit::app()->themeManager()->applyResolvedTheme(ThemeManager::Light);
    }

    // The theme is stored as an int and cast back in the tests. The function only supplies rows
    // here: as its name has no matching test, parse_data() calls it.
    void themes_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("light") << int(ThemeManager::Light);
        QTest::newRow("dark") << int(ThemeManager::Dark);
        QTest::newRow("classic light") << int(ThemeManager::ClassicLight);
        QTest::newRow("classic dark") << int(ThemeManager::ClassicDark);
    }

    // QtTest finds the rows of a test by the test's name with "_data" added, so the shared rows
    // need this small forwarder.
    void parse_data() { themes_data(); }
    void parse()
    {
        QFETCH(int, theme);
        g_parseWarnings.clear();
        // Installed before the theme is applied, because Qt can report a bad sheet as soon as it
        // is set, and again when a widget is styled with it.
        g_previousHandler = qInstallMessageHandler(parseWarningHandler);
        UiTestKit::app()->themeManager()->applyResolvedTheme(Theme(theme));
        {
            // The inner block ends the gallery and the window before the earlier handler returns,
            // so messages from their whole life are collected.
            WorkbenchGallery gallery;
            gallery.show();
            QVERIFY(UiTestKit::waitExposed(&gallery));
            // Showing the widgets makes Qt match them with the sheet, and grab() makes sure that
            // they are painted as well.
            gallery.grab();
            MainWindow window(VorlixApp::instance()->windowServices());
            window.show();
            QVERIFY(UiTestKit::waitExposed(&window));
            window.grab();
        }
        qInstallMessageHandler(g_previousHandler);
        QVERIFY2(g_parseWarnings.isEmpty(), qPrintable(g_parseWarnings.join(u'\n')));
    }

    // One row for each term, so the report names the exact selector that is missing and goes on
    // with the others.
    void everyNameAndPropertyHasASelector_data()
    {
        QTest::addColumn<QString>("term");
        for (const QString &name : kNames)
            QTest::newRow(qPrintable(name)) << name;
        for (const QString &property : kProperties)
            QTest::newRow(qPrintable(property)) << property;
    }

    void everyNameAndPropertyHasASelector()
    {
        QFETCH(QString, term);
        // The terms come from selectors alone. A name found only in a comment or in a rule's body
        // does not count.
        QVERIFY2(selectorTerms(m_light).contains(term), "light sheet");
        QVERIFY2(selectorTerms(m_dark).contains(term), "dark sheet");
    }

    // The two sheets may differ in colours and in two known rules, and in nothing else. A rule
    // changed or moved in one sheet must be changed or moved in the other.
    void sheetsHoldTheSameRulesInTheSameOrder()
    {
        static const QRegularExpression rgba(QStringLiteral("rgba\\([^)]*\\)"));
        // Turns each colour into a bare "#", so "color: #f54e00; border-color: rgba(0, 0, 0, 0.1)"
        // becomes "color: #; border-color: #". The sheet is taken by value because replace() edits
        // it in place.
        const auto blank = [](QString sheet) {
            return withoutComments(sheet.replace(hexName(), QStringLiteral("#")).replace(rgba, QStringLiteral("#")));
        };
        QStringList light = selectorsOf(m_light);
        QStringList dark = selectorsOf(m_dark);
        // Guards against a pattern that suddenly finds almost nothing, which would let the
        // comparisons below pass on very few rules.
        QVERIFY(light.size() > 400);
        QCOMPARE(dark.size(), light.size() + 2);
        // The dark sheet's two extra rules clear the source-control header rows.
        static const QRegularExpression rule(QStringLiteral("[^{}]+\\{[^}]*\\}"));
        // Unlike selectorsOf(), this keeps the bodies as well, so a difference in padding or
        // border width is found and not only one in selectors.
        QStringList lightRules, darkRules;
        for (const QRegularExpressionMatch &m : rule.globalMatch(blank(m_light)))
            lightRules << m.captured(0).simplified();
        for (const QRegularExpressionMatch &m : rule.globalMatch(blank(m_dark)))
            darkRules << m.captured(0).simplified();
        QStringList extras;
        // The index of the next light rule that is still awaited. With light A B C and dark A X B
        // C, A matches, X goes to the extras, B and C match, and the index ends at 3.
        int l = 0;
        for (const QString &darkRule : darkRules) {
            if (l < lightRules.size() && lightRules.at(l) == darkRule) {
                ++l;
                continue;
            }
            extras << darkRule;
        }
        // A light rule that is changed or absent in the dark sheet stops the index there, and all
        // later dark rules land in the extras. The index then falls short of the full count.
        QCOMPARE(l, lightRules.size());
        QCOMPARE(extras, QStringList({QStringLiteral("QWidget#scmHeader { background: transparent; }"),
                                      QStringLiteral("QWidget#scmSectionHeader { background: transparent; }")}));
    }

    void classicRecolouringChangesOnlyRoleColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light into classic light") << false;
        QTest::newRow("dark into classic dark") << true;
    }

    // The classic sheets are made by replacing colours, so the test compares the text before and
    // after. It proves that nothing but six-digit colours changed, and then checks each of those
    // in turn.
    void classicRecolouringChangesOnlyRoleColours()
    {
        QFETCH(bool, dark);
        const QString sheet = dark ? m_dark : m_light;
        const BrandPalette from = dark ? BrandPalette::dark() : BrandPalette::light();
        const BrandPalette to = dark ? BrandPalette::classicDark() : BrandPalette::classicLight();
        const QString classic = ThemeManager::remapStylesheet(sheet, from, to);
        // Everything but the hex names is the same text.
        QCOMPARE(QString(classic).replace(hexName(), QStringLiteral("#")),
                 QString(sheet).replace(hexName(), QStringLiteral("#")));
        // The text around the colours is already known to be equal, so entry i of both lists
        // stands at the same place in the sheet.
        const QStringList before = hexNames(sheet);
        const QStringList after = hexNames(classic);
        QCOMPARE(after.size(), before.size());
        const QSet<QString> roles = roleNames(from);
        const QSet<QString> targets = roleNames(to);
        int replaced = 0;
        for (int i = 0; i < before.size(); ++i) {
            // A colour of the old palette must change, and must become some colour of the new one.
            // Which role it lands on is not checked. A colour outside the old palette must stay
            // exactly as it was.
            if (roles.contains(before.at(i))) {
                QVERIFY2(before.at(i) != after.at(i) && targets.contains(after.at(i)),
                         qPrintable(before.at(i) + QStringLiteral(" -> ") + after.at(i)));
                ++replaced;
            } else {
                QCOMPARE(after.at(i), before.at(i));
            }
        }
        // Without this floor the loop would also pass on a sheet in which no palette colour was
        // found at all.
        QVERIFY(replaced > 100);
    }

    // A classic theme shares the bar fill and line with its plain partner, such as #faf9f6 and
    // #e7e5df for both light ones. What may differ are the accents: the fill of the checked button
    // is #fde4d4 in light and #eaeaea in classic light.
    void looks_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("checkedFill");
        QTest::addColumn<QColor>("marker");
        QTest::addColumn<QColor>("badgeFill");
        QTest::addColumn<QColor>("chromeFill");
        QTest::addColumn<QColor>("chromeLine");
        QTest::addColumn<QColor>("closeHover");
        QTest::newRow("light") << int(ThemeManager::Light) << QColor("#fde4d4") << QColor("#f54e00")
                               << QColor("#f54e00") << QColor("#faf9f6") << QColor("#e7e5df")
                               << QColor("#cf2d56");
        QTest::newRow("dark") << int(ThemeManager::Dark) << QColor("#33251e") << QColor("#ff7b42")
                              << QColor("#f7f7f4") << QColor("#191916") << QColor("#292822")
                              << QColor("#cf2d56");
        QTest::newRow("classic light") << int(ThemeManager::ClassicLight) << QColor("#eaeaea")
                                       << QColor("#2778c1") << QColor("#2778c1") << QColor("#faf9f6")
                                       << QColor("#e7e5df") << QColor("#be1744");
        QTest::newRow("classic dark") << int(ThemeManager::ClassicDark) << QColor("#33251e")
                                      << QColor("#ff7b42") << QColor("#81a1c1") << QColor("#191916")
                                      << QColor("#292822") << QColor("#cf2d56");
    }

    void looks()
    {
        QFETCH(int, theme);
        QFETCH(QColor, checkedFill);
        QFETCH(QColor, marker);
        QFETCH(QColor, badgeFill);
        QFETCH(QColor, chromeFill);
        QFETCH(QColor, chromeLine);
        QFETCH(QColor, closeHover);
        // Applied before the gallery is built, so its widgets are styled with this theme from
        // their first polish.
        UiTestKit::app()->themeManager()->applyResolvedTheme(Theme(theme));
        WorkbenchGallery gallery;
        gallery.show();
        QVERIFY(UiTestKit::waitExposed(&gallery));

        QToolButton *checked = gallery.checkedVertical;
        const int middle = checked->height() / 2;
        // A point near the right edge at half height shows the plain fill, away from the marker on
        // the left.
        QCOMPARE(pixel(checked, {checked->width() - 4, middle}), checkedFill);
        // Columns 0 to 2 must have the marker's colour and column 3 the fill again, so the marker
        // is exactly three pixels wide.
        for (int x : {0, 1, 2})
            QCOMPARE(pixel(checked, {x, middle}), marker);
        QCOMPARE(pixel(checked, {3, middle}), checkedFill);

        QLabel *badge = gallery.badge;
        // The text is cleared first, since the centre of the badge would otherwise hit a digit and
        // not the fill.
        badge->setText(QString());
        QCOMPARE(pixel(badge, {badge->width() / 2, badge->height() / 2}), badgeFill);

        QWidget *topBar = gallery.topBar;
        QCOMPARE(pixel(topBar, {topBar->width() / 2, 5}), chromeFill);
        // The top bar has its line in the last pixel row and the status bar in its first, so both
        // lines face the content between them.
        QCOMPARE(pixel(topBar, {topBar->width() / 2, topBar->height() - 1}), chromeLine);
        QStatusBar *status = gallery.statusBar;
        QCOMPARE(pixel(status, {status->width() / 2, status->height() / 2}), chromeFill);
        QCOMPARE(pixel(status, {status->width() / 2, 0}), chromeLine);

        // These colours stand in the test and not in the rows, because they must be the same in
        // all four themes.
        QCOMPARE(pixel(gallery.remoteButtons.at(1), {2, 2}), QColor("#3d5a4c"));
        QCOMPARE(pixel(gallery.remoteButtons.at(2), {2, 2}), QColor("#16825d"));
        // Only the first and the fourth button are sampled, near the upper edge. Upper or lower
        // case in the hex names makes no difference to QColor.
        for (int i : {0, 3}) {
            QToolButton *send = gallery.sendButtons.at(i);
            QCOMPARE(pixel(send, {send->width() / 2, 3}), QColor(i == 0 ? "#81A1C1" : "#FC6B83"));
        }

        if (theme == ThemeManager::ClassicDark) {
            // Full blocks leave pixels of the text colour itself, unblended.
            gallery.sidePanelSubtitle->setText(QString::fromUtf8("\u2588\u2588"));
            const QImage text = gallery.sidePanelSubtitle->grab().toImage();
            bool found = false;
            // The search needs one exact pixel and stops at the first, as the position of the text
            // inside the label is not fixed by the test.
            for (int y = 0; y < text.height() && !found; ++y) {
                for (int x = 0; x < text.width() && !found; ++x)
                    found = text.pixelColor(x, y) == QColor("#81a1c1");
            }
            QVERIFY(found);
        }

        QPushButton *close = gallery.windowCloseButton;
        QCOMPARE(pixel(close, {4, 4}).alpha(), 0); // transparent until the pointer is over it
        // The pointer leaves the button first: the last row may have left it there.
        QTest::mouseMove(topBar, QPoint(topBar->width() / 2, 5));
        QTest::mouseMove(close, QPoint(4, 4));
        // The hover rule takes effect only once the mouse events have been handled, so the pixel
        // is grabbed again until the colour matches or the time runs out.
        QTRY_COMPARE(pixel(close, {4, 4}), closeHover);
    }

    // Qt chooses the rules for a widget when it is polished, so a changed property does not
    // restyle it by itself. The test fixes this behaviour: code that sets "activeGroup" has to
    // call repolish() afterwards.
    void activeGroupNeedsARepolish()
    {
        QWidget host;
        // The object names recreate the editor's nesting from area to tabs to tab bar, so that
        // rules which name a parent can match as well.
        host.setObjectName(QStringLiteral("editorArea"));
        auto *layout = new QVBoxLayout(&host);
        auto *tabs = new QTabWidget;
        tabs->setObjectName(QStringLiteral("editorTabs"));
        tabs->addTab(new QWidget, QStringLiteral("main.cpp"));
        tabs->addTab(new QWidget, QStringLiteral("notes.md"));
        QTabBar *bar = tabs->findChild<QTabBar *>();
        bar->setObjectName(QStringLiteral("editorTabBar"));
        layout->addWidget(tabs);
        host.resize(500, 200);
        host.show();
        QVERIFY(UiTestKit::waitExposed(&host));
        // Samples the lowest pixel at the left end of the tab bar, grabbed anew on each call.
        const auto hairline = [bar] { return pixel(bar, {0, bar->height() - 1}); };
        const QColor quiet = hairline();
        // The two states must differ to begin with, or the last check would pass without any
        // change.
        QVERIFY(quiet != QColor("#e7e5df"));

        tabs->setProperty("activeGroup", "true");
        bar->setProperty("activeGroup", "true");
        // Even a repaint keeps the old colour, which shows that the missing step is the choice of
        // rules and not the painting.
        bar->update();
        QCOMPARE(hairline(), quiet);
        // The tab widget and its bar each carry the property, and each is polished on its own.
        repolish(tabs);
        repolish(bar);
        // This is the line colour of the light theme, so the test depends on Light being applied,
        // the theme that cleanup() restores.
        QCOMPARE(hairline(), QColor("#e7e5df"));
    }

    void typeAndShape()
    {
        WorkbenchGallery gallery;
        // Made a child of the gallery before it is shown, so the label is styled together with the
        // rest although no layout holds it.
        auto *title = new QLabel(QStringLiteral("Vorlix"), &gallery);
        title->setObjectName(QStringLiteral("welcomeTitle"));
        gallery.show();
        QVERIFY(UiTestKit::waitExposed(&gallery));

        // QFontInfo describes the font that is really used and not the one asked for, so size and
        // weight must have come through the sheet and the font match.
        const QFontInfo titleFont(title->font());
        QCOMPARE(titleFont.pixelSize(), 32);
        QCOMPARE(titleFont.weight(), 600);
        QVERIFY(gallery.statusBar->height() >= 26);
        QCOMPARE(gallery.windowCloseButton->size(), QSize(46, 40));
        // This fails when the font is not installed, because QFontInfo then reports the family
        // that took its place.
        QCOMPARE(QFontInfo(gallery.bottomConsole->font()).family(), QStringLiteral("DejaVu Sans Mono"));

        QMenu *menu = gallery.touchMenu;
        // The menu must carry the property itself, as the sheet selects the taller entries by it.
        QCOMPARE(menu->property("touchFriendly").toString(), QStringLiteral("true"));
        for (QAction *action : menu->actions()) {
            // Separators are left out because they are thin by design. Each real entry must be at
            // least 40 pixels high to be easy to touch.
            if (!action->isSeparator())
                QVERIFY2(menu->actionGeometry(action).height() >= 40, qPrintable(action->text()));
        }
    }

private:
    // Both sheets are filled once by initTestCase() and only read afterwards, so the tests can run
    // in any order.
    QString m_light;
    QString m_dark;
    std::unique_ptr<MainWindow> m_window;
};

VORLIX_UI_TEST_MAIN(TestStylesheets)

#include "tst_stylesheets.moc"
