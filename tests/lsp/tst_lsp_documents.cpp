/*
 * Checks how the language-server manager tracks open documents, turns edits into protocol messages
 * and files the diagnostics servers report. Some tests drive a manager with no workspace and look
 * only at its own state; others start a fake clangd over a temporary workspace and read back the
 * messages it recorded. Diagnostics are mostly injected straight into the manager's client
 * callback, so no server has to produce them, while the last test runs a real pyright. Messages
 * and change signals arrive through timers and a separate process, so the checks on them poll or
 * wait, and the server must be ready before message counts mean anything.
 */
#include "lsp/LspManager.h"

#include "LspFakeServers.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// A manager with a ready fake clangd over a fixture workspace.
struct ReadyClangd
{
    // Member order matters: destruction runs in reverse, so the manager goes first, while the
    // workspace it was given and the fake server's files still exist.
    LspFakeServers fakes;
    TestSupport::WorkspaceFixture fx;
    std::unique_ptr<LspManager> manager;

    // Returns false if the fake cannot be installed, the fixture is invalid or no client is ready
    // within five seconds. Callers wrap it in QVERIFY, so a test stops there instead of failing
    // later on missing messages.
    bool start(const QJsonObject &script = {})
    {
        if (!fakes.install(QStringLiteral("clangd"), script) || !fx.isValid())
            return false;
        manager = std::make_unique<LspManager>(fx.workspace());
        // With automatic restarts off, the explicit call below is what starts the server, so a
        // workspace change cannot restart it mid-test and disturb the message counts.
        manager->setRestartOnWorkspaceChange(false);
        manager->restartForWorkspace();
        return QTest::qWaitFor([this] { return manager->hasAnyReadyClient(); }, 5000);
    }
    // Reads what the fake has recorded so far. A message just sent may not be there yet, so
    // expected arrivals are polled with QTRY_COMPARE.
    QList<QJsonObject> sent(const QString &method) const { return fakes.messages(QStringLiteral("clangd"), method); }
};

// Leaves relativePath unset on purpose: the manager has to fill it in, and several tests compare
// the result.
LspDiagnostic diag(const QString &path, int severity, int line)
{
    LspDiagnostic d;
    d.absolutePath = path;
    d.severity = severity;
    d.line = line;
    d.endLine = line;
    return d;
}

} // namespace

class TestLspDocuments : public QObject
{
    Q_OBJECT
private slots:
    void readmeIsNotOpened();
    void relativePathOpensAbsolute();
    void secondOpenResetsVersion();
    void burstGivesOneChange();
    void saveSendsOnceAndNotAgain();
    void changeOfUnopenedOpens();
    void closeDropsPendingAndDiagnostics();
    void documentsReopenWhenReady();
    void allDiagnosticsSort();
    void noWorkspaceRelativeIsFileName();
    void outsideFileOnlyWhileOpen();
    void fileUriParsesBack();
    void pyrightDiagnosticsUnderAnOddFolder();
};

void TestLspDocuments::readmeIsNotOpened()
{
    // A null workspace is enough here, because the decision to track a file is made without a
    // server. The file need not exist on disk either.
    LspManager manager(nullptr);
    manager.documentOpened(QStringLiteral("/tmp/README.md"), QStringLiteral("x"));
    QVERIFY(!manager.isDocumentOpen(QStringLiteral("/tmp/README.md")));
}

void TestLspDocuments::relativePathOpensAbsolute()
{
    LspManager manager(nullptr);
    // The surrounding spaces must be trimmed before the path is resolved. With no workspace, the
    // base is the process's current directory.
    manager.documentOpened(QStringLiteral("  sub/a.cpp "), QStringLiteral("x"));
    QVERIFY(manager.isDocumentOpen(QDir::current().absoluteFilePath(QStringLiteral("sub/a.cpp"))));
}

