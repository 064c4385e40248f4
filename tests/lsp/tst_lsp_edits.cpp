#include "lsp/LspManager.h"

#include "LspClangdSession.h"
#include "LspFakeServers.h"
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <memory>

namespace {

QJsonObject textEdit(int sl, int sc, int el, int ec, const QString &text)
{
    auto pos = [](int l, int c) { return QJsonObject{{"line", l}, {"character", c}}; };
    return {{"range", QJsonObject{{"start", pos(sl, sc)}, {"end", pos(el, ec)}}}, {"newText", text}};
}

QString uriOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

class TestLspEdits : public QObject
{
    Q_OBJECT
private slots:
    void textEdits_data();
    void textEdits();
    void versionAndShapes();
    void containment_data();
    void containment();
    void extraFolderTargetApplied();
    void missingFileCreatedWithParents();
    void twoEditsOfOneFileWrittenOnce();
    void folderTargetFailsAndWritesNothing();
    void latin1FileRefused();
    void byteOrderMarkKept();
    void requestsRefuseWithoutServer();
    void secondWriteFailsReportsFirst();
    void serverEditsNeedACommand();
    void openDocumentEditedOnItsText();
    void requestAnswers_data();
    void requestAnswers();
    void workerThreadHopsToGuiThread();
    void busyGuiThreadTimesOut();
    void clangdRenamesAcrossFiles();
    void clangdFormatsTheModifiedBuffer();
};

void TestLspEdits::textEdits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonArray>("edits");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ascending order") << "abc\ndef\n"
                                     << QJsonArray{textEdit(0, 0, 0, 1, "X"), textEdit(1, 1, 1, 2, "Y")}
                                     << "Xbc\ndYf\n";
    QTest::newRow("crlf keeps the carriage return") << "ab\r\ncd\r\n"
                                                    << QJsonArray{textEdit(0, 2, 0, 2, "!")} << "ab!\r\ncd\r\n";
    QTest::newRow("character past the line end is clamped")
        << "0123456789\nnext\n" << QJsonArray{textEdit(0, 50, 0, 50, "!")} << "0123456789!\nnext\n";
    QTest::newRow("line past the last break is the end") << "a\nb" << QJsonArray{textEdit(9, 0, 9, 0, "!")}
                                                         << "a\nb!";
    QTest::newRow("inserts at one position keep array order")
        << "x" << QJsonArray{textEdit(0, 0, 0, 0, "1"), textEdit(0, 0, 0, 0, "2"), textEdit(0, 0, 0, 0, "3")}
        << "123x";
    QTest::newRow("end before start is skipped") << "abc" << QJsonArray{textEdit(0, 2, 0, 1, "Z")} << "abc";
    QTest::newRow("negative character is skipped, the rest applies")
        << "abc" << QJsonArray{textEdit(0, -1, 0, 1, "Z"), textEdit(0, 3, 0, 3, "!")} << "abc!";
}

void TestLspEdits::textEdits()
{
    QFETCH(QString, text);
    QFETCH(QJsonArray, edits);
    QFETCH(QString, expected);
    QCOMPARE(LspManager::applyTextEdits(text, edits), expected);
}

