#include "agent/AgentModeStore.h"
#include "agent/IdeContextStore.h"
#include "agent/TodoStore.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace {

IdeContextStore *ide()
{
    return IdeContextStore::instance();
}

// Back to nothing open, through the store's own operations.
void resetIde()
{
    IdeContextStore *store = ide();
    for (const IdeOpenFile &f : store->openFiles(1000))
        store->fileClosed(f.path);
    store->setCurrentFile(QString(), 1);
    store->setOpenTerminals({});
    store->setCurrentTerminal(QString());
    store->setDiagnosticsSnapshot({});
    store->setWorkspaceRoot(QString());
}

QStringList recentPaths()
{
    QStringList out;
    for (const IdeOpenFile &f : ide()->openFiles(1000))
        out.append(f.path);
    return out;
}

// A copy, not a pointer: openFiles() returns a temporary list.
std::optional<IdeOpenFile> findFile(const QList<IdeOpenFile> &files, const QString &path)
{
    for (const IdeOpenFile &f : files) {
        if (f.path == path)
            return f;
    }
    return std::nullopt;
}

// The " last=" value of a terminal's line in the rendered section.
QString lastCommandShown(const QString &xml)
{
    for (const QString &line : xml.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QLatin1String(" last="));
        if (line.startsWith(QLatin1String("- ")) && at >= 0)
            return line.mid(at + 6);
    }
    return QString();
}

qint64 wcLines(const QByteArray &bytes)
{
    const TestSupport::ProcessResult r =
        TestSupport::runProcess(QStringLiteral("wc"), {QStringLiteral("-l")}, bytes);
    return r.exitCode == 0 ? r.out.trimmed().toLongLong() : -1;
}

} // namespace

