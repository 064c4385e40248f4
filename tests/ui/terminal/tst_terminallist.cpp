// The terminal list over the real terminal service: its structure, rows, filter, order,
// unread marks, summary and the coalescing of output floods. Sessions run over the
// in-memory backend; one row follows a real bash.
#include "TerminalListTestKit.h"

#include "terminal/TerminalTestSupport.h"

#include "terminal/LocalPtyBackend.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace TerminalListTest;

namespace {

// Looks the field up by object name, so renaming that object in the widget makes this return null
// and the callers, which do not check, would crash.
QLineEdit *filterField(TerminalListWidget &list)
{
    return list.findChild<QLineEdit *>(QStringLiteral("terminalListFilter"));
}

QLabel *summary(TerminalListWidget &list)
{
    return list.findChild<QLabel *>(QStringLiteral("terminalListMetaLabel"));
}

// The object name is the only key here. findChild returns one match, so another button in the list
// sharing the name could be picked up instead.
QPushButton *clearExitedButton(TerminalListWidget &list)
{
    return list.findChild<QPushButton *>(QStringLiteral("ghostButton"));
}

// A missing row yields a placeholder text instead of a null dereference, so a comparison fails
// with a readable message and a missing row is told apart from an empty subtitle.
QString subtitle(TerminalListWidget &list, const QString &id)
{
    QLabel *label = part(list, id, QStringLiteral("terminalSessionSubtitle"));
    return label ? label->text() : QStringLiteral("<no row>");
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Every test builds its own Terminals before its list, so no sessions carry over and
// the list is destroyed first.
class TestTerminalList : public QObject
{
    Q_OBJECT

private slots:
    void emptyStateWithoutSessions()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        auto *empty = list.findChild<QLabel *>(QStringLiteral("mutedLabel"));
        QVERIFY(empty);
        // The list is never shown, so isVisible() would be false for every child. isVisibleTo()
        // asks whether the child would show if the list did, which is what the visibility checks
        // in this class rely on.
        QVERIFY(empty->isVisibleTo(&list));
        QCOMPARE(empty->text(), QStringLiteral("Run commands in an integrated terminal. Closing a tab hides it \u2014 "
                                               "the process keeps running. Kill a session from this list."));
        auto *button = list.findChild<QPushButton *>(QStringLiteral("primaryButton"));
        QVERIFY(button && button->isVisibleTo(&list));
        QCOMPARE(button->text(), QStringLiteral("New Terminal"));
        // The spy has to be connected before the click, because it records only the signals
        // emitted during its lifetime.
        QSignalSpy spy(&list, &TerminalListWidget::newTerminalRequested);
        button->click();
        QCOMPARE(spy.count(), 1);
        QVERIFY(!list.findChild<QScrollArea *>(QStringLiteral("terminalListScroll"))->isVisibleTo(&list));
        QVERIFY(!filterField(list)->isVisibleTo(&list));

        // The first session replaces the empty state with its row.
        TerminalSession *session = t.add();
        QVERIFY(!empty->isVisibleTo(&list));
        QVERIFY(row(list, session->id()));
    }

    // The field appears with the second session and goes again when one is left. The row checks
    // after the close show that hiding the field does not reset the filter.
    void filterFieldFollowsTheSessionCount()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *alpha = t.add(QStringLiteral("alpha"));
        QVERIFY(!filterField(list)->isVisibleTo(&list));
        TerminalSession *beta = t.add(QStringLiteral("beta"));
        QVERIFY(filterField(list)->isVisibleTo(&list));

        // The spaces around the word must be ignored: the title is plain "beta", and its row still
        // has to match.
        filterField(list)->setText(QStringLiteral("  beta "));
        QCOMPARE(shownOrder(list), QStringList{beta->id()});
        // Down to one session: the field goes, its filter stays in force.
        t.service->close(beta->id());
        QVERIFY(!filterField(list)->isVisibleTo(&list));
        QVERIFY(row(list, alpha->id()));
        // The row of alpha still exists but is hidden, since "alpha" does not match the remaining
        // filter "beta". A filtered session keeps its widget, while the closed one loses its row.
        QVERIFY(row(list, alpha->id())->isHidden());
        QVERIFY(!row(list, beta->id()));
    }

