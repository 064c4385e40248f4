#include "lsp/LspManager.h"

#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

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

QTEST_GUILESS_MAIN(TestLspEdits)
#include "tst_lsp_edits.moc"