void TestLspEdits::versionAndShapes()
{
    const QString root = QStringLiteral("/ws");
    const QString path = QStringLiteral("/ws/a.cpp");
    auto provider = [](const QString &) {
        LspManager::EditSource s;
        s.ok = true;
        s.text = QStringLiteral("abc");
        s.version = 4;
        return s;
    };
    const QJsonArray e{textEdit(0, 0, 0, 0, "X")};
    QList<LspManager::EditOutput> out;
    QString error;

    const QJsonObject stale{{"documentChanges",
                             QJsonArray{QJsonObject{{"textDocument", QJsonObject{{"uri", uriOf(path)}, {"version", 3}}},
                                                    {"edits", e}}}}};
    QVERIFY(!LspManager::computeWorkspaceEdit(stale, provider, {root}, &out, &error));
    QCOMPARE(error, QStringLiteral("Document changed since the edit was computed"));

    // "documentChanges" wins over "changes"; an empty one gives way to it.
    const QJsonObject both{{"documentChanges",
                            QJsonArray{QJsonObject{{"textDocument", QJsonObject{{"uri", uriOf(path)}, {"version", 4}}},
                                                   {"edits", e}}}},
                           {"changes", QJsonObject{{uriOf(path), QJsonArray{textEdit(0, 3, 0, 3, "Z")}}}}};
    QVERIFY(LspManager::computeWorkspaceEdit(both, provider, {root}, &out, &error));
    QCOMPARE(out.value(0).text, QStringLiteral("Xabc"));
    const QJsonObject emptyChanges{{"documentChanges", QJsonArray{}},
                                   {"changes", QJsonObject{{uriOf(path), QJsonArray{textEdit(0, 3, 0, 3, "Z")}}}}};
    QVERIFY(LspManager::computeWorkspaceEdit(emptyChanges, provider, {root}, &out, &error));
    QCOMPARE(out.value(0).text, QStringLiteral("abcZ"));

    const QJsonObject onlyRename{{"documentChanges", QJsonArray{QJsonObject{{"kind", "rename"}}}}};
    QVERIFY(!LspManager::computeWorkspaceEdit(onlyRename, provider, {root}, &out, &error));
    QCOMPARE(error, QStringLiteral("Empty workspace edit"));
}

void TestLspEdits::containment_data()
{
    QTest::addColumn<QString>("relativeUri"); // "@" is replaced by the outside folder, "~" by the root
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("non-file uri") << "untitled:a.cpp" << "Unsupported document URI: ";
    QTest::newRow("dot-dot out of the root") << "~/../outside/victim.txt" << "Path escapes the workspace root: ";
    QTest::newRow("link out of the root") << "~/link/victim.txt" << "Path escapes the workspace root: ";
}

void TestLspEdits::containment()
{
    QFETCH(QString, relativeUri);
    QFETCH(QString, errorStart);
    TestSupport::WorkspaceFixture fx;
    QVERIFY(fx.isValid());
    const QString victim = fx.outsidePath(QStringLiteral("victim.txt"));
    QVERIFY(TestSupport::WorkspaceFixture::writeFile(victim, "keep\n"));
    QVERIFY(QFile::link(fx.outsideRoot(), fx.path(QStringLiteral("link"))));
    const QString inside = fx.write(QStringLiteral("in.cpp"), "int a;\n");
    QString uri = relativeUri;
    if (uri.startsWith(QLatin1Char('~')))
        uri = QStringLiteral("file://") + fx.root() + uri.mid(1);

    LspManager manager(fx.workspace());
    QSignalSpy mutated(&manager, &LspManager::filesMutated);
    const QJsonObject edit{{"changes", QJsonObject{{uriOf(inside), QJsonArray{textEdit(0, 0, 0, 0, "X")}},
                                                   {uri, QJsonArray{textEdit(0, 0, 0, 0, "X")}}}}};
    QString error;
    QVERIFY(!manager.applyWorkspaceEdit(edit, nullptr, &error));
    QVERIFY2(error.startsWith(errorStart), qPrintable(error));
    QCOMPARE(TestSupport::WorkspaceFixture::readFile(victim), QByteArray("keep\n"));
    QCOMPARE(fx.read(QStringLiteral("in.cpp")), QByteArray("int a;\n"));
    QCOMPARE(mutated.count(), 0);
}