void TestLspDocuments::secondOpenResetsVersion()
{
    ReadyClangd s;
    QVERIFY(s.start());
    const QString path = s.fx.write(QStringLiteral("a.cpp"), "int a;\n");
    s.manager->documentOpened(path, QStringLiteral("int a;\n"));
    s.manager->documentChanged(path, QStringLiteral("int b;\n"));
    // Opening an already open path sends a second didOpen with the new text and starts the version
    // again at 1, although the edit before it had already moved the count on.
    s.manager->documentOpened(path, QStringLiteral("int c;\n"));
    QTRY_COMPARE(s.sent(QStringLiteral("textDocument/didOpen")).size(), 2);
    const QJsonObject second = s.sent(QStringLiteral("textDocument/didOpen")).last();
    QCOMPARE(second["params"]["textDocument"]["version"].toInt(), 1);
    QCOMPARE(second["params"]["textDocument"]["text"].toString(), QStringLiteral("int c;\n"));
}

void TestLspDocuments::burstGivesOneChange()
{
    ReadyClangd s;
    QVERIFY(s.start());
    const QString path = s.fx.write(QStringLiteral("a.cpp"), "");
    s.manager->documentOpened(path, QString());
    for (int i = 0; i < 5; ++i)
        s.manager->documentChanged(path, QString::number(i));
    // The quiet period after the last edit is longer than this wait, so nothing may have been sent
    // yet. A debounce shortened below 250 ms would break the next check.
    QTest::qWait(250);
    QCOMPARE(s.sent(QStringLiteral("textDocument/didChange")).size(), 0);
    QTRY_COMPARE(s.sent(QStringLiteral("textDocument/didChange")).size(), 1);
    const QJsonObject change = s.sent(QStringLiteral("textDocument/didChange")).first();
    // Versions count edits, not messages: the open is 1 and the five edits raise it to 6, though a
    // single change carrying the last text, "4", is sent.
    QCOMPARE(change["params"]["textDocument"]["version"].toInt(), 6);
    QCOMPARE(change["params"]["contentChanges"][0]["text"].toString(), QStringLiteral("4"));
}

void TestLspDocuments::saveSendsOnceAndNotAgain()
{
    ReadyClangd s;
    QVERIFY(s.start());
    const QString path = s.fx.write(QStringLiteral("a.cpp"), "");
    s.manager->documentOpened(path, QString());
    s.manager->documentSaved(path, QStringLiteral("saved"));
    QTRY_COMPARE(s.sent(QStringLiteral("textDocument/didChange")).size(), 1);
    // Long enough for a leftover debounce timer to fire. A save that sent the text but left the
    // pending change queued would show up as a second didChange.
    QTest::qWait(700);
    QCOMPARE(s.sent(QStringLiteral("textDocument/didChange")).size(), 1);
}

void TestLspDocuments::changeOfUnopenedOpens()
{
    LspManager manager(nullptr);
    // An edit to a path never opened is treated as an open, so the text is not lost.
    manager.documentChanged(QStringLiteral("/tmp/x/b.py"), QStringLiteral("x = 1"));
    QVERIFY(manager.isDocumentOpen(QStringLiteral("/tmp/x/b.py")));
}

void TestLspDocuments::closeDropsPendingAndDiagnostics()
{
    ReadyClangd s;
    QVERIFY(s.start());
    const QString path = s.fx.write(QStringLiteral("a.cpp"), "");
    s.manager->documentOpened(path, QString());
    // The URI is empty, so the manager has to take the path from the diagnostics themselves.
    s.manager->onClientDiagnostics(QStringLiteral("clangd"), QString(), {diag(path, 1, 1)});
    QCOMPARE(s.manager->diagnosticsFor(path).size(), 1);
    QSignalSpy changed(s.manager.get(), &LspManager::diagnosticsChanged);
    // Lets the announcement of the diagnostics just injected go out, then clears it, so that the
    // count below belongs to the close alone.
    QTest::qWait(200);
    changed.clear();
    s.manager->documentChanged(path, QStringLiteral("pending"));
    s.manager->documentClosed(path);
    QCOMPARE(s.manager->diagnosticsFor(path).size(), 0);
    // The change is announced through the debounce, never from inside the close; how soon
    // the debounce fires after that is the timer's business, not something to race here.
    QCOMPARE(changed.count(), 0);
    QTRY_COMPARE(s.sent(QStringLiteral("textDocument/didClose")).size(), 1);
    QTRY_COMPARE(changed.count(), 1);
    // Outlasts the edit debounce, to prove that the close cancelled the queued "pending" text and
    // did not merely overtake it.
    QTest::qWait(500);
    QCOMPARE(s.sent(QStringLiteral("textDocument/didChange")).size(), 0);
}

