/*
 * Runs LspClient against the real clangd and pyright to check the handshake, diagnostics and
 * symbol requests. Each test writes a small project to a temporary directory, starts the server on
 * it, waits until the client is ready or has failed, then sends requests and passes the raw
 * replies to the LspManager parsers. Replies arrive through the event loop, so the tests wait in
 * the QTRY macros, with long limits because real servers can be slow to start.
 */
#include "lsp/LspClient.h"
#include "lsp/LspManager.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// The client against the real servers. A missing server fails: ./dev.sh installs both.
class TestLspPeers : public QObject
{
    Q_OBJECT

private slots:
    void clangd();
    void pyright();

private:
    // Creates missing parent folders and returns true if the whole text was accepted. A failed
    // mkpath needs no check, because open() then fails as well.
    static bool writeFile(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    }
    static QString rootUri(const QString &root) { return QUrl::fromLocalFile(root).toString(); }
};

void TestLspPeers::clangd()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("clangd"));
    QVERIFY2(!program.isEmpty(), "clangd is not installed (./dev.sh deps installs it)");

    QTemporaryDir tmp;
    // The server may report resolved paths, so the file names compared later must not go through a
    // symbolic link.
    const QString root = QDir(tmp.path()).canonicalPath();
    // clangd reads its compiler flags from this file, one per line, when there is no compilation
    // database.
    QVERIFY(writeFile(root + QStringLiteral("/compile_flags.txt"), "-xc++\n-std=c++17\n"));
    // The line and column numbers expected below are counted in this text, so edits here must be
    // matched there.
    const QByteArray source = "struct Point {\n"
                              "    int x;\n"
                              "    int y;\n"
                              "};\n"
                              "int main() {\n"
                              "    return undeclaredThing;\n"
                              "}\n";
    const QString file = root + QStringLiteral("/main.cpp");
    QVERIFY(writeFile(file, source));
    const QString uri = QUrl::fromLocalFile(file).toString();

    LspClient client(QStringLiteral("clangd"));
    // Both spies are attached before start(), so an early signal is not missed.
    QSignalSpy published(&client, &LspClient::diagnosticsPublished);
    QSignalSpy failed(&client, &LspClient::failed);
    QVERIFY(client.start(program, {QStringLiteral("--log=error")}, root, rootUri(root)));
    // Failure ends the wait too, so a broken server is reported with its own message instead of a
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady() || !failed.isEmpty(), 30000);
    // value() returns a default for an empty list, so building this message does no harm when
    // nothing failed.
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));

    client.didOpen(uri, QStringLiteral("cpp"), QString::fromUtf8(source), 1);
    // Searches all publications so far, since a server may publish several times for one file. An
    // empty message means that the error has not been reported yet.
    const auto undeclared = [&]() -> LspDiagnostic {
        for (const QList<QVariant> &args : published)
            if (args.at(0).toString() == uri)
                for (const LspDiagnostic &d : args.at(1).value<QList<LspDiagnostic>>())
                    if (d.message.contains(QLatin1String("undeclaredThing")))
                        return d;
        return {};
    };
    QTRY_VERIFY_WITH_TIMEOUT(!undeclared().message.isEmpty(), 60000);
    const LspDiagnostic d = undeclared();
    QCOMPARE(d.absolutePath, file);
    QCOMPARE(d.severity, 1);
    QCOMPARE(d.line, 6);
    QCOMPARE(d.column, 12); // "    return " is 11 units
    // The end column is exclusive: 15 characters from column 12 give 27.
    QCOMPARE(d.endColumn, 12 + int(qstrlen("undeclaredThing")));

    QJsonValue symbols;
    bool answered = false;
    // The check inside returns from the lambda alone. After an error answered stays false, and the
    // wait below fails as well.
    client.documentSymbol(uri, [&](const QJsonValue &result, const QJsonObject &error) {
        QVERIFY2(error.isEmpty(), QJsonDocument(error).toJson().constData());
        symbols = result;
        answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
    const QList<LspDocumentSymbol> tree = LspManager::parseDocumentSymbolsResult(symbols);
    QCOMPARE(tree.size(), 2);
    QCOMPARE(tree.at(0).name, QStringLiteral("Point"));
    QCOMPARE(tree.at(0).line, 1);
    // The struct's name starts after the 7 characters of "struct ", which shows that the selection
    // range was used.
    QCOMPARE(tree.at(0).column, 8);
    QCOMPARE(tree.at(0).children.size(), 2);
    QCOMPARE(tree.at(0).children.at(1).name, QStringLiteral("y"));
    QCOMPARE(tree.at(0).children.at(1).line, 3);
    QCOMPARE(tree.at(1).name, QStringLiteral("main"));
    client.stop();
    QVERIFY(!client.isRunning());
}

void TestLspPeers::pyright()
{
    // Uses the copy under the source tree, not one on the PATH. If the variable is unset, the path
    // begins at /tests and the next check fails.
    const QString program =
        qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/node/node_modules/.bin/pyright-langserver");
    QVERIFY2(QFileInfo(program).isExecutable(),
             qPrintable(program + QStringLiteral(" is missing (./dev.sh deps installs it)")));

    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    QVERIFY(writeFile(root + QStringLiteral("/calc/ops.py"), "def add(a, b):\n    return a + b\n"));
    WorkspaceService workspace(nullptr);
    QVERIFY(workspace.open(root).ok);
    // Serves purely as a parser that knows the workspace root; the separate client below talks to
    // the server.
    LspManager manager(&workspace);

    LspClient client(QStringLiteral("pyright"));
    QSignalSpy failed(&client, &LspClient::failed);
    QVERIFY(client.start(program, {QStringLiteral("--stdio")}, root, rootUri(root)));
    QTRY_VERIFY_WITH_TIMEOUT(client.isReady() || !failed.isEmpty(), 60000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));

    // The file is never opened: the server finds it only below the root it was told.
    QList<LspWorkspaceSymbol> found;
    // An empty answer may just mean that the server has not scanned the folder yet, so the query
    // is repeated up to 40 times, half a second apart. That allows at least 20 seconds before the
    // test gives up.
    for (int attempt = 0; attempt < 40 && found.isEmpty(); ++attempt) {
        bool answered = false;
        // The query is a mere prefix and may match other symbols, so the results are filtered by
        // exact name. An error reply is ignored and leads to another attempt.
        client.workspaceSymbol(QStringLiteral("ad"), [&](const QJsonValue &result, const QJsonObject &) {
            for (const LspWorkspaceSymbol &s : manager.parseWorkspaceSymbolsResult(result))
                if (s.name == QLatin1String("add"))
                    found.append(s);
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        if (found.isEmpty())
            QTest::qWait(500);
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).relativePath, QStringLiteral("calc/ops.py"));
    QCOMPARE(found.at(0).line, 1);
    QCOMPARE(found.at(0).kind, 12); // Function
    client.stop();
}

QTEST_GUILESS_MAIN(TestLspPeers)
#include "tst_lsp_peers.moc"