void TestLspEdits::extraFolderTargetApplied()
{
    TestSupport::WorkspaceFixture fx(true);
    QVERIFY(fx.isValid());
    const QString target = fx.extraPath(QStringLiteral("x.py"));
    QVERIFY(TestSupport::WorkspaceFixture::writeFile(target, "a = 1\n"));
    LspManager manager(fx.workspace());
    int files = 0;
    QString error;
    QVERIFY2(manager.applyWorkspaceEdit({{"changes", QJsonObject{{uriOf(target),
                                                                    QJsonArray{textEdit(0, 0, 0, 1, "b")}}}}},
                                        &files, &error),
             qPrintable(error));
    QCOMPARE(files, 1);
    QCOMPARE(TestSupport::WorkspaceFixture::readFile(target), QByteArray("b = 1\n"));
}

void TestLspEdits::missingFileCreatedWithParents()
{
    TestSupport::WorkspaceFixture fx;
    LspManager manager(fx.workspace());
    QSignalSpy mutated(&manager, &LspManager::filesMutated);
    const QString target = fx.path(QStringLiteral("new/deep/n.cpp"));
    QString error;
    QVERIFY2(manager.applyWorkspaceEdit({{"changes", QJsonObject{{uriOf(target),
                                                                    QJsonArray{textEdit(0, 0, 0, 0, "int n;\n")}}}}},
                                        nullptr, &error),
             qPrintable(error));
    QCOMPARE(fx.read(QStringLiteral("new/deep/n.cpp")), QByteArray("int n;\n"));
    QCOMPARE(mutated.count(), 1);
    QCOMPARE(mutated.first().first().toStringList(), QStringList{target});
}

void TestLspEdits::twoEditsOfOneFileWrittenOnce()
{
    TestSupport::WorkspaceFixture fx;
    const QString target = fx.write(QStringLiteral("a.cpp"), "abc\n");
    LspManager manager(fx.workspace());
    QSignalSpy mutated(&manager, &LspManager::filesMutated);
    const QJsonObject doc1{{"textDocument", QJsonObject{{"uri", uriOf(target)}, {"version", QJsonValue()}}},
                           {"edits", QJsonArray{textEdit(0, 0, 0, 1, "X")}}};
    const QJsonObject doc2{{"textDocument", QJsonObject{{"uri", uriOf(target)}, {"version", QJsonValue()}}},
                           {"edits", QJsonArray{textEdit(0, 0, 0, 1, "Y")}}};
    int files = 0;
    QVERIFY(manager.applyWorkspaceEdit({{"documentChanges", QJsonArray{doc1, doc2}}}, &files));
    QCOMPARE(files, 1);
    QCOMPARE(fx.read(QStringLiteral("a.cpp")), QByteArray("Ybc\n"));
    QCOMPARE(mutated.first().first().toStringList().size(), 1);

    // An edit that changes nothing still counts.
    QVERIFY(manager.applyWorkspaceEdit({{"changes", QJsonObject{{uriOf(target), QJsonArray{}}}}}, &files));
    QCOMPARE(files, 1);
}