void TestLspDocuments::documentsReopenWhenReady()
{
    LspFakeServers fakes;
    QVERIFY(fakes.install(QStringLiteral("clangd")));
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    manager.setRestartOnWorkspaceChange(false);
    const QString path = fx.write(QStringLiteral("a.cpp"), "");
    // Both calls come before any server runs, so the manager must remember the text itself. Once
    // the client is ready it gets one didOpen with "latest", not an open of "before" followed by a
    // change.
    manager.documentOpened(path, QStringLiteral("before"));
    manager.documentChanged(path, QStringLiteral("latest"));
    manager.restartForWorkspace();
    QTRY_COMPARE(fakes.messages(QStringLiteral("clangd"), QStringLiteral("textDocument/didOpen")).size(), 1);
    const QJsonObject open = fakes.messages(QStringLiteral("clangd"), QStringLiteral("textDocument/didOpen")).first();
    QCOMPARE(open["params"]["textDocument"]["text"].toString(), QStringLiteral("latest"));
    QCOMPARE(open["params"]["textDocument"]["uri"].toString(), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

void TestLspDocuments::allDiagnosticsSort()
{
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    const QString upper = fx.path(QStringLiteral("B.cpp"));
    const QString lower = fx.path(QStringLiteral("a.cpp"));
    // Given out of order on purpose, so the expected list can only come from sorting.
    manager.onClientDiagnostics(QStringLiteral("clangd"), QString(), {diag(lower, 2, 1), diag(lower, 1, 9), diag(lower, 1, 3)});
    manager.onClientDiagnostics(QStringLiteral("clangd"), QString(), {diag(upper, 2, 1), diag(upper, 1, 5)});
    // An empty list has no entry to carry a path, so here the URI names the file. The path is
    // still known afterwards, with nothing to show for it.
    manager.onClientDiagnostics(QStringLiteral("clangd"), QUrl::fromLocalFile(fx.path(QStringLiteral("c.cpp"))).toString(), {});
    QStringList order;
    for (const LspDiagnostic &d : manager.allDiagnostics())
        order.append(QStringLiteral("%1:%2:%3").arg(d.severity).arg(d.relativePath).arg(d.line));
    // Severity comes first, then relative path, then line. Paths compare by character code, so
    // "B.cpp" sorts before "a.cpp"; ignoring case would swap them.
    QCOMPARE(order, (QStringList{"1:B.cpp:5", "1:a.cpp:3", "1:a.cpp:9", "2:B.cpp:1", "2:a.cpp:1"}));
    QVERIFY(manager.diagnosticPaths().contains(fx.path(QStringLiteral("c.cpp"))));
}

void TestLspDocuments::noWorkspaceRelativeIsFileName()
{
    LspManager manager(nullptr);
    manager.onClientDiagnostics(QStringLiteral("clangd"), QString(), {diag(QStringLiteral("/tmp/q/z.cpp"), 1, 1)});
    // value(0) gives a default entry if the list is empty, so a lost diagnostic fails the
    // comparison instead of crashing.
    QCOMPARE(manager.allDiagnostics().value(0).relativePath, QStringLiteral("z.cpp"));
}

// A header outside the folder (reached by Go to Definition): its diagnostics are listed under
// its absolute path while its tab is open, and neither before nor after.
void TestLspDocuments::outsideFileOnlyWhileOpen()
{
    ReadyClangd s;
    QVERIFY(s.start());
    QTemporaryDir outside;
    const QString header = QDir(outside.path()).filePath(QStringLiteral("vector.h"));
    QFile file(header);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("int v;\n");
    file.close();
    const QString inside = s.fx.write(QStringLiteral("src/a.cpp"), "int a;\n");

    // Not open: what the server says of it is not kept; a file of the folder is.
    s.manager->onClientDiagnostics(QStringLiteral("clangd"), QString(), {diag(header, 1, 1)});
    s.manager->onClientDiagnostics(QStringLiteral("clangd"), QString(), {diag(inside, 1, 2)});
    QCOMPARE(s.manager->diagnosticsFor(header).size(), 0);
    QCOMPARE(s.manager->allDiagnostics().size(), 1);
    QCOMPARE(s.manager->allDiagnostics().value(0).relativePath, QStringLiteral("src/a.cpp"));

    s.manager->documentOpened(header, QStringLiteral("int v;\n"));
    s.manager->onClientDiagnostics(QStringLiteral("clangd"), QString(), {diag(header, 1, 1)});
    QCOMPARE(s.manager->diagnosticsFor(header).size(), 1);
    // A path outside the workspace has no useful relative form, so the absolute path stands in for
    // it.
    QCOMPARE(s.manager->diagnosticsFor(header).value(0).relativePath, header);

    s.manager->documentClosed(header);
    QCOMPARE(s.manager->diagnosticsFor(header).size(), 0);
    // A late report after the close does not bring them back.
    s.manager->onClientDiagnostics(QStringLiteral("clangd"), QString(), {diag(header, 1, 1)});
    QCOMPARE(s.manager->diagnosticsFor(header).size(), 0);
    // The one left is the entry for src/a.cpp, which closing the header must not touch.
    QCOMPARE(s.manager->allDiagnostics().size(), 1);
}

void TestLspDocuments::fileUriParsesBack()
{
    QTemporaryDir dir;
    // The space, '#', '?' and 'é' all need escaping. Left raw, '#' would start a fragment and '?'
    // after it would be swallowed into that fragment.
    const QString path = dir.path() + QStringLiteral("/a b/c#d?é.py");
    const QString uri = LspManager::fileUri(path);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, urllib.parse as u; p = u.urlparse(sys.argv[1]); "
                                 "print(p.scheme + '|' + u.unquote(p.path) + '|' + p.query + '|' + p.fragment)"),
                  uri});
    QVERIFY(python.waitForFinished(10000));
    // Python's parser serves as an independent judge: the whole path must come back, with query
    // and fragment empty, hence the two trailing bars.
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), QStringLiteral("file|%1||").arg(path));
    QCOMPARE(LspManager::pathFromUri(uri), path);
}

