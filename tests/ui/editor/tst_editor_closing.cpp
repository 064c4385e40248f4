// Closing tabs in the editor area: the welcome page, the settings question, the closed-tab
// history, the close families with pins, restored pins, a close whose question lets other
// code close tabs meanwhile, and Close All over a split.

#include "AreaTestKit.h"

#include "ui/settings/SettingsPage.h"

using namespace AreaTestKit;
using namespace EditorTestKit;

// Closes tabs one at a time and by family, then compares the returned flag and the ids left in
// each group. A close may stop to ask in a message box, so the kit is given its answer before the
// call that opens the box, and the record it hands back is read afterwards. A refused question
// makes the close return false, while pinned tabs that a family skips do not. Closed pages enter a
// history that reopening empties from its newest end, and pins are kept in the settings, where a
// later area finds them.
class TestEditorClosing : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row too, so auto-hide switched on in one row does not decide what
    // later tests find in an emptied area.
    void init() { resetPrefs(); }

    void onlyWelcomeClosed_data()
    {
        QTest::addColumn<bool>("autoHide");
        QTest::newRow("auto-hide off") << false;
        QTest::newRow("auto-hide on") << true;
    }
    void onlyWelcomeClosed()
    {
        QFETCH(bool, autoHide);
        // Set before the area is built, so the area has the preference from its start.
        UiTestKit::settings()->setPreference(QStringLiteral("auto_hide_editor_when_empty"), autoHide);
        EditorArea area(windowServices(), documents());
        QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
        // The close succeeds in both rows, even where a welcome page stands in the group again
        // afterwards.
        QVERIFY(area.closeActiveTab());
        QCOMPARE(area.closedTabHistory().last().pageId, QStringLiteral("welcome"));
        // With auto-hide the emptied group stays empty and is hidden; without it the group stays
        // visible and gets a welcome page.
        if (autoHide) {
            QCOMPARE(area.totalTabCount(), 0);
            QVERIFY(group(area, 0)->isHidden());
        } else {
            QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
            QVERIFY(!group(area, 0)->isHidden());
        }
    }

    void settingsQuestion_data()
    {
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        // NoButton is only a filler here: a clean page opens no box, so the answer is not used.
        QTest::newRow("clean closes without asking") << false << int(QMessageBox::NoButton) << true;
        QTest::newRow("dirty, No keeps it") << true << int(QMessageBox::No) << false;
        QTest::newRow("dirty, Yes closes it") << true << int(QMessageBox::Yes) << true;
    }
    void settingsQuestion()
    {
        QFETCH(bool, dirty);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        EditorArea area(windowServices(), documents());
        area.openSettings(QString());
        auto *page = area.findChild<SettingsPage *>();
        QVERIFY(page);
        // The signal is sent in the page's place, which makes the area treat it as dirty without a
        // real setting being changed.
        emit page->dirtyChanged(dirty);
        UiTestKit kit;
        // The answer has to be in place first, because closeActiveTab returns only after the
        // question is settled.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        QCOMPARE(area.closeActiveTab(), closed);
        QCOMPARE(box->seen, dirty);
        if (dirty) {
            QCOMPARE(box->title, QStringLiteral("Unsaved settings"));
            QCOMPARE(box->text, QStringLiteral("Settings have unsaved changes. Close the tab anyway?"));
            // No is the default, so a hasty Enter keeps the unsaved changes.
            QCOMPARE(box->defaultButton, QMessageBox::No);
        }
        QCOMPARE(area.locatePage(QStringLiteral("settings")).valid(), !closed);
    }

    void historyKeeps24NewestFirst()
    {
        EditorArea area(windowServices(), documents());
        // Pages 0 to 24 are closed in turn, one more than the history holds, so the entry of page
        // 0 drops out and page 1 becomes the oldest, at the front.
        for (int i = 0; i < 25; ++i) {
            openPlain(area, QStringLiteral("url:https://example.org/%1").arg(i));
            QVERIFY(area.closeTabAt(area.locatePage(QStringLiteral("url:https://example.org/%1").arg(i))));
        }
        QCOMPARE(area.closedTabHistory().size(), 24);
        QCOMPARE(area.closedTabHistory().first().pageId, QStringLiteral("url:https://example.org/1"));
        // Each reopen takes the last entry off, so the newest is read before it: 24, then 23, down
        // to 1, after which nothing can be reopened.
        for (int i = 24; i >= 1; --i) {
            QVERIFY(area.canReopenClosedTab());
            QCOMPARE(area.closedTabHistory().last().pageId, QStringLiteral("url:https://example.org/%1").arg(i));
            area.reopenClosedTab();
        }
        QVERIFY(!area.canReopenClosedTab());
    }

    void families_data()
    {
        QTest::addColumn<QString>("family");
        // Of welcome, url:a, url:b (pinned), url:c (current) and url:d.
        QTest::addColumn<QStringList>("left");
        // Welcome, url:a and url:d close; url:b stays because it is pinned and url:c because it is
        // the current tab.
        QTest::newRow("others") << "others" << QStringList{"url:b", "url:c"};
        QTest::newRow("to the right") << "right" << QStringList{"welcome", "url:a", "url:b", "url:c"};
        QTest::newRow("all in group") << "group" << QStringList{"url:b"};
        // Plain pages do not count as unmodified for this family, so all five stay and the call
        // still reports success.
        QTest::newRow("unmodified") << "unmodified"
                                    << QStringList{"welcome", "url:a", "url:b", "url:c", "url:d"};
    }
    void families()
    {
        QFETCH(QString, family);
        QFETCH(QStringList, left);
        EditorArea area(windowServices(), documents());
        for (const char *id : {"url:a", "url:b", "url:c", "url:d", "url:other"})
            openPlain(area, QString::fromLatin1(id));
        // url:other lives in the second group and is never touched.
        area.splitEditor(Qt::Horizontal);
        QCOMPARE(ids(group(area, 1)), QStringList{"url:other"});
        EditorTabWidget *first = group(area, 0);
        first->editorTabBar()->setTabPinned(area.locatePage(QStringLiteral("url:b")).index, true);
        // The families work on the active group and count from its current tab, so both are set
        // after the split: url:c has only url:d to its right.
        area.setActiveGroup(first);
        first->setCurrentIndex(area.locatePage(QStringLiteral("url:c")).index);
        bool ok = false;
        if (family == QLatin1String("others"))
            ok = area.closeOtherTabs();
        else if (family == QLatin1String("right"))
            ok = area.closeTabsToTheRight();
        else if (family == QLatin1String("group"))
            ok = area.closeAllTabsInGroup();
        else
            ok = area.closeUnmodifiedTabs();
        // A pinned tab left standing is not a failure.
        QVERIFY(ok);
        QCOMPARE(ids(group(area, 0)), left);
        QCOMPARE(ids(group(area, 1)), QStringList{"url:other"});
    }

    void refusedQuestionStopsFamily()
    {
        Workspace ws;
        EditorArea area(windowServices(), documents());
        openPlain(area, QStringLiteral("url:x"));
        FileEditorWidget *editor = openEditor(area, ws.write(QStringLiteral("a.txt"), "a"));
        // Typing gives the editor unsaved text, which is what makes its close ask.
        viewOf(editor)->insertPlainText(QStringLiteral("b"));
        openPlain(area, QStringLiteral("url:y"));
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        // The walk goes from the last tab towards the first. Cancel ends it and makes the whole
        // call false, and tabs already closed are not brought back.
        QVERIFY(!area.closeAllTabsInGroup());
        QVERIFY(box->seen);
        // url:y went before the editor refused; url:x after it was never reached.
        QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", "url:x", EditorArea::filePageId(editor->path())}));
    }

    void pinRestoredInNewArea()
    {
        {
            // This area is gone at the end of the block, so the pin seen in the next one can only
            // come from the settings.
            EditorArea area(windowServices(), documents());
            openPlain(area, QStringLiteral("url:pinned"));
            area.togglePinActiveTab();
            openPlain(area, QStringLiteral("url:other"));
            // Closes url:other, the current tab; the stored pin of url:pinned must survive that.
            area.closeActiveTab();
        }
        QCOMPARE(UiTestKit::settings()->pinnedEditorTabs(), QStringList{"url:pinned"});
        EditorArea again(windowServices(), documents());
        openPlain(again, QStringLiteral("url:pinned"));
        const EditorArea::TabLoc loc = again.locatePage(QStringLiteral("url:pinned"));
        QVERIFY(loc.bar()->isTabPinned(loc.index));
    }

    void questionWhileOtherTabsClose_data()
    {
        QTest::addColumn<bool>("closeOwnTab");
        QTest::newRow("the neighbour closes meanwhile") << false;
        QTest::newRow("its own tab closes meanwhile") << true;
    }
    void questionWhileOtherTabsClose()
    {
        QFETCH(bool, closeOwnTab);
        Workspace ws;
        EditorArea area(windowServices(), documents());
        openPlain(area, QStringLiteral("url:left"));
        FileEditorWidget *editor = openEditor(area, ws.write(QStringLiteral("a.txt"), "a"));
        openPlain(area, QStringLiteral("url:right"));
        viewOf(editor)->insertPlainText(QStringLiteral("b"));
        const QString editorId = EditorArea::filePageId(editor->path());
        UiTestKit kit;
        // The callback runs while the box is open, in the middle of closeTabAt, and changes the
        // tab positions under it.
        kit.answerNextMessageBox(QMessageBox::Discard, [&] {
            if (closeOwnTab) {
                // Something else removes the editor's tab; the page itself lives on for now.
                const EditorArea::TabLoc own = area.locatePage(editorId);
                own.group->removeTab(own.index);
            } else {
                // This nested close asks nothing, as url:left is a plain page.
                area.closeTabAt(area.locatePage(QStringLiteral("url:left")));
            }
        });
        // The tabs start as welcome 0, url:left 1, the editor 2 and url:right 3. In both rows
        // index 2 belongs to url:right once the question is answered, so a close that went on with
        // the old index would remove the wrong tab.
        QVERIFY(area.closeTabAt(area.locatePage(editorId)));
        if (closeOwnTab)
            QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", "url:left", "url:right"}));
        else
            QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", "url:right"}));
    }

    void closeAllOverSplit_data()
    {
        QTest::addColumn<bool>("pin");
        QTest::newRow("a pinned tab") << true;
        QTest::newRow("nothing pinned") << false;
    }
    void closeAllOverSplit()
    {
        QFETCH(bool, pin);
        EditorArea area(windowServices(), documents());
        for (const char *id : {"url:a", "url:b", "url:c", "url:d"})
            openPlain(area, QString::fromLatin1(id));
        area.splitEditor(Qt::Horizontal);
        // The split left url:d alone in the second group; the move takes the current tab of the
        // active group, so the first is made active to send a second one over.
        area.setActiveGroup(group(area, 0));
        area.moveActiveTabToOtherGroup();
        QVERIFY(area.isSplit());
        QCOMPARE(ids(group(area, 1)).size(), 2);
        if (pin) {
            EditorTabWidget *second = group(area, 1);
            second->editorTabBar()->setTabPinned(0, true);
        }
        // The id is read before closing, since the tab does not stay in the second group.
        const QString pinned = pin ? ids(group(area, 1)).first() : QString();
        QVERIFY(area.closeAllTabs());
        // Close All also ends the split: a pinned tab moves to the first group, and with nothing
        // pinned a welcome page fills it.
        QVERIFY(!area.isSplit());
        QCOMPARE(ids(group(area, 0)), pin ? QStringList{pinned} : QStringList{"welcome"});
    }
};

VORLIX_UI_TEST_MAIN(TestEditorClosing)
#include "tst_editor_closing.moc"