void TestLspEdits::folderTargetFailsAndWritesNothing()
{
    TestSupport::WorkspaceFixture fx;
    const QString first = fx.write(QStringLiteral("a.cpp"), "abc\n");
    QVERIFY(fx.mkdir(QStringLiteral("dir.cpp")));
    LspManager manager(fx.workspace());
    QSignalSpy mutated(&manager, &LspManager::filesMutated);
    const QJsonObject edit{{"documentChanges",
                            QJsonArray{QJsonObject{{"textDocument", QJsonObject{{"uri", uriOf(first)}}},
                                                   {"edits", QJsonArray{textEdit(0, 0, 0, 0, "X")}}},
                                       QJsonObject{{"textDocument",
                                                    QJsonObject{{"uri", uriOf(fx.path(QStringLiteral("dir.cpp")))}}},
                                                   {"edits", QJsonArray{textEdit(0, 0, 0, 0, "X")}}}}}};
    QString error;
    QVERIFY(!manager.applyWorkspaceEdit(edit, nullptr, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(fx.read(QStringLiteral("a.cpp")), QByteArray("abc\n"));
    QCOMPARE(mutated.count(), 0);
}

void TestLspEdits::latin1FileRefused()
{
    TestSupport::WorkspaceFixture fx;
    const QString target = fx.write(QStringLiteral("l.py"), "caf\xe9\n");
    LspManager manager(fx.workspace());
    QString error;
    QVERIFY(!manager.applyWorkspaceEdit({{"changes", QJsonObject{{uriOf(target),
                                                                     QJsonArray{textEdit(0, 0, 0, 0, "X")}}}}},
                                        nullptr, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(fx.read(QStringLiteral("l.py")), QByteArray("caf\xe9\n"));
}

void TestLspEdits::byteOrderMarkKept()
{
    TestSupport::WorkspaceFixture fx;
    const QString target = fx.write(QStringLiteral("b.py"), "\xEF\xBB\xBF" "a = 1\n");
    LspManager manager(fx.workspace());
    QVERIFY(manager.applyWorkspaceEdit({{"changes", QJsonObject{{uriOf(target),
                                                                    QJsonArray{textEdit(0, 0, 0, 1, "b")}}}}}));
    QCOMPARE(fx.read(QStringLiteral("b.py")), QByteArray("\xEF\xBB\xBF" "b = 1\n"));
}

void TestLspEdits::requestsRefuseWithoutServer()
{
    TestSupport::WorkspaceFixture fx;
    const QString target = fx.write(QStringLiteral("a.cpp"), "int a;\n");
    LspManager manager(fx.workspace());
    QString renameError;
    manager.requestRename(target, 1, 1, QStringLiteral("  "), [&](bool ok, const QString &e, int) {
        QVERIFY(!ok);
        renameError = e;
    });
    QCOMPARE(renameError, QStringLiteral("Empty name"));
    manager.requestRename(target, 1, 1, QStringLiteral("b"), [&](bool, const QString &e, int) { renameError = e; });
    QCOMPARE(renameError, QStringLiteral("Document not open"));
    manager.documentOpened(target, QStringLiteral("int a;\n"));
    QString formatError;
    manager.requestFormatDocument(target, [&](bool, const QString &e) { formatError = e; });
    QCOMPARE(formatError, QStringLiteral("Language server not ready"));
    QString commandError;
    manager.requestExecuteCommand(target, QStringLiteral(" "), {}, [&](bool, const QString &e) { commandError = e; });
    QCOMPARE(commandError, QStringLiteral("Empty command"));
}

namespace {

// A ready fake clangd (with the given handlers) over a fixture workspace with a.cpp open.
struct Session
{
    LspFakeServers fakes;
    TestSupport::WorkspaceFixture fx;
    std::unique_ptr<LspManager> manager;
    QString doc;

    bool start(const QJsonObject &handlers, const QByteArray &content = "int a;\n")
    {
        if (!fakes.install(QStringLiteral("clangd"), {{"on", handlers}}))
            return false;
        doc = fx.write(QStringLiteral("a.cpp"), content);
        manager = std::make_unique<LspManager>(fx.workspace());
        manager->setRestartOnWorkspaceChange(false);
        manager->restartForWorkspace();
        manager->documentOpened(doc, QString::fromUtf8(content));
        return QTest::qWaitFor([this] { return manager->hasAnyReadyClient(); }, 5000);
    }
    QList<QJsonObject> replies() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &m : fakes.messages(QStringLiteral("clangd")))
            if (m.value(QLatin1String("id")) == QJsonValue(99) && m.contains(QLatin1String("result")))
                out.append(m.value(QLatin1String("result")).toObject());
        return out;
    }
};

QJsonObject applyEditRequest(const QString &uri)
{
    const QJsonObject changes{{uri, QJsonArray{textEdit(0, 0, 0, 0, "// s\n")}}};
    const QJsonObject params{{"edit", QJsonObject{{"changes", changes}}}};
    const QJsonObject message{{"jsonrpc", "2.0"}, {"id", 99}, {"method", "workspace/applyEdit"}, {"params", params}};
    return {{"send", message}};
}

} // namespace

void TestLspEdits::secondWriteFailsReportsFirst()
{
    TestSupport::WorkspaceFixture fx;
    const QString a = fx.write(QStringLiteral("a.cpp"), "a\n");
    const QString b = fx.write(QStringLiteral("b.cpp"), "b\n");
    FailingFileBackend *backend = fx.installFailingBackend();
    backend->failOn(FailingFileBackend::Op::Write, 2, QStringLiteral("io_error"), QStringLiteral("Disk full"));
    LspManager manager(fx.workspace());
    QSignalSpy mutated(&manager, &LspManager::filesMutated);
    const QJsonArray x{textEdit(0, 0, 0, 0, "X")};
    QString error;
    QVERIFY(!manager.applyWorkspaceEdit({{"documentChanges",
                                          QJsonArray{QJsonObject{{"textDocument", QJsonObject{{"uri", uriOf(a)}}}, {"edits", x}},
                                                     QJsonObject{{"textDocument", QJsonObject{{"uri", uriOf(b)}}}, {"edits", x}}}}},
                                        nullptr, &error));
    QCOMPARE(error, QStringLiteral("Disk full"));
    QCOMPARE(mutated.count(), 1);
    QCOMPARE(mutated.first().first().toStringList().size(), 1);
}

void TestLspEdits::serverEditsNeedACommand()
{
    Session s;
    QVERIFY(s.fx.isValid());
    s.doc = s.fx.write(QStringLiteral("a.cpp"), "int a;\n");
    const QString uri = uriOf(s.doc);
    QVERIFY(s.fakes.install(QStringLiteral("clangd"),
                            {{"on", QJsonObject{{"initialized", QJsonObject{{"then", QJsonArray{applyEditRequest(uri)}}}},
                                                {"workspace/executeCommand",
                                                 QJsonObject{{"never", true}, {"then", QJsonArray{applyEditRequest(uri)}}}}}}}));
    s.manager = std::make_unique<LspManager>(s.fx.workspace());
    s.manager->setRestartOnWorkspaceChange(false);
    s.manager->restartForWorkspace();
    s.manager->documentOpened(s.doc, QStringLiteral("int a;\n"));
    QTRY_COMPARE(s.replies().size(), 1);
    QCOMPARE(s.replies()[0], (QJsonObject{{"applied", false}, {"failureReason", "Edit not requested"}}));
    QCOMPARE(s.fx.read(QStringLiteral("a.cpp")), QByteArray("int a;\n"));

    s.manager->requestExecuteCommand(s.doc, QStringLiteral("fix"), {}, [](bool, const QString &) {});
    QTRY_COMPARE(s.replies().size(), 2);
    QCOMPARE(s.replies()[1], (QJsonObject{{"applied", true}, {"failureReason", ""}}));
    QCOMPARE(s.fx.read(QStringLiteral("a.cpp")), QByteArray("// s\nint a;\n"));
}

void TestLspEdits::openDocumentEditedOnItsText()
{
    Session s;
    QVERIFY(s.start({}));
    s.manager->documentChanged(s.doc, QStringLiteral("int a;\nint unsaved;\n"));
    const QJsonObject edit{{"changes", QJsonObject{{uriOf(s.doc), QJsonArray{textEdit(0, 4, 0, 5, "z")}}}}};
    QVERIFY(s.manager->applyWorkspaceEdit(edit));
    QCOMPARE(s.fx.read(QStringLiteral("a.cpp")), QByteArray("int z;\nint unsaved;\n"));
    // Version 2 now; one computed against version 1 is stale.
    const QJsonObject stale{{"documentChanges",
                             QJsonArray{QJsonObject{{"textDocument", QJsonObject{{"uri", uriOf(s.doc)}, {"version", 1}}},
                                                    {"edits", QJsonArray{textEdit(0, 0, 0, 0, "X")}}}}}};
    QString error;
    QVERIFY(!s.manager->applyWorkspaceEdit(stale, nullptr, &error));
    QCOMPARE(error, QStringLiteral("Document changed since the edit was computed"));
}

void TestLspEdits::requestAnswers_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QJsonObject>("handler");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("format []") << "format" << QJsonObject{{"result", QJsonArray{}}} << true << "" << QByteArray("int a;\n");
    QTest::newRow("format null") << "format" << QJsonObject{{"result", QJsonValue()}} << true << "" << QByteArray("int a;\n");
    QTest::newRow("format edits") << "format" << QJsonObject{{"result", QJsonArray{textEdit(0, 3, 0, 4, "  ")}}} << true << ""
                                  << QByteArray("int  a;\n");
    QTest::newRow("format error") << "format" << QJsonObject{{"error", QJsonObject{{"code", 1}}}} << false << "format failed"
                                  << QByteArray("int a;\n");
    QTest::newRow("rename null") << "rename" << QJsonObject{{"result", QJsonValue()}} << false << "No edits returned"
                                 << QByteArray("int a;\n");
    QTest::newRow("rename error text") << "rename" << QJsonObject{{"error", QJsonObject{{"code", 1}, {"message", "bad"}}}} << false
                                       << "bad" << QByteArray("int a;\n");
    QTest::newRow("command error") << "command" << QJsonObject{{"error", QJsonObject{{"code", 1}}}} << false << "command failed"
                                   << QByteArray("int a;\n");
}

void TestLspEdits::requestAnswers()
{
    QFETCH(QString, request);
    QFETCH(QJsonObject, handler);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QByteArray, content);
    const QString method = request == QLatin1String("format") ? QStringLiteral("textDocument/formatting")
                           : request == QLatin1String("rename") ? QStringLiteral("textDocument/rename")
                                                                : QStringLiteral("workspace/executeCommand");
    Session s;
    QVERIFY(s.start({{method, handler}}));
    bool called = false;
    bool gotOk = false;
    QString gotError;
    auto done = [&](bool o, const QString &e) {
        called = true;
        gotOk = o;
        gotError = e;
    };
    if (request == QLatin1String("format"))
        s.manager->requestFormatDocument(s.doc, done);
    else if (request == QLatin1String("rename"))
        s.manager->requestRename(s.doc, 1, 5, QStringLiteral(" b "), [&](bool o, const QString &e, int) { done(o, e); });
    else
        s.manager->requestExecuteCommand(s.doc, QStringLiteral("cmd"), {}, done);
    QTRY_VERIFY(called);
    QCOMPARE(gotOk, ok);
    QCOMPARE(gotError, error);
    QCOMPARE(s.fx.read(QStringLiteral("a.cpp")), content);
    if (request == QLatin1String("rename"))
        QCOMPARE(s.fakes.messages(QStringLiteral("clangd"), method).value(0).value(QLatin1String("params")).toObject().value(QLatin1String("newName")).toString(),
                 QStringLiteral(" b "));
}