void TestLspDocuments::pyrightDiagnosticsUnderAnOddFolder()
{
    const QString bin = qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/node/node_modules/.bin");
    QVERIFY2(QFileInfo(bin + QStringLiteral("/pyright-langserver")).isExecutable(),
             qPrintable(bin + QStringLiteral(" has no pyright-langserver (./dev.sh deps installs it)")));
    const QByteArray oldPath = qgetenv("PATH");
    // The server is looked up through PATH, so the change must be in place during the restart. It
    // is undone before the next check, since a failing check returns at once and would leak the
    // altered PATH into later tests.
    qputenv("PATH", bin.toUtf8() + ":/usr/bin:/bin");
    TestSupport::WorkspaceFixture fx;
    const QString path = fx.write(QStringLiteral("py#x a/bad.py"), "x: int = \"text\"\n");
    LspManager manager(fx.workspace());
    manager.setRestartOnWorkspaceChange(false);
    manager.restartForWorkspace();
    qputenv("PATH", oldPath);
    // The limits are generous because a real server has to start and analyse the file.
    QTRY_VERIFY_WITH_TIMEOUT(manager.hasReadyClientForPath(path), 60000);
    manager.documentOpened(path, QString::fromUtf8(fx.read(QStringLiteral("py#x a/bad.py"))));
    QTRY_VERIFY_WITH_TIMEOUT(!manager.diagnosticsFor(path).isEmpty(), 60000);
    const LspDiagnostic first = manager.diagnosticsFor(path).first();
    // The folder name holds '#' and a space, so this matches only if the URI survives the trip to
    // the server and back.
    QCOMPARE(first.absolutePath, path);
    QCOMPARE(first.relativePath, QStringLiteral("py#x a/bad.py"));
    // Severity 1 is an error in the protocol: a string assigned to a variable declared int.
    QCOMPARE(first.severity, 1);
}

// Runs under QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLspDocuments)
#include "tst_lsp_documents.moc"
