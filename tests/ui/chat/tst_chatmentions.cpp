/*
 * Checks how the chat page answers an @ mention: which entries a query yields, when the popup
 * opens, and what a chosen entry leaves in the prompt. The tests reach into the page through
 * ChatPageTestAccess, mostly replace its mention index with a fixed list, and compare the result
 * with literal lists. The page draws on application-wide state as well, namely terminal sessions,
 * conversations and the autocomplete preference, so tests that change it put it back or depend on
 * their place in the order. The last test turns to the review list and shows how successive
 * changes of one file are merged.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"
#include "workspace/AgentChangeLedger.h"

#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/chat/MentionPopup.h"

namespace {

// Kind and label of each entry, "kind:label", for compact comparisons.
QStringList shape(const QList<MentionEntry> &entries)
{
    // The kind is printed as its number, and the expected lists below spell these numbers out: 0
    // for a group header, 1 file, 2 folder, 3 terminal, 4 chat, 5 and 6 the two Git entries, 7
    // browser. Renumbering the kinds breaks those literals. The label is filled in last, so a
    // percent sign in it is not taken for a placeholder.
    QStringList out;
    for (const MentionEntry &e : entries)
        out << QStringLiteral("%1:%2").arg(e.kind).arg(e.label);
    return out;
}

QStringList labelsOfKind(const QList<MentionEntry> &entries, int kind)
{
    // Filters without reordering, so group headers and other kinds drop out while the page's own
    // order stays.
    QStringList out;
    for (const MentionEntry &e : entries)
        if (e.kind == kind)
            out << e.label;
    return out;
}

// A header as shape() prints it: h("Files") gives "0:Files".
QString h(const char *title) { return QStringLiteral("0:") + QLatin1String(title); }

} // namespace

// Qt Test runs the slots in the order they are declared, and runs a slot once for each row of the
// slot with the same name plus _data. Moving a slot can therefore change which terminals and
// conversations it finds.
class TestChatMentions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
        // popup() changes this preference for its rows and sets it to true again afterwards.
        UiTestKit::settings()->setPreference(QStringLiteral("agent_autocomplete"), true);
    }

    void cleanup() { m_kit.reset(); }

    void categoryMatcher_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        // An empty query matches whatever the name is, which is what lets a bare @ list the
        // groups.
        QTest::newRow("empty, terminals") << "" << "terminals" << true;
        QTest::newRow("empty, chats") << "" << "chats" << true;
        QTest::newRow("term, terminals") << "term" << "terminals" << true;
        QTest::newRow("term, chats") << "term" << "chats" << false;
        QTest::newRow("chats, terminals") << "chats" << "terminals" << false;
        QTest::newRow("chats, chats") << "chats" << "chats" << true;
        QTest::newRow("xyz, terminals") << "xyz" << "terminals" << false;
        QTest::newRow("xyz, chats") << "xyz" << "chats" << false;
        // The query is given in lower case and still has to match a name in capitals, so the
        // lowering of the name is left to the matcher.
        QTest::newRow("name compared lower-cased") << "read" << "README.md" << true;
    }

    void categoryMatcher()
    {
        QFETCH(QString, query);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QCOMPARE(ChatPageTestAccess::mentionCategoryMatches(query, name), matches);
    }

    // Runs first: no terminal and no other conversation exist yet.
    void emptyQueryListsEveryGroup()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QStringList index;
        for (int i = 0; i < 5; ++i)
            index << QStringLiteral("dir%1/").arg(i);
        // Padding to two digits gives file00.cpp to file34.cpp, so alphabetical and numeric order
        // agree and the expected list does not depend on which of them is used.
        for (int i = 0; i < 35; ++i)
            index << QStringLiteral("file%1.cpp").arg(i, 2, 10, QLatin1Char('0'));
        // Overwrites whatever index the page has, and the candidates are asked for right after,
        // with no wait in between that could let a workspace walk replace the list.
        a.mentionIndex() = index;
        const QList<MentionEntry> all = a.mentionCandidates(QString());
        QStringList expected{h("Folders")};
        for (int i = 0; i < 5; ++i)
            expected << QStringLiteral("2:dir%1/").arg(i);
        expected << h("Files");
        // Of the 35 files, 31 are expected: file00.cpp to file30.cpp. With the five folders that
        // makes 36 entries from the index, and file31.cpp to file34.cpp are cut off.
        for (int i = 0; i < 31; ++i)
            expected << QStringLiteral("1:file%1.cpp").arg(i, 2, 10, QLatin1Char('0'));
        // With no terminal and no other chat, each of these two groups still appears, holding one
        // entry named after the group itself.
        expected << h("Terminals") << "3:Terminals" << h("Chats") << "4:Chats" << h("Git")
                 << "5:Commit (Diff of Working State)" << "6:Branch (Diff with Main)"
                 << h("Browser") << "7:Browser";
        QCOMPARE(shape(all), expected);
        // The tail after the files has nine entries, from the Terminals header to Browser, so the
        // eighth from the end is the "3:Terminals" entry below that header. Adding an entry to the
        // tail shifts this offset.
        const MentionEntry placeholder = all.at(all.size() - 8);
        QCOMPARE(placeholder.detail, QStringLiteral("No terminal sessions yet"));
        QCOMPARE(placeholder.insertText, QStringLiteral("Terminals"));
        QVERIFY(placeholder.path.isEmpty());
        // Position 0 is the Folders header, so 1 is the first folder. Its closing slash is kept in
        // both the inserted text and the path.
        QCOMPARE(all.at(1).insertText, QStringLiteral("dir0/"));
        QCOMPARE(all.at(1).path, QStringLiteral("dir0/"));
    }

    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Neither terminal title contains "term". Both are listed because the query matches the
        // group's name, "terminals".
        QTest::newRow("term") << "term" << QStringList{h("Files"), "1:src/terminal.cpp", h("Terminals"),
                                                       "3:Build shell", "3:Logs"};
        // A group without a match leaves no header behind, so the list is wholly empty.
        QTest::newRow("x matches nothing") << "xq" << QStringList();
        // An upper-case query must match as well, and both Git entries are expected although the
        // word stands in the branch label alone.
        QTest::newRow("main") << "MAIN" << QStringList{h("Git"), "5:Commit (Diff of Working State)",
                                                       "6:Branch (Diff with Main)"};
        // Here the query matches one title and not the group's name, so the other terminal stays
        // out.
        QTest::newRow("terminal by name") << "logs" << QStringList{h("Terminals"), "3:Logs"};
    }

    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
        TerminalSession *one = ChatTurnKit::memoryTerminal();
        TerminalSession *two = ChatTurnKit::memoryTerminal();
        QVERIFY(one && two);
        terminals->rename(one->id(), QStringLiteral("Build shell"));
        terminals->rename(two->id(), QStringLiteral("Logs"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.mentionIndex() = QStringList{"src/", "src/main.cpp", "src/terminal.cpp"};
        // src/main.cpp contains the word too. Emptying the index leaves the Git group as the row's
        // subject.
        if (query == QLatin1String("MAIN"))
            a.mentionIndex().clear();
        QCOMPARE(shape(a.mentionCandidates(query)), expected);
        // The slot runs once per row and makes two terminals each time, so they are closed here to
        // keep them out of the next row's list.
        terminals->close(one->id());
        terminals->close(two->id());
    }

    void chatsListed()
    {
        AgentSessionService *sessions = ChatTurnKit::sessions();
        const QString self = sessions->create(QStringLiteral("alpha self"));
        const QString archived = sessions->create(QStringLiteral("alpha archived"));
        QVERIFY(sessions->archive(archived));
        const QString sub = sessions->createSubagent(self, QStringLiteral("alpha sub"));
        QVERIFY(!sub.isEmpty());
        // Nine ordinary chats join the page's own conversation, an archived one and a subagent, so
        // twelve titles contain "alpha".
        for (int i = 1; i <= 9; ++i)
            sessions->create(QStringLiteral("alpha %1").arg(i));
        ChatPage page(chatServicesOfApp(), self);
        ChatPageTestAccess a(page);
        const QStringList chats = labelsOfKind(a.mentionCandidates(QStringLiteral("alpha")), MentionEntry::Chat);
        // Nine chats qualify and eight are listed. The pattern below lets in titles from "alpha 1"
        // to "alpha 9", which rules out the page's own chat, the archived one and the subagent
        // without fixing which of the nine is dropped.
        QCOMPARE(chats.size(), 8);
        for (const QString &label : chats)
            QVERIFY2(QRegularExpression(QStringLiteral("^alpha [1-9]$")).match(label).hasMatch(), qPrintable(label));
    }

    void popup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("autocomplete");
        QTest::addColumn<bool>("open");
        QTest::newRow("at the end") << "foo @src" << true << true;
        QTest::newRow("space after") << "foo @src " << true << false;
        QTest::newRow("no at sign") << "foo src" << true << false;
        QTest::newRow("nothing matches") << "foo @xq" << true << false;
        QTest::newRow("autocomplete off") << "foo @src" << false << false;
    }

    void popup()
    {
        QFETCH(QString, text);
        QFETCH(bool, autocomplete);
        QFETCH(bool, open);
        UiTestKit::settings()->setPreference(QStringLiteral("agent_autocomplete"), autocomplete);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(700, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        MentionPopup *popup = ChatTurnKit::attachMentionPopup(a);
        a.mentionIndex() = QStringList{"src/", "src/a.cpp", "lib/b.cpp"};
        a.promptEdit()->setPlainText(text);
        a.promptEdit()->moveCursor(QTextCursor::End);
        a.updateMentionPopup();
        // A failing check leaves the function at once, so the preference is restored before the
        // first check on the popup.
        UiTestKit::settings()->setPreference(QStringLiteral("agent_autocomplete"), true);
        QCOMPARE(popup->isOpen(), open);
        if (open) {
            // The entry selected on opening is a real one, the folder, and not a group header.
            QCOMPARE(popup->currentEntry().label, QStringLiteral("src/"));
        }
        // The page outlives the popup in this scope, so its pointer is cleared before the popup is
        // deleted.
        a.mentionPopup() = nullptr;
        delete popup;
    }

    void apply_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("recorded");
        // Files and folders become plain text in the prompt, while the browser and chat rows also
        // expect an entry in the page's list of mentions.
        QTest::newRow("file") << int(MentionEntry::File) << "src/a.cpp" << "src/a.cpp" << "foo @src/a.cpp " << false;
        QTest::newRow("folder") << int(MentionEntry::Folder) << "src/" << "src/" << "foo @src/ " << false;
        QTest::newRow("browser") << int(MentionEntry::Browser) << "Browser" << "Browser" << "foo @Browser " << true;
        QTest::newRow("label when no insert text") << int(MentionEntry::Chat) << "Old chat" << "" << "foo @Old chat " << true;
        // Choosing a header changes nothing: the half-typed "@sr" stays, with no space added.
        QTest::newRow("header") << int(MentionEntry::Header) << "Files" << "" << "foo @sr" << false;
    }

    void apply()
    {
        QFETCH(int, kind);
        QFETCH(QString, label);
        QFETCH(QString, insert);
        QFETCH(QString, result);
        QFETCH(bool, recorded);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.promptEdit()->setPlainText(QStringLiteral("foo @sr"));
        a.promptEdit()->moveCursor(QTextCursor::End);
        MentionEntry entry;
        entry.kind = kind;
        entry.label = label;
        entry.path = label;
        entry.insertText = insert;
        a.applyMentionEntry(entry);
        QCOMPARE(a.promptEdit()->toPlainText(), result);
        // The cursor ends up behind the added space, ready for more typing: "foo @src/a.cpp " puts
        // it at 15.
        QCOMPARE(a.promptEdit()->textCursor().position(), int(result.size()));
        QCOMPARE(a.mentions().size(), recorded ? 1 : 0);
        if (recorded)
            QCOMPARE(a.mentions().first().label, label);
    }

    // One change per file, paths compared exactly; a later change of a listed file keeps
    // its place.
    void reviewRecords()
    {
        UiTestKit::app()->changeLedger()->clear();
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // The two paths differ in letter case alone, so a comparison that ignored case would merge
        // them into one change.
        const QString upper = m_kit.root() + QStringLiteral("/README.md");
        const QString lower = m_kit.root() + QStringLiteral("/Readme.md");
        UiTestKit::recordAgentChange(a.conversationId(), upper, "README.md", "a\n", "b\n");
        UiTestKit::recordAgentChange(a.conversationId(), lower, "Readme.md", "a\n", "c\n");
        QCOMPARE(a.reviewChanges().size(), 2);
        UiTestKit::recordAgentChange(a.conversationId(), upper, "README.md", "b\n", "d\n");
        QCOMPARE(a.reviewChanges().size(), 2);
        QCOMPARE(a.reviewChanges().at(0).absolutePath, upper);
        // The changes a to b and b to d fold into one from a to d: the first "before" is kept, the
        // latest "after" wins, and the middle text disappears.
        QCOMPARE(a.reviewChanges().at(0).before, QStringLiteral("a\n"));
        QCOMPARE(a.reviewChanges().at(0).after, QStringLiteral("d\n"));
        QCOMPARE(a.reviewChanges().at(1).absolutePath, lower);
        UiTestKit::app()->changeLedger()->clear();
    }

private:
    // Started once for the whole class and reset after each test.
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatMentions)
#include "tst_chatmentions.moc"