void TestLspEdits::workerThreadHopsToGuiThread()
{
    TestSupport::WorkspaceFixture fx;
    const QString a = fx.write(QStringLiteral("a.cpp"), "a\n");
    LspManager manager(fx.workspace());
    QThread *mutatedOn = nullptr;
    connect(&manager, &LspManager::filesMutated, this, [&] { mutatedOn = QThread::currentThread(); }, Qt::DirectConnection);
    bool ok = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ok = manager.applyWorkspaceEditPublic({{"changes", QJsonObject{{uriOf(a), QJsonArray{textEdit(0, 0, 0, 1, "b")}}}}});
    }));
    worker->start();
    QTRY_VERIFY(worker->isFinished());
    QVERIFY(ok);
    QCOMPARE(mutatedOn, QThread::currentThread());
    QCOMPARE(fx.read(QStringLiteral("a.cpp")), QByteArray("b\n"));
}

void TestLspEdits::busyGuiThreadTimesOut()
{
    TestSupport::WorkspaceFixture fx;
    const QString a = fx.write(QStringLiteral("a.cpp"), "a\n");
    LspManager manager(fx.workspace());
    bool ok = true;
    QString error;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ok = manager.applyWorkspaceEditPublic({{"changes", QJsonObject{{uriOf(a), QJsonArray{textEdit(0, 0, 0, 1, "b")}}}}},
                                              nullptr, &error);
    }));
    worker->start();
    // The GUI thread stays busy past the 20 s bound.
    QVERIFY(worker->wait(25000));
    QVERIFY(!ok);
    QCOMPARE(error, QStringLiteral("Language server manager did not answer"));
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(fx.read(QStringLiteral("a.cpp")), QByteArray("a\n"));
}

