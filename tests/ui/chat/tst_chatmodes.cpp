/*
 * Drives a ChatPage through its mode combo and checks what a mode change does to the
 * AgentModeStore, the saved conversation file, the plan strip and the debug log view. Each test
 * makes its own conversation and page, reaches the page's inner widgets and state through
 * ChatPageTestAccess, and shares one ChatTurnKit that is reset before and after. A stored mode,
 * plan path or log file that the page should find is put in place before the step that reads it.
 * The pages are not shown, so the checks use isHidden, which reads a widget's own hidden flag.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "sessions/TaskManager.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QPushButton>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    return ChatTurnKit::writeFile(path, bytes);
}

// A file that cannot be opened reads as empty bytes, the same result as an empty file, so callers
// compare against content they expect to be there.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lines of `width` bytes each, the last one ending with a line break too.
QByteArray numberedLines(qint64 size, int width)
{
    QByteArray out;
    // The line number is padded with zeros to width - 1 digits and the line break fills the last
    // byte, so byte k of the result lies in line k / width.
    int n = 0;
    while (out.size() < size) {
        QByteArray line = QByteArray::number(n++).rightJustified(width - 1, '0') + '\n';
        out += line;
    }
    // The loop may overshoot, and a size that is no multiple of width cuts the last line short. At
    // width 256, 24576 bytes are exactly 96 lines, while 30000 bytes are 117 whole lines and the
    // first 48 digits of another.
    out.truncate(size);
    return out;
}

} // namespace

class TestChatModes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        // A failure in initTestCase makes QtTest skip the test functions, so none of them runs on
        // a kit that did not start.
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    void init()
    {
        // QtTest calls init before each test function and again before each of its data rows, so
        // every row begins after a reset and a new sign-in.
        m_kit.reset();
        ChatTurnKit::signIn();
    }

    void cleanup() { m_kit.reset(); }

    void comboStoresAndSaves()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        ConversationStore *store = ChatTurnKit::sessions()->conversationStore();
        // Saving once before the mode changes gives a file to compare with, so a difference read
        // later comes from the combo change and not from the new conversation.
        ChatTurnKit::sessions()->persist();
        const QByteArray before = readFile(store->filePath());
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("plan")));
        QCOMPARE(AgentModeStore::instance()->mode(id), QStringLiteral("plan"));
        // Saved at once, not on the service's later timer.
        const QByteArray after = readFile(store->filePath());
        QVERIFY(after != before);
        QVERIFY(after.contains("plan"));
        // The mode id is also kept as a dynamic property on the combo and on both the send and
        // stop buttons, and the three have to agree with the store.
        QCOMPARE(a.modeCombo()->property("mode").toString(), QStringLiteral("plan"));
        QCOMPARE(a.widget("sendButton")->property("mode").toString(), QStringLiteral("plan"));
        QCOMPARE(a.widget("stopButton")->property("mode").toString(), QStringLiteral("plan"));
    }

    // Each row sets a mode in the store and names the id the combo shows after a sync. The match
    // is exact: "Plan" with a capital is no known id, so the combo stays on "agent", where a new
    // page starts.
    void fromStore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plan") << "plan" << "plan";
        QTest::newRow("chat shows as ask") << "chat" << "ask";
        QTest::newRow("debug") << "debug" << "debug";
        QTest::newRow("unknown leaves the combo") << "Plan" << "agent";
    }

    void fromStore()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        // The last row depends on this starting point, since an unknown id leaves whatever was
        // selected before.
        QCOMPARE(a.currentModeId(), QStringLiteral("agent"));
        // The spy is set up before the store changes, so it covers both setMode and the sync. The
        // combo has to move without emitting currentIndexChanged, or the sync would look like a
        // choice by the user.
        QSignalSpy changed(a.modeCombo(), &QComboBox::currentIndexChanged);
        AgentModeStore::instance()->setMode(id, stored);
        // The store's own answer is remembered instead of the row's text, so the later check holds
        // whatever the store keeps for an id such as "Plan".
        const QString inStore = AgentModeStore::instance()->mode(id);
        a.syncModeComboFromStore();
        QCOMPARE(a.currentModeId(), shown);
        QCOMPARE(changed.size(), 0);
        // Nothing written back.
        QCOMPARE(AgentModeStore::instance()->mode(id), inStore);
        QCOMPARE(a.modeCombo()->property("mode").toString(), shown);
    }

    // A pending plan confirmation is looked at first: it ends as "approved" even while the page is
    // busy. Without one, a known plan path starts a new turn only when the page is idle, and the
    // remaining cases change nothing.
    void buildPlan_data()
    {
        QTest::addColumn<QString>("pending"); // "permission", "tool" or none
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("planKnown");
        QTest::addColumn<QString>("outcome"); // "approved", "implemented" or "nothing"
        QTest::newRow("confirmation by permission, idle") << "permission" << false << true << "approved";
        QTest::newRow("confirmation by tool, busy") << "tool" << true << false << "approved";
        QTest::newRow("known plan") << "" << false << true << "implemented";
        QTest::newRow("busy without confirmation") << "" << true << true << "nothing";
        QTest::newRow("neither") << "" << false << false << "nothing";
    }

    void buildPlan()
    {
        QFETCH(QString, pending);
        QFETCH(bool, busy);
        QFETCH(bool, planKnown);
        QFETCH(QString, outcome);
        const QString id = ChatTurnKit::newConversation();
        const QString planPath = m_kit.root() + QStringLiteral("/.vorlix/plans/p.md");
        // The path is stored before the page is built, so the page can find it from the start.
        if (planKnown)
            AgentModeStore::instance()->setLatestPlanPath(id, planPath);
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Beginning in plan mode lets the later checks tell a switch to agent mode from no switch
        // at all.
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("plan")));
        if (!pending.isEmpty()) {
            // The accessors return references, so the test writes the pending ask straight into
            // the page. Either the permission name or the tool name alone has to mark it as a plan
            // confirmation.
            a.pendingAskId() = QStringLiteral("ask-1");
            if (pending == QLatin1String("permission"))
                a.pendingAsk().permission = QStringLiteral("agent.plan_confirm");
            else
                a.pendingAsk().tool = QStringLiteral("CreatePlan");
        }
        a.busy() = busy;
        a.planReady() = true;
        // The strip is shown by hand so that finding it hidden afterwards proves buildLatestPlan
        // hid it.
        a.widget("planStrip")->show();
        a.promptEdit()->setPlainText(QStringLiteral("my words"));

        a.buildLatestPlan();

        // Nothing to build means the strip stays ready, the draft and the mode stay as they were
        // and no task starts.
        if (outcome == QLatin1String("nothing")) {
            QVERIFY(a.planReady());
            QCOMPARE(a.promptEdit()->toPlainText(), QStringLiteral("my words"));
            QCOMPARE(a.currentModeId(), QStringLiteral("plan"));
            QVERIFY(a.activeTaskId().isEmpty());
            return;
        }
        QVERIFY(!a.planReady());
        QVERIFY(a.widget("planStrip")->isHidden());
        // Approving answers the waiting ask, so no new task starts and the user's draft stays in
        // the prompt.
        if (outcome == QLatin1String("approved")) {
            QCOMPARE(a.promptEdit()->toPlainText(), QStringLiteral("my words"));
            QVERIFY(a.activeTaskId().isEmpty());
            return;
        }
        // Implementing leaves plan mode in both the combo and the store before a turn runs, and
        // the message shown for that turn names the stored plan path.
        QCOMPARE(a.currentModeId(), QStringLiteral("agent"));
        QCOMPARE(AgentModeStore::instance()->mode(id), QStringLiteral("agent"));
        QVERIFY(!a.activeTaskId().isEmpty());
        QCOMPARE(a.lastDisplay(),
                 QStringLiteral("The user confirmed the plan at `%1`. You are now in agent mode. "
                                "Implement the plan and its todos: make the necessary code changes, "
                                "verify with a small budget, and end with a user-visible summary. Do "
                                "not rewrite the plan unless blocked.")
                     .arg(planPath));
    }

    void debugTail_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("shown");
        const QByteArray big = numberedLines(30000, 256);
        // Long lines keep the tail within the widget's line limit. 30000 - 24576 = 5424 falls
        // inside a line; the tail starts at the next one.
        const qsizetype nextLine = big.indexOf('\n', 5424) + 1;
        QTest::newRow("30000 bytes") << big << QString::fromUtf8(big.mid(nextLine)).trimmed();
        // At exactly the limit nothing is cut, so the first line has to be present too.
        const QByteArray exact = numberedLines(24576, 256);
        QTest::newRow("exactly 24576 bytes") << exact << QString::fromUtf8(exact).trimmed();
        QTest::newRow("empty") << QByteArray() << "(empty debug log — write evidence here)";
        // A tail without any line break is shown from the cut, not dropped.
        QTest::newRow("no line break") << QByteArray(30000, 'x') << QString(24576, u'x');
    }

    void debugTail()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        const QString id = ChatTurnKit::newConversation();
        const QString path = AgentModeStore::instance()->debugLogPath(id);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // The log is written before debug mode is chosen, so the text comes from the read made on
        // entering the mode and needs no file watch.
        QVERIFY(writeFile(path, content));
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("debug")));
        auto *tail = qobject_cast<QPlainTextEdit *>(a.widget("debugLogTail"));
        QCOMPARE(tail->toPlainText(), shown);
        QVERIFY(!tail->isHidden());
        QVERIFY(!a.widget("debugStrip")->isHidden());
        QVERIFY(qobject_cast<QLabel *>(a.widget("debugTitleLabel"))->text().endsWith(QFileInfo(path).fileName()));
    }

    void debugUnreadable()
    {
        const QString id = ChatTurnKit::newConversation();
        const QString path = AgentModeStore::instance()->debugLogPath(id);
        // A folder where the log should be: it cannot be created or read.
        QVERIFY(QDir().mkpath(path));
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("debug")));
        auto *tail = qobject_cast<QPlainTextEdit *>(a.widget("debugLogTail"));
        QCOMPARE(tail->toPlainText(), QStringLiteral("(debug log not readable yet)"));
        QVERIFY(a.debugLogWatched().isEmpty());
        QDir(path).removeRecursively();
    }

    void debugWatch()
    {
        const QString id = ChatTurnKit::newConversation();
        const QString path = AgentModeStore::instance()->debugLogPath(id);
        // With the file gone, entering debug mode has to create it.
        QFile::remove(path);
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        auto *tail = qobject_cast<QPlainTextEdit *>(a.widget("debugLogTail"));
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("debug")));
        // Created with its header line and watched.
        QCOMPARE(readFile(path), QByteArray("# Vorlix debug session log\n"));
        QCOMPARE(a.debugLogWatched(), QStringList{path});
        QCOMPARE(tail->toPlainText(), QStringLiteral("# Vorlix debug session log"));

        QFile log(path);
        // Closing the file flushes the new line to disk, and the view then follows through the
        // watch, which is why the check polls.
        QVERIFY(log.open(QIODevice::Append));
        log.write("step one\n");
        log.close();
        QTRY_COMPARE(tail->toPlainText(), QStringLiteral("# Vorlix debug session log\nstep one"));

        // Replaced by rename, as editors save: watched again.
        const QString side = path + QStringLiteral(".new");
        QVERIFY(writeFile(side, "replaced\n"));
        // The C rename replaces an existing target in one step, while QFile::rename refuses to
        // overwrite one.
        QVERIFY(::rename(QFile::encodeName(side).constData(), QFile::encodeName(path).constData()) == 0);
        QTRY_COMPARE(tail->toPlainText(), QStringLiteral("replaced"));
        // Replacing a file can drop its path from the watch, so the page has to add it again, and
        // the test polls until it has.
        QTRY_COMPARE(a.debugLogWatched(), QStringList{path});

        // Leaving debug mode has to undo everything entering it did: hide the strip and the tail,
        // empty the text, and drop the watch and the remembered path.
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("agent")));
        QVERIFY(a.widget("debugStrip")->isHidden());
        QVERIFY(tail->isHidden());
        QCOMPARE(tail->toPlainText(), QString());
        QVERIFY(a.debugLogWatched().isEmpty());
        QVERIFY(a.debugLogPath().isEmpty());

        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("debug")));
        // An existing log is kept as it is on entering the mode again; the header line goes only
        // into a newly created file.
        QCOMPARE(readFile(path), QByteArray("replaced\n"));
        QCOMPARE(a.debugLogWatched(), QStringList{path});
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatModes)
#include "tst_chatmodes.moc"