    // The chip joins up to two parts with a middle dot: "Pinned" first, then the tab or process
    // state. A closed tab wins over an exited process, so "Exited" appears only with the tab open.
    // An empty string means that no chip is shown.
    void chips_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("tabOpen");
        QTest::addColumn<bool>("exited");
        QTest::addColumn<QString>("chip");
        QTest::newRow("hidden, running") << false << false << false << "Hidden";
        QTest::newRow("hidden, exited") << false << false << true << "Hidden";
        QTest::newRow("open, exited") << false << true << true << "Exited";
        QTest::newRow("open, running") << false << true << false << "";
        QTest::newRow("pinned, hidden") << true << false << false << "Pinned \u00b7 Hidden";
        QTest::newRow("pinned, open") << true << true << false << "Pinned";
        QTest::newRow("pinned, open, exited") << true << true << true << "Pinned \u00b7 Exited";
    }

    void chips()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, tabOpen);
        QFETCH(bool, exited);
        QFETCH(QString, chip);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add(QStringLiteral("work"));
        list.setTabOpen(session->id(), tabOpen);
        if (pinned)
            list.togglePin(session->id());
        // The exit comes after the row is set up, so the chip has to follow a state change of the
        // session and not just the calls made on the list.
        if (exited)
            t.exit(session);
        QLabel *label = part(list, session->id(), QStringLiteral("terminalSessionChip"));
        QVERIFY(label);
        // The label exists in every case and is merely hidden when there is nothing to say, which
        // is why it is looked up before its visibility is compared.
        QCOMPARE(label->isVisibleTo(&list), !chip.isEmpty());
        if (!chip.isEmpty())
            QCOMPARE(label->text(), chip);
    }

    // In the expected texts "vorlix-root" stands for the workspace folder, whose real name is
    // known only at run time; subtitles() puts it in.
    void subtitles_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        // 42 characters is the longest preview shown whole. With 43, the row keeps 41 and adds the
        // ellipsis, so the shortened text is again 42 characters long. The folder and the
        // separator do not count towards the limit.
        const QString x42(42, u'x');
        QTest::newRow("42 characters whole") << "" << x42 << "vorlix-root  \u00b7  " + x42;
        QTest::newRow("43 as 41 and an ellipsis")
            << "" << QString(43, u'y') << "vorlix-root  \u00b7  " + QString(41, u'y') + "\u2026";
        QTest::newRow("white space collapsed") << "" << "a    b\tc  " << "vorlix-root  \u00b7  a b c";
        QTest::newRow("no output: the folder alone") << "" << "" << "vorlix-root";
        // The last path component of "/" is empty, so a subtitle built from the folder name alone
        // would be blank here; the path itself is expected instead.
        QTest::newRow("the root folder") << "/" << "" << "/";
        QTest::newRow("the root folder with output") << "/" << "ready" << "/  \u00b7  ready";
    }

    void subtitles()
    {
        QFETCH(QString, folder);
        QFETCH(QString, output);
        QFETCH(QString, expected);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add(QString(), folder);
        QVERIFY(session);
        t.backend(session)->feed(output);
        // Refreshes from output are coalesced and may come later. Asking for one directly lets the
        // comparison below run without waiting for the event loop.
        list.refreshRow(session->id());
        expected.replace(QStringLiteral("vorlix-root"), QFileInfo(t.ws->root()).fileName());
        QCOMPARE(subtitle(list, session->id()), expected);
    }

    void statusDotPerState()
    {
        Terminals t;
        // Must be set before add(), so that the session stays in its starting state until
        // completeStart() and the waiting dot can be seen.
        t.startAtOnce = false;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        QCOMPARE(dot(list, session->id())->objectName(), QStringLiteral("terminalStatusDotWait"));
        t.backend(session)->completeStart();
        QCOMPARE(dot(list, session->id())->objectName(), QStringLiteral("terminalStatusDotLive"));
        t.exit(session);
        QCOMPARE(dot(list, session->id())->objectName(), QStringLiteral("terminalStatusDotOff"));
    }

    // Being viewed with the tab open gives the active look. Output marks a session unread only if
    // it is not the viewed one, whether its tab is open or not. That is why the last row expects
    // the hidden look and not the unread one: the session still counts as viewed after its tab was
    // hidden.
    void rowObjectName_data()
    {
        QTest::addColumn<bool>("viewing");
        QTest::addColumn<bool>("tabOpen");
        QTest::addColumn<bool>("output");
        QTest::addColumn<QString>("name");
        QTest::newRow("new session") << false << false << false << "terminalSessionRowHidden";
        QTest::newRow("tab open") << false << true << false << "terminalSessionRow";
        QTest::newRow("unread, tab hidden") << false << false << true << "terminalSessionRowUnread";
        QTest::newRow("unread, tab open") << false << true << true << "terminalSessionRowUnread";
        QTest::newRow("viewed") << true << true << false << "terminalSessionRowActive";
        QTest::newRow("viewed with output") << true << true << true << "terminalSessionRowActive";
        QTest::newRow("viewed, tab hidden since") << true << false << false << "terminalSessionRowHidden";
        QTest::newRow("viewed, tab hidden, output") << true << false << true << "terminalSessionRowHidden";
    }

    void rowObjectName()
    {
        QFETCH(bool, viewing);
        QFETCH(bool, tabOpen);
        QFETCH(bool, output);
        QFETCH(QString, name);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        if (viewing)
            list.setViewingSession(session->id());
        // Comes after setViewingSession(), which opens the tab itself. In the other order the
        // cases with a viewed session and a hidden tab would end up with the tab open.
        list.setTabOpen(session->id(), tabOpen);
        // Output is fed last because opening or viewing a tab clears the unread mark, which would
        // undo the unread cases.
        if (output)
            t.backend(session)->feed(QStringLiteral("something\r\n"));
        QCOMPARE(row(list, session->id())->objectName(), name);
        // The active session and the highlight play no part in the look.
        list.setActiveSession(session->id());
        list.moveHighlight(1);
        QCOMPARE(row(list, session->id())->objectName(), name);
    }

    // The match column is an index into the list of sessions that filter() creates, so the order
    // there and the numbers here must change together.
    void filter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("match");
        QTest::newRow("capitals find lower case") << "WATCHERQQ" << 0;
        QTest::newRow("lower case finds capitals") << "deployqq" << 1;
        QTest::newRow("only in the id") << "term-3" << 2;
        QTest::newRow("only in the working directory") << "frontendqq" << 2;
        QTest::newRow("only in the unelided preview line") << "zebrafinish" << 1;
    }

    void filter()
    {
        QFETCH(QString, filter);
        QFETCH(int, match);
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        t.ws->mkdir(QStringLiteral("frontendqq"));
        // A braced list is evaluated from left to right, so the sessions are created in this order
        // and the third gets the id that the "only in the id" case searches for. The folder is
        // made first so that it exists when that session starts in it.
        const QList<TerminalSession *> sessions{
            t.add(QStringLiteral("watcherqq")), t.add(QStringLiteral("DEPLOYQQ")),
            t.add(QStringLiteral("shell"), t.ws->path(QStringLiteral("frontendqq")))};
        QCOMPARE(sessions.at(2)->id(), QStringLiteral("term-3"));
        // Past the 42 characters the row shows, so only the whole line holds the word.
        t.backend(sessions.at(1))->feed(QString(50, u'-') + QStringLiteral(" zebrafinish\r\n"));
        // The line is 50 dashes, a space and 11 letters, 62 characters in all. The row has room
        // for the first 41 and an ellipsis, so a match on the shown text alone would miss the
        // word.
        QVERIFY(!subtitle(list, sessions.at(1)->id()).contains(QStringLiteral("zebra")));
        filterField(list)->setText(filter);
        QCOMPARE(shownOrder(list), QStringList{sessions.at(match)->id()});
        filterField(list)->clear();
        QCOMPARE(shownOrder(list).size(), 3);
    }

    void pinnedFirstInCreationOrder()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        QStringList ids;
        for (int i = 0; i < 4; ++i)
            ids << t.add()->id();
        QCOMPARE(layoutOrder(list), ids);
        list.togglePin(ids[3]);
        list.togglePin(ids[1]);
        // The fourth session was pinned before the second, yet the second comes first: pinned rows
        // keep the order of creation, not the order of pinning.
        QCOMPARE(layoutOrder(list), (QStringList{ids[1], ids[3], ids[0], ids[2]}));
        QCOMPARE(list.orderedVisibleIds(), layoutOrder(list));
        QCOMPARE(part(list, ids[3], QStringLiteral("terminalSessionChip"))->text(),
                 QStringLiteral("Pinned \u00b7 Hidden"));
        list.togglePin(ids[1]);
        // An unpinned row returns to its place by creation, here between the first and third
        // sessions, and not to the end of the list.
        QCOMPARE(layoutOrder(list), (QStringList{ids[3], ids[0], ids[1], ids[2]}));
        // Rows are moved, never rebuilt.
        QFrame *kept = row(list, ids[0]);
        list.togglePin(ids[3]);
        QCOMPARE(layoutOrder(list), ids);
        QCOMPARE(row(list, ids[0]), kept);
    }

    void unreadMarks()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *viewed = t.add();
        TerminalSession *open = t.add();
        TerminalSession *hidden = t.add();
        list.setViewingSession(viewed->id());
        list.setTabOpen(open->id(), true);
        // Looks the badge up again on each call, so the checks read the current row of the
        // session.
        const auto badge = [&](TerminalSession *s) {
            return part(list, s->id(), QStringLiteral("terminalSessionUnread"));
        };
        for (TerminalSession *s : {viewed, open, hidden})
            t.backend(s)->feed(QStringLiteral("out\r\n"));
        // No event loop runs between the feed and these checks, so the marks must be set at once
        // even though the preview text may lag behind.
        QVERIFY(!badge(viewed)->isVisibleTo(&list));
        QVERIFY(badge(open)->isVisibleTo(&list));
        QVERIFY(badge(hidden)->isVisibleTo(&list));
        QCOMPARE(badge(open)->text(), QStringLiteral("New"));

        list.setTabOpen(hidden->id(), true);
        QVERIFY(!badge(hidden)->isVisibleTo(&list));
        QCOMPARE(row(list, hidden->id())->objectName(), QStringLiteral("terminalSessionRow"));
        // Viewing a tab clears its mark too.
        list.setViewingSession(open->id());
        QVERIFY(!badge(open)->isVisibleTo(&list));
        // The session viewed before keeps its tab open, since viewing it had opened it. Its row
        // therefore falls back to the plain look and not to the hidden one.
        QCOMPARE(row(list, viewed->id())->objectName(), QStringLiteral("terminalSessionRow"));
    }

    void summaryCounts()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *a = t.add();
        TerminalSession *b = t.add();
        list.setTabOpen(a->id(), true);
        // Both sessions run and only the second has no open tab. A session can count in two parts,
        // so the numbers need not add up to the number of sessions. Parts with a count of zero are
        // left out, as "exited" is here.
        QCOMPARE(summary(list)->text(), QStringLiteral("2 running  \u00b7  1 hidden"));
        QVERIFY(!clearExitedButton(list)->isVisibleTo(&list));
        Q_UNUSED(b);
        TerminalSession *c = t.add();
        list.setTabOpen(c->id(), true);
        t.exit(c);
        QCOMPARE(summary(list)->text(), QStringLiteral("2 running  \u00b7  1 hidden  \u00b7  1 exited"));
        QVERIFY(clearExitedButton(list)->isVisibleTo(&list));
        QCOMPARE(clearExitedButton(list)->text(), QStringLiteral("Clear exited"));
        // Viewing a tab opens it, which the summary counts at once.
        list.setViewingSession(b->id());
        QCOMPARE(summary(list)->text(), QStringLiteral("2 running  \u00b7  1 exited"));
    }

    // Every row of every list gets the same stripe for the same id.
    void accentIsStablePerId()
    {
        Terminals t;
        TerminalListWidget first(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        QStringList ids;
        for (int i = 0; i < 6; ++i)
            ids << t.add()->id();
        // The first list gets its rows as sessions are added, the second finds all six already
        // there. Both ways of building a row must give an id the same colour.
        TerminalListWidget second(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        for (const QString &id : ids) {
            QWidget *a = row(first, id)->findChild<QWidget *>(QStringLiteral("terminalSessionAccent"));
            QWidget *b = row(second, id)->findChild<QWidget *>(QStringLiteral("terminalSessionAccent"));
            QVERIFY(a->styleSheet().contains(QRegularExpression(
                QStringLiteral("^background: #[0-9a-f]{6}; border-radius: 2px;$"))));
            QCOMPARE(a->styleSheet(), b->styleSheet());
        }
    }

    void sessionsGoAndComeBack()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *a = t.add();
        TerminalSession *b = t.add();
        list.setTabOpen(a->id(), true);
        list.togglePin(a->id());
        // Copied before the close, so that the lookups afterwards do not go through the pointer to
        // a closed session.
        const QString id = a->id();
        t.service->close(id);
        QVERIFY(!row(list, id));
        QCOMPARE(layoutOrder(list), QStringList{b->id()});
        // The closed session had the open tab and the pin. Neither may linger in the counts: what
        // remains is one running session without a tab.
        QCOMPARE(summary(list)->text(), QStringLiteral("1 running  \u00b7  1 hidden"));
        t.service->closeAll();
        QVERIFY(list.findChild<QLabel *>(QStringLiteral("mutedLabel"))->isVisibleTo(&list));
    }

    // Ruling: a flood of output refreshes the row a bounded number of times.
    void outputFloodIsCoalesced()
    {
        Terminals t;
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.add();
        QLabel *statusDot = dot(list, session->id());
        auto *counter = new PolishCounter;
        statusDot->setStyle(counter);
        // Installing a style can itself polish the widget, so the count starts from zero only
        // after that.
        counter->polishes = 0;
        const int before = list.rowRefreshCount();
        // The loop never returns to the event loop, so all 5000 lines arrive in one go. A refresh
        // per line would show up as 5000 refreshes against the bound of 2.
        for (int i = 1; i <= 5000; ++i)
            t.backend(session)->feed(QStringLiteral("line %1\r\n").arg(i));
        QVERIFY(list.rowRefreshCount() - before <= 2);
        QVERIFY2(counter->polishes <= 1, qPrintable(QString::number(counter->polishes)));
        // The "New" badge showed at once.
        QVERIFY(part(list, session->id(), QStringLiteral("terminalSessionUnread"))->isVisibleTo(&list));
        QTRY_COMPARE(subtitle(list, session->id()),
                     QFileInfo(t.ws->root()).fileName() + QStringLiteral("  \u00b7  line 5000"));
        QVERIFY(list.rowRefreshCount() - before <= 2);
        QVERIFY(counter->polishes <= 1);
        // setStyle() does not take ownership, so the test deletes the style itself, and detaches
        // it first so the dot is not left with a dangling pointer.
        statusDot->setStyle(nullptr);
        delete counter;
    }

    void realBashRow()
    {
        TerminalTest::EnvGuard shell("SHELL", "/bin/bash");
        Terminals t;
        // An empty factory takes the in-memory backend out of play, so the session created below
        // starts a real shell. Both this and SHELL must be set before create().
        t.service->setLocalBackendFactory({});
        TerminalListWidget list(UiTestKit::app()->terminalSessions(), UiTestKit::app()->themeManager());
        TerminalSession *session = t.service->create();
        QVERIFY(session);
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), TerminalSession::Running, 10000);
        QCOMPARE(dot(list, session->id())->objectName(), QStringLiteral("terminalStatusDotLive"));
        QTRY_COMPARE(part(list, session->id(), QStringLiteral("terminalSessionTitle"))->text(), session->title());
        QVERIFY(session->title().startsWith(QStringLiteral("bash")));
        // The typed text holds the expression and only the shell's output holds "list_42", so the
        // echoed input cannot satisfy the check. clear removes earlier lines, and read keeps bash
        // waiting so that no new prompt follows and becomes the preview line.
        t.service->write(session->id(), QByteArrayLiteral("clear; echo list_$((6*7)); read\r"));
        QTRY_VERIFY2_WITH_TIMEOUT(subtitle(list, session->id()).endsWith(QStringLiteral("  \u00b7  list_42")),
                                  qPrintable(subtitle(list, session->id())), 10000);
        // The first return ends the pending read; only then does bash take exit as a command,
        // which ends the process and turns the dot off.
        t.service->write(session->id(), QByteArrayLiteral("\rexit\r"));
        QTRY_COMPARE_WITH_TIMEOUT(dot(list, session->id())->objectName(), QStringLiteral("terminalStatusDotOff"),
                                  10000);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated .moc has to be included
// below for the meta-object code to be built.
VORLIX_UI_TEST_MAIN(TestTerminalList)

#include "tst_terminallist.moc"