class TstIdeContextStore : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetIde(); }

    void recentFilesCap_data()
    {
        QTest::addColumn<bool>("firstFocused");
        QTest::newRow("dropped file loses its meta") << false;
        QTest::newRow("focused file keeps its meta") << true;
    }

    void recentFilesCap()
    {
        QFETCH(bool, firstFocused);
        IdeContextStore *store = ide();
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).left(6);
        const QString first = QStringLiteral("/cap/%1/f0").arg(tag);
        store->setCurrentFile(firstFocused ? first : QStringLiteral("/cap/elsewhere"), 1);
        store->fileClosed(QStringLiteral("/cap/elsewhere"));
        store->setFileBufferMeta(first, 10, 7);
        for (int i = 1; i < 25; ++i)
            store->fileOpened(QStringLiteral("/cap/%1/f%2").arg(tag).arg(i));
        const QStringList paths = recentPaths();
        QCOMPARE(paths.size(), 24);
        QCOMPARE(paths.first(), QStringLiteral("/cap/%1/f24").arg(tag));
        QVERIFY(!paths.contains(first));

        store->fileOpened(first); // back at the front: what it remembers shows
        const std::optional<IdeOpenFile> f = findFile(store->openFiles(1), first);
        QVERIFY(f);
        QCOMPARE(f->lineCount, firstFocused ? 10 : -1);
        QCOMPARE(f->focusedLine, firstFocused ? 7 : 1);
    }

    void focus()
    {
        IdeContextStore *store = ide();
        store->fileOpened(QStringLiteral("/f/a"));
        QCOMPARE(store->currentFile(), QStringLiteral("/f/a"));
        store->fileOpened(QStringLiteral("/f/b"));
        QCOMPARE(store->currentFile(), QStringLiteral("/f/a"));
        QCOMPARE(recentPaths(), (QStringList{"/f/b", "/f/a"}));

        store->setCurrentFile(QStringLiteral("/f/c"), 7);
        store->setCurrentFile(QStringLiteral("/f/a"), 40);
        QCOMPARE(recentPaths(), (QStringList{"/f/a", "/f/c", "/f/b"}));
        // Closing the focused file moves the focus to the most recent file, at its line.
        store->fileClosed(QStringLiteral("/f/a"));
        QCOMPARE(store->currentFile(), QStringLiteral("/f/c"));
        QCOMPARE(store->openFiles(1).first().focusedLine, 7);

        // A file without a remembered line gets line 1, not the old focused line.
        store->setCurrentFile(QStringLiteral("/f/b"), 0); // raised to 1
        QCOMPARE(store->openFiles(1).first().focusedLine, 1);
        store->fileClosed(QStringLiteral("/f/c"));
        store->setCurrentFile(QStringLiteral("/f/d"), 30);
        store->fileClosed(QStringLiteral("/f/b"));
        store->fileOpened(QStringLiteral("/f/e"));
        store->fileClosed(QStringLiteral("/f/d"));
        QCOMPARE(store->currentFile(), QStringLiteral("/f/e"));
        QCOMPARE(store->openFiles(1).first().focusedLine, 1);

        store->fileClosed(QStringLiteral("/f/e"));
        QCOMPARE(store->currentFile(), QString());
        QVERIFY(store->openFiles(10).isEmpty());
    }

    void bufferMeta()
    {
        IdeContextStore *store = ide();
        store->fileOpened(QStringLiteral("/m/a"));
        store->fileOpened(QStringLiteral("/m/b"));
        store->setFileBufferMeta(QStringLiteral("/m/a"), 5, -1);
        QCOMPARE(recentPaths(), (QStringList{"/m/b", "/m/a"}));
        store->setFileBufferMeta(QStringLiteral("/m/c"), 3, -1);
        QCOMPARE(recentPaths(), (QStringList{"/m/c", "/m/b", "/m/a"}));
        store->setFileBufferMeta(QStringLiteral("/m/a"), -1, 9); // keeps the count
        const std::optional<IdeOpenFile> a = findFile(store->openFiles(3), QStringLiteral("/m/a"));
        QVERIFY(a);
        QCOMPARE(a->lineCount, 5);
        QCOMPARE(a->focusedLine, 9);
        QCOMPARE(findFile(store->openFiles(3), QStringLiteral("/m/b"))->lineCount, -1);
        QCOMPARE(store->openFiles(0).size(), 0);
        QCOMPARE(store->openFiles(-3).size(), 0);
    }

    void relativePaths_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("below root") << "/w/proj" << "/w/proj/src/a.cpp" << "src/a.cpp";
        QTest::newRow("outside root") << "/w/proj" << "/etc/hosts" << "/etc/hosts";
        QTest::newRow("sibling folder") << "/w/proj" << "/w/project/a" << "/w/project/a";
        QTest::newRow("other case") << "/w/proj" << "/W/PROJ/a" << "/W/PROJ/a";
        QTest::newRow("no root") << "" << "/w/proj/a" << "/w/proj/a";
        QTest::newRow("backslash is a byte of a name") << "/w/proj" << "/w/proj/a\\b" << "a\\b";
    }

    void relativePaths()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QString, shown);
        ide()->setWorkspaceRoot(root);
        QCOMPARE(ide()->toRelative(path), shown);
        ide()->fileOpened(path);
        QCOMPARE(ide()->openFiles(1).first().relativePath, shown);
    }

    void buildXml()
    {
        TestSupport::TempWorkspace ws;
        QVERIFY(ws.isValid());
        const QString onDisk = ws.write(QStringLiteral("src/disk.txt"), "a\nb\nc");
        IdeContextStore *store = ide();
        store->setWorkspaceRoot(ws.root());
        store->fileOpened(QStringLiteral("/outside/missing.txt")); // focused: opened first
        store->fileOpened(onDisk);
        store->setFileBufferMeta(ws.path(QStringLiteral("src/a.cpp")), 120, -1);
        store->setCurrentFile(ws.path(QStringLiteral("src/a.cpp")), 33);
        store->setFileBufferMeta(ws.path(QStringLiteral("empty.txt")), 0, -1);
        const QString longId = QStringLiteral("abcdefghijklmnopqrst");
        store->setOpenTerminals({longId, QStringLiteral("t2"), QStringLiteral("t3")});
        store->setTerminalMeta(longId, QStringLiteral("/w/x"), QStringLiteral("make -j3"));
        store->setTerminalMeta(longId, QString(), QString()); // keeps both
        store->setTerminalMeta(QStringLiteral("t2"), QString(), QStringLiteral("ls"));
        store->setTerminalMeta(QStringLiteral("abcdefghijkl"), QStringLiteral("/no"),
                               QStringLiteral("never shown"));
        store->setCurrentTerminal(QStringLiteral("t2"));
        QCOMPARE(store->buildXml(),
                 QStringLiteral("<open_and_recently_viewed_files>\n"
                                "- empty.txt (total lines: 0, currently focused line: 1)\n"
                                "- src/a.cpp (total lines: 120, currently focused line: 33)\n"
                                "- src/disk.txt (total lines: 3, currently focused line: 1)\n"
                                "- /outside/missing.txt (total lines: unknown, currently "
                                "focused line: 1)\n"
                                "Currently focused: src/a.cpp\n"
                                "Open terminals:\n"
                                "- abcdefghijkl cwd=/w/x last=make -j3\n"
                                "- t2 last=ls (focused)\n"
                                "- t3\n"
                                "</open_and_recently_viewed_files>"));

        // Closing a terminal drops its meta; re-opening it shows nothing old.
        store->setOpenTerminals({QStringLiteral("t3")});
        store->setOpenTerminals({QStringLiteral("t3"), QStringLiteral("t2")});
        QVERIFY(store->buildXml().contains(QLatin1String("\n- t2 (focused)\n")));
    }

    void renderedFileCap()
    {
        IdeContextStore *store = ide();
        for (int i = 0; i < 14; ++i)
            store->setFileBufferMeta(QStringLiteral("/r/f%1").arg(i), 1, -1);
        const QString xml = store->buildXml();
        QCOMPARE(xml.count(QLatin1String("(total lines:")), 12);
        QVERIFY(xml.contains(QLatin1String("/r/f13 ")));
        QVERIFY(!xml.contains(QLatin1String("/r/f1 ")));
    }

    void terminalsOnly()
    {
        IdeContextStore *store = ide();
        QCOMPARE(store->buildXml(), QString());
        store->setOpenTerminals({QStringLiteral("t1")});
        QCOMPARE(store->buildXml(), QStringLiteral("<open_and_recently_viewed_files>\nOpen "
                                                   "terminals:\n- t1\n"
                                                   "</open_and_recently_viewed_files>"));
        store->setOpenTerminals({});
        QCOMPARE(store->buildXml(), QString());
    }

    void terminalCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("exported key")
            << "export API_KEY=abc123" << "export API_KEY=[redacted]" << QStringList{"abc123"};
        QTest::newRow("bearer header and URL user")
            << "curl -H 'Authorization: Bearer xyz' https://u:tok@example.com/x"
            << "curl -H 'Authorization: [redacted]' https://example.com/x"
            << QStringList{"xyz", "u:tok@", "tok"};
        QTest::newRow("last @ of the authority")
            << "git clone https://user:p@ss@host:8443/r.git && ls"
            << "git clone https://host:8443/r.git && ls" << QStringList{"p@ss", "user"};
        QTest::newRow("every URL") << "a ssh+git://k@h b http://m:n@l?q=1"
                                   << "a ssh+git://h b http://l?q=1" << QStringList{"k@", "m:n"};
        QTest::newRow("quoted URL") << "wget \"https://x:y@h\"" << "wget \"https://h\""
                                    << QStringList{"x:y"};
        QTest::newRow("@ after the host stays")
            << "curl https://h/a@b user@host" << "curl https://h/a@b user@host" << QStringList{};
        QTest::newRow("harmless 300 characters") << QString(300, QLatin1Char('e'))
                                                 << QString(200, QLatin1Char('e')) << QStringList{};
        QTest::newRow("cut after redaction")
            << "TOKEN=" + QString(300, QLatin1Char('s')) + " rest"
            << "TOKEN=[redacted] rest" << QStringList{"sss"};
    }

    void terminalCommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, shown);
        QFETCH(QStringList, absent);
        IdeContextStore *store = ide();
        store->setOpenTerminals({QStringLiteral("agent-shell")});
        store->setTerminalMeta(QStringLiteral("agent-shell"), QStringLiteral("/w"), command);
        const QString xml = store->buildXml();
        QCOMPARE(lastCommandShown(xml), shown);
        for (const QString &secret : absent)
            QVERIFY2(!xml.contains(secret), qPrintable(secret));
    }

    void countLinesInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("one line") << "a" << 1;
        QTest::newRow("one line and feed") << "a\n" << 1;
        QTest::newRow("two lines") << "a\nb" << 2;
        QTest::newRow("two lines and feed") << "a\nb\n" << 2;
        QTest::newRow("lone feed") << "\n" << 1;
        QTest::newRow("two feeds") << "\n\n" << 2;
        QTest::newRow("carriage returns") << "a\r\nb\r\n" << 2;
    }

    void countLinesInText()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QCOMPARE(IdeContextStore::countLinesInText(text), lines);
    }

    void countLinesOnDisk_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("overWc"); // our count minus `wc -l` of the counted bytes
        QTest::newRow("ends with feed") << QByteArray("a\nb\n") << 0;
        QTest::newRow("no final feed") << QByteArray("a\nb") << 1;
        QTest::newRow("one line no feed") << QByteArray("abc") << 1;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("lone feed") << QByteArray("\n") << 0;
        QTest::newRow("NUL bytes") << QByteArray("a\0b\nc", 5) << 1;
        QByteArray big;
        for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
            big += "line " + QByteArray::number(i) + QByteArray(i % 97, 'x') + '\n';
        QTest::newRow("3 MiB") << big << 1;
        QByteArray exact(2 * 1024 * 1024, 'y');
        exact[exact.size() - 1] = '\n';
        exact[1000] = '\n';
        QTest::newRow("exactly 2 MiB ending in feed") << exact << 0;
    }

    void countLinesOnDisk()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, overWc);
        TestSupport::TempWorkspace ws;
        const QString path = ws.write(QStringLiteral("f.txt"), content);
        // Past 2 MiB and one byte only the first bytes are counted; `head -c` cuts the same.
        QByteArray counted = content;
        if (content.size() > 2 * 1024 * 1024 + 1) {
            const TestSupport::ProcessResult head = TestSupport::runProcess(
                QStringLiteral("head"), {QStringLiteral("-c"), QStringLiteral("2097153"), path});
            QCOMPARE(head.exitCode, 0);
            counted = head.out;
            QCOMPARE(counted.size(), 2 * 1024 * 1024 + 1);
        }
        const qint64 wc = wcLines(counted);
        QVERIFY(wc >= 0);
        QCOMPARE(qint64(IdeContextStore::countLinesOnDisk(path)), wc + overWc);
        QCOMPARE(IdeContextStore::countLinesOnDisk(ws.path(QStringLiteral("missing"))), -1);
    }

    // Writers on many threads while another renders: nothing breaks, caps hold.
    void stress()
    {
        const int writers = 8;
        const int rounds = 300;
        AgentModeStore::instance()->clearAll();
        AgentModeStore::instance()->setWorkspaceRoot(QStringLiteral("/s"));
        TodoStore::instance()->clearAll();
        std::atomic<bool> done{false};
        std::atomic<int> renders{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back(QThread::create([w] {
                for (int i = 0; i < rounds; ++i) {
                    const QString file = QStringLiteral("/s/f%1").arg((w * 7 + i) % 120);
                    AgentModeStore::instance()->noteFileTouch(QStringLiteral("stress"), file,
                                                              QStringLiteral("write"));
                    TodoStore::instance()->write(
                        QStringLiteral("stress"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), QString::number(i % 5)}}},
                        true);
                    ide()->fileOpened(file);
                    ide()->setFileBufferMeta(file, i, i % 3);
                    ide()->setTerminalMeta(QStringLiteral("t%1").arg(w % 3), file,
                                           QStringLiteral("run %1").arg(i));
                    ide()->setOpenTerminals({QStringLiteral("t0"), QStringLiteral("t1")});
                    ide()->setDiagnosticsSnapshot(
                        {IdeDiagnostic{file, QString(), QStringLiteral("m"), 1 + i % 4, i, 1}});
                    if (i % 50 == 0)
                        ide()->fileClosed(file);
                }
            }));
        }
        threads.emplace_back(QThread::create([&done, &renders] {
            do {
                ide()->buildXml();
                ide()->buildLintsXml();
                AgentModeStore::instance()->systemReminder(QStringLiteral("stress"));
                renders.fetch_add(1);
            } while (!done.load());
        }));
        threads.back()->start();
        for (int w = 0; w < writers; ++w)
            threads[w]->start();
        QDeadlineTimer deadline(120000);
        for (int w = 0; w < writers; ++w)
            QVERIFY(threads[w]->wait(deadline));
        done.store(true);
        QVERIFY(threads.back()->wait(deadline));
        QVERIFY(renders.load() > 0);

        const QJsonArray touched = AgentModeStore::instance()->filesTouched(QStringLiteral("stress"));
        QCOMPARE(touched.size(), 80);
        QSet<QString> touchedPaths;
        for (const QJsonValue &v : touched)
            touchedPaths.insert(v.toObject().value(QLatin1String("path")).toString());
        QCOMPARE(touchedPaths.size(), 80);
        const QStringList recent = recentPaths();
        QCOMPARE(recent.size(), 24);
        QCOMPARE(QSet<QString>(recent.begin(), recent.end()).size(), 24);
        QCOMPARE(TodoStore::instance()->todos(QStringLiteral("stress")).size(), 5);
        AgentModeStore::instance()->clearAll();
        TodoStore::instance()->clearAll();
    }
};

QTEST_GUILESS_MAIN(TstIdeContextStore)
#include "tst_idecontextstore.moc"