void TestLspEdits::clangdRenamesAcrossFiles()
{
    LspClangdSession s;
    s.fx.write(QStringLiteral("calc.h"), "#pragma once\nint add(int a, int b);\n");
    s.fx.write(QStringLiteral("calc.cpp"), "#include \"calc.h\"\nint add(int a, int b) { return a + b; }\n");
    s.fx.write(QStringLiteral("main.cpp"), "#include \"calc.h\"\nint main() { return add(1, 2); }\n");
    QVERIFY2(s.start({QStringLiteral("calc.cpp"), QStringLiteral("main.cpp")}), "clangd did not start");
    QVERIFY(s.open(QStringLiteral("calc.cpp")));
    QVERIFY(s.open(QStringLiteral("main.cpp")));
    QSignalSpy mutated(s.manager.get(), &LspManager::filesMutated);
    bool done = false;
    bool ok = false;
    QString error;
    int files = 0;
    s.manager->requestRename(s.fx.path(QStringLiteral("main.cpp")), 2, 21, QStringLiteral("sum"),
                             [&](bool o, const QString &e, int n) { ok = o, error = e, files = n, done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QVERIFY2(ok, qPrintable(error));
    QVERIFY(files >= 2);
    QCOMPARE(s.fx.read(QStringLiteral("main.cpp")), QByteArray("#include \"calc.h\"\nint main() { return sum(1, 2); }\n"));
    QCOMPARE(s.fx.read(QStringLiteral("calc.cpp")), QByteArray("#include \"calc.h\"\nint sum(int a, int b) { return a + b; }\n"));
    QCOMPARE(mutated.count(), 1);
}

void TestLspEdits::clangdFormatsTheModifiedBuffer()
{
    LspClangdSession s;
    s.fx.write(QStringLiteral(".clang-format"), "BasedOnStyle: LLVM\nIndentWidth: 4\n");
    s.fx.write(QStringLiteral("f.cpp"), "int f(){return 1;}\n");
    QVERIFY2(s.start({QStringLiteral("f.cpp")}), "clangd did not start");
    QVERIFY(s.open(QStringLiteral("f.cpp")));
    const QString path = s.fx.path(QStringLiteral("f.cpp"));
    const QString buffer = QStringLiteral("int f(){return 1;}\nint unsaved(  int x ){ return x; }\n");
    s.manager->documentChanged(path, buffer);
    bool done = false;
    bool ok = false;
    QString error;
    s.manager->requestFormatDocument(path, [&](bool o, const QString &e) { ok = o, error = e, done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QVERIFY2(ok, qPrintable(error));

    QProcess format;
    format.setWorkingDirectory(s.fx.root());
    format.start(QStringLiteral("clang-format"), {QStringLiteral("--assume-filename=") + path});
    QVERIFY(format.waitForStarted());
    format.write(buffer.toUtf8());
    format.closeWriteChannel();
    QVERIFY(format.waitForFinished(10000));
    const QByteArray expected = format.readAllStandardOutput();
    QVERIFY(expected.contains("unsaved(int x)"));
    QCOMPARE(s.fx.read(QStringLiteral("f.cpp")), expected);
}

QTEST_GUILESS_MAIN(TestLspEdits)
#include "tst_lsp_edits.moc"
