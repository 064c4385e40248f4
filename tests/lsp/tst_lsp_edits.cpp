/*
 * Checks how LspManager turns the edits of a language server into changes on disk or in an open
 * editor. Most tests build an LSP edit as JSON with textEdit() and uriOf(), hand it to the
 * manager, then compare the file bytes, the error text and the filesMutated signal, so a refused
 * edit must also prove that it wrote nothing. The servers come in three grades: none at all, a
 * scripted fake started by Session, and a real clangd behind LspClangdSession. Server answers
 * arrive through the event loop, so those tests wait with QTRY macros rather than blocking. Each
 * test builds its own workspace and manager, and no state passes from one to the next.
 */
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

// Line and character count from zero and the end is exclusive, as in LSP. Equal start and end make
// an insertion: textEdit(0, 3, 0, 3, "!") turns "abc" into "abc!".
QJsonObject textEdit(int sl, int sc, int el, int ec, const QString &text)
{
    auto pos = [](int l, int c) { return QJsonObject{{"line", l}, {"character", c}}; };
    return {{"range", QJsonObject{{"start", pos(sl, sc)}, {"end", pos(el, ec)}}}, {"newText", text}};
}

// Percent-encodes what a URI may not hold as it stands, so a temporary folder with a space in its
// name still gives a valid key.
QString uriOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// An editor's buffer as the manager sees it, with a text of its own.
class Buffer : public IEditorDocument
{
public:
    // Registers only in the body, once the path, text and modified flag are set, so the manager
    // can query the buffer from that moment on.
    Buffer(LspManager *manager, const QString &path, const QString &text, bool modified)
        : m_manager(manager), m_path(path), m_text(text), m_modified(modified)
    {
        m_manager->addEditorDocument(this);
    }
    // Uses the manager pointer, so the manager must outlive the buffer. Declaring the buffer after
    // the manager in a test gives that order.
    ~Buffer() override { m_manager->removeEditorDocument(this); }
    QString editorDocumentPath() const override { return m_path; }
    bool editorDocumentText(QString *text) const override
    {
        *text = m_text;
        return true;
    }
    bool editorDocumentModified() const override { return m_modified; }
    // Applies the replacements in list order, taking each offset against the text as it stands by
    // then. A list with several entries must therefore run from the back of the text to the front,
    // or an earlier one would shift the offsets of those after it.
    void applyEditorReplacements(const QList<LspTextReplacement> &replacements) override
    {
        for (const LspTextReplacement &r : replacements)
            m_text.replace(r.start, r.end - r.start, r.text);
        m_modified = true;
        // Counts calls, not replacements, so a test can tell one undo-like step from several.
        ++steps;
    }
    QString text() const { return m_text; }
    // Changes the text without telling the manager, which is how a test makes a buffer run ahead
    // of what the server was sent.
    void type(const QString &more) { m_text += more; }
    int steps = 0;

private:
    LspManager *m_manager;
    QString m_path;
    QString m_text;
    bool m_modified;
};

} // namespace

// Qt Test runs the private slots in the order declared, and calls a slot once for each row of the
// slot with the same name plus "_data".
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
    void secondWriteFailsPutsTheFirstBack_data();
    void secondWriteFailsPutsTheFirstBack();
    void serverEditsNeedACommand();
    void openDocumentEditedOnItsText();
    void requestAnswers_data();
    void requestAnswers();
    void workerThreadHopsToGuiThread();
    void busyGuiThreadTimesOut();
    void clangdRenamesAcrossFiles();
    void clangdFormatsTheModifiedBuffer();
    void editorBuffersTakeTheirEdits_data();
    void editorBuffersTakeTheirEdits();
    void formatsOnSave_data();
    void formatsOnSave();
};

void TestLspEdits::textEdits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonArray>("edits");
    QTest::addColumn<QString>("expected");

    // The two edits touch different lines and come front to back. Both positions refer to the
    // original text, whatever order they are applied in.
    QTest::newRow("ascending order") << "abc\ndef\n"
                                     << QJsonArray{textEdit(0, 0, 0, 1, "X"), textEdit(1, 1, 1, 2, "Y")}
                                     << "Xbc\ndYf\n";
    QTest::newRow("crlf keeps the carriage return") << "ab\r\ncd\r\n"
                                                    << QJsonArray{textEdit(0, 2, 0, 2, "!")} << "ab!\r\ncd\r\n";
    QTest::newRow("character past the line end is clamped")
        << "0123456789\nnext\n" << QJsonArray{textEdit(0, 50, 0, 50, "!")} << "0123456789!\nnext\n";
    QTest::newRow("line past the last break is the end") << "a\nb" << QJsonArray{textEdit(9, 0, 9, 0, "!")}
                                                         << "a\nb!";
    // Inserting each at offset 0 in array order would give "321x". LSP wants the array order kept
    // in the result, hence "123x".
    QTest::newRow("inserts at one position keep array order")
        << "x" << QJsonArray{textEdit(0, 0, 0, 0, "1"), textEdit(0, 0, 0, 0, "2"), textEdit(0, 0, 0, 0, "3")}
        << "123x";
    // Start 2 and end 1 would give a negative length, so the edit is dropped and the text stays as
    // it is.
    QTest::newRow("end before start is skipped") << "abc" << QJsonArray{textEdit(0, 2, 0, 1, "Z")} << "abc";
    // One malformed edit does not spoil the list: the first is dropped and the insertion at
    // character 3 still applies.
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
    // Answers any path with the text "abc" at version 4, so the computation runs on known input
    // and no file has to exist under /ws.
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

    // Version 3 against the provider's 4: the positions were computed on other text, so the edit
    // is refused rather than applied in the wrong place.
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
    // Only the "X" of documentChanges shows. Had the "Z" of changes been applied too, the text
    // would be "XabcZ".
    QCOMPARE(out.value(0).text, QStringLiteral("Xabc"));
    const QJsonObject emptyChanges{{"documentChanges", QJsonArray{}},
                                   {"changes", QJsonObject{{uriOf(path), QJsonArray{textEdit(0, 3, 0, 3, "Z")}}}}};
    QVERIFY(LspManager::computeWorkspaceEdit(emptyChanges, provider, {root}, &out, &error));
    // The same list is passed again, and its first entry is now "abcZ" instead of "Xabc", so a
    // call replaces earlier output and does not append to it.
    QCOMPARE(out.value(0).text, QStringLiteral("abcZ"));

    // A file operation carries no text edits. With nothing else in the list there is nothing to
    // apply, and that is reported as an error, not as a success with zero files.
    const QJsonObject onlyRename{{"documentChanges", QJsonArray{QJsonObject{{"kind", "rename"}}}}};
    QVERIFY(!LspManager::computeWorkspaceEdit(onlyRename, provider, {root}, &out, &error));
    QCOMPARE(error, QStringLiteral("Empty workspace edit"));
}

void TestLspEdits::containment_data()
{
    QTest::addColumn<QString>("relativeUri"); // "@" is replaced by the outside folder, "~" by the root
    // Only the start of the message is compared, since the part after the colon varies with the
    // temporary folder.
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("non-file uri") << "untitled:a.cpp" << "Unsupported document URI: ";
    QTest::newRow("dot-dot out of the root") << "~/../outside/victim.txt" << "Path escapes the workspace root: ";
    // As text this path stays under the root. It leaves only once the link is followed, so
    // comparing path prefixes alone would let it through.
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
    // The valid target in the same edit. It must stay untouched as well, because one refused
    // target refuses the whole edit.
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
    // The error alone would not prove that the outside file was spared, so its bytes are compared
    // too.
    QCOMPARE(TestSupport::WorkspaceFixture::readFile(victim), QByteArray("keep\n"));
    QCOMPARE(fx.read(QStringLiteral("in.cpp")), QByteArray("int a;\n"));
    QCOMPARE(mutated.count(), 0);
}

// A folder added to the workspace next to its root is a valid target, in contrast to the outside
// folder used in containment().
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
    // Neither new/ nor new/deep/ exists yet. The missing file counts as empty text, so an
    // insertion at 0, 0 becomes its whole content.
    const QString target = fx.path(QStringLiteral("new/deep/n.cpp"));
    QString error;
    QVERIFY2(manager.applyWorkspaceEdit({{"changes", QJsonObject{{uriOf(target),
                                                                    QJsonArray{textEdit(0, 0, 0, 0, "int n;\n")}}}}},
                                        nullptr, &error),
             qPrintable(error));
    QCOMPARE(fx.read(QStringLiteral("new/deep/n.cpp")), QByteArray("int n;\n"));
    QCOMPARE(mutated.count(), 1);
    // The signal's first argument is the list of written paths, here just the new file and not the
    // folders made for it.
    QCOMPARE(mutated.first().first().toStringList(), QStringList{target});
}

void TestLspEdits::twoEditsOfOneFileWrittenOnce()
{
    TestSupport::WorkspaceFixture fx;
    const QString target = fx.write(QStringLiteral("a.cpp"), "abc\n");
    LspManager manager(fx.workspace());
    QSignalSpy mutated(&manager, &LspManager::filesMutated);
    // A null version asks for no particular document version, so the staleness check does not get
    // in the way here.
    const QJsonObject doc1{{"textDocument", QJsonObject{{"uri", uriOf(target)}, {"version", QJsonValue()}}},
                           {"edits", QJsonArray{textEdit(0, 0, 0, 1, "X")}}};
    const QJsonObject doc2{{"textDocument", QJsonObject{{"uri", uriOf(target)}, {"version", QJsonValue()}}},
                           {"edits", QJsonArray{textEdit(0, 0, 0, 1, "Y")}}};
    int files = 0;
    QVERIFY(manager.applyWorkspaceEdit({{"documentChanges", QJsonArray{doc1, doc2}}}, &files));
    QCOMPARE(files, 1);
    // Taken in order, "abc" becomes "Xbc" and then "Ybc". The file is counted once and listed once
    // in the signal, although two entries name it.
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
    // documentChanges is an array and keeps its order, so the good file comes before the folder.
    // Writing while walking the list would already have changed a.cpp when the folder fails.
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
    // The byte 0xE9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence that the
    // newline cannot continue. Decoding it anyway and writing it back would replace the byte, so
    // the edit has to be refused.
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
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of "a = 1" is one.
    const QString target = fx.write(QStringLiteral("b.py"), "\xEF\xBB\xBF" "a = 1\n");
    LspManager manager(fx.workspace());
    QVERIFY(manager.applyWorkspaceEdit({{"changes", QJsonObject{{uriOf(target),
                                                                    QJsonArray{textEdit(0, 0, 0, 1, "b")}}}}}));
    // Character 0 means the "a", not the mark: the mark is no part of the text that positions
    // count in, yet it is written back in front.
    QCOMPARE(fx.read(QStringLiteral("b.py")), QByteArray("\xEF\xBB\xBF" "b = 1\n"));
}

// Each refusal calls the callback before the request returns, which is why the error can be
// compared on the next line without waiting.
void TestLspEdits::requestsRefuseWithoutServer()
{
    TestSupport::WorkspaceFixture fx;
    const QString target = fx.write(QStringLiteral("a.cpp"), "int a;\n");
    LspManager manager(fx.workspace());
    QString renameError;
    // The document is not open either, so "Empty name" shows that the name is checked first. Two
    // spaces count as empty.
    manager.requestRename(target, 1, 1, QStringLiteral("  "), [&](bool ok, const QString &e, int) {
        QVERIFY(!ok);
        renameError = e;
    });
    QCOMPARE(renameError, QStringLiteral("Empty name"));
    manager.requestRename(target, 1, 1, QStringLiteral("b"), [&](bool, const QString &e, int) { renameError = e; });
    QCOMPARE(renameError, QStringLiteral("Document not open"));
    // Opening the document moves the next request one check further: it now fails for want of a
    // ready server.
    manager.documentOpened(target, QStringLiteral("int a;\n"));
    QString formatError;
    manager.requestFormatDocument(target, [&](bool, const QString &e) { formatError = e; });
    QCOMPARE(formatError, QStringLiteral("Language server not ready"));
    QString commandError;
    // No server is ready here, yet the answer is "Empty command", so a blank command is turned
    // down before the server is looked at.
    manager.requestExecuteCommand(target, QStringLiteral(" "), {}, [&](bool, const QString &e) { commandError = e; });
    QCOMPARE(commandError, QStringLiteral("Empty command"));
}

namespace {

// A ready fake clangd (with the given handlers) over a fixture workspace with a.cpp open.
struct Session
{
    LspFakeServers fakes;
    TestSupport::WorkspaceFixture fx;
    // Declared after the fakes and the fixture, so it is destroyed before them and the workspace
    // it was built on still exists at that moment.
    std::unique_ptr<LspManager> manager;
    QString doc;

    // The fake must be installed and the file written before the manager starts its servers. The
    // document is opened with the same content as on disk, so both agree at the start. Returns
    // false if the install fails or no client is ready within 5 seconds.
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
    // Collects the manager's answers to applyEditRequest(), which uses id 99. Asking for "result"
    // as well keeps out a request of the manager's own that happens to bear the same id.
    QList<QJsonObject> replies() const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &m : fakes.messages(QStringLiteral("clangd")))
            if (m.value(QLatin1String("id")) == QJsonValue(99) && m.contains(QLatin1String("result")))
                out.append(m.value(QLatin1String("result")).toObject());
        return out;
    }
};

// A script step that makes the fake send the manager a request, the reverse of the usual
// direction. The edit puts "// s" on a new first line, and the id 99 is what replies() looks for.
QJsonObject applyEditRequest(const QString &uri)
{
    const QJsonObject changes{{uri, QJsonArray{textEdit(0, 0, 0, 0, "// s\n")}}};
    const QJsonObject params{{"edit", QJsonObject{{"changes", changes}}}};
    const QJsonObject message{{"jsonrpc", "2.0"}, {"id", 99}, {"method", "workspace/applyEdit"}, {"params", params}};
    return {{"send", message}};
}

} // namespace

void TestLspEdits::secondWriteFailsPutsTheFirstBack_data()
{
    // The two rows need different ways back: an existing file gets its old content again, a file
    // made by the edit has to be removed.
    QTest::addColumn<bool>("firstExists");
    QTest::newRow("first file edited") << true;
    QTest::newRow("first file made by the edit") << false;
}

// A write that fails after an earlier one leaves no half edit: the first file holds what it
// held before, and the message says so.
void TestLspEdits::secondWriteFailsPutsTheFirstBack()
{
    QFETCH(bool, firstExists);
    TestSupport::WorkspaceFixture fx;
    const QString a = firstExists ? fx.write(QStringLiteral("a.cpp"), "a\n") : fx.path(QStringLiteral("a.cpp"));
    const QString b = fx.write(QStringLiteral("b.cpp"), "b\n");
    FailingFileBackend *backend = fx.installFailingBackend();
    // The first write goes to a.cpp, as documentChanges lists it first, and the second one, to
    // b.cpp, fails. At that point a.cpp already holds the new text.
    backend->failOn(FailingFileBackend::Op::Write, 2, QStringLiteral("io_error"), QStringLiteral("Disk full"));
    LspManager manager(fx.workspace());
    QSignalSpy mutated(&manager, &LspManager::filesMutated);
    const QJsonArray x{textEdit(0, 0, 0, 0, "X")};
    QString error;
    // Starts at a value no count can have, so the check below shows that a failed edit leaves the
    // caller's count alone.
    int files = -1;
    QVERIFY(!manager.applyWorkspaceEdit({{"documentChanges",
                                          QJsonArray{QJsonObject{{"textDocument", QJsonObject{{"uri", uriOf(a)}}}, {"edits", x}},
                                                     QJsonObject{{"textDocument", QJsonObject{{"uri", uriOf(b)}}}, {"edits", x}}}}},
                                        &files, &error));
    QCOMPARE(error, QStringLiteral("Disk full. The files written before it were put back, so nothing changed."));
    QCOMPARE(files, -1);
    if (firstExists)
        QCOMPARE(fx.read(QStringLiteral("a.cpp")), QByteArray("a\n"));
    else
        QVERIFY(!fx.exists(QStringLiteral("a.cpp")));
    QCOMPARE(fx.read(QStringLiteral("b.cpp")), QByteArray("b\n"));
    // The file written and put back is reported, so an editor showing it reads it again.
    QCOMPARE(mutated.count(), 1);
    QCOMPARE(mutated.first().first().toStringList(), QStringList{a});
}

// The same edit is sent twice: once out of the blue after the handshake, once while a command the
// user ran is pending. Only the second may change files.
void TestLspEdits::serverEditsNeedACommand()
{
    // Session::start() is not used because the handlers contain the document's URI, so the file
    // has to be written before the fake is installed.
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

    // The script leaves this command without an answer, so the edit arrives while the command is
    // still running. The callback is of no interest here.
    s.manager->requestExecuteCommand(s.doc, QStringLiteral("fix"), {}, [](bool, const QString &) {});
    QTRY_COMPARE(s.replies().size(), 2);
    QCOMPARE(s.replies()[1], (QJsonObject{{"applied", true}, {"failureReason", ""}}));
    QCOMPARE(s.fx.read(QStringLiteral("a.cpp")), QByteArray("// s\nint a;\n"));
}

void TestLspEdits::openDocumentEditedOnItsText()
{
    Session s;
    QVERIFY(s.start({}));
    // From here the manager's text has a line that the file lacks. The edit must work on that
    // text, since the server's positions refer to it.
    s.manager->documentChanged(s.doc, QStringLiteral("int a;\nint unsaved;\n"));
    const QJsonObject edit{{"changes", QJsonObject{{uriOf(s.doc), QJsonArray{textEdit(0, 4, 0, 5, "z")}}}}};
    QVERIFY(s.manager->applyWorkspaceEdit(edit));
    // No editor buffer is registered for this document, so the result goes to disk, and the
    // unsaved line goes with it. Starting from the file's own content would have lost that line.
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
    // An empty list and null both mean that there is nothing to format, which is a success that
    // leaves the file alone.
    QTest::newRow("format []") << "format" << QJsonObject{{"result", QJsonArray{}}} << true << "" << QByteArray("int a;\n");
    QTest::newRow("format null") << "format" << QJsonObject{{"result", QJsonValue()}} << true << "" << QByteArray("int a;\n");
    // Replaces the one space between "int" and "a", characters 3 to 4, with two.
    QTest::newRow("format edits") << "format" << QJsonObject{{"result", QJsonArray{textEdit(0, 3, 0, 4, "  ")}}} << true << ""
                                  << QByteArray("int  a;\n");
    // The error has no message, so a text made from the kind of request takes its place. The "bad"
    // row shows the server's own message being passed on.
    QTest::newRow("format error") << "format" << QJsonObject{{"error", QJsonObject{{"code", 1}}}} << false << "format failed"
                                  << QByteArray("int a;\n");
    // Unlike formatting, a rename that returns null did not do what was asked, so it counts as a
    // failure.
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
    // The fake's handler is keyed by the LSP method, so the row's short name is mapped to it
    // before the session starts.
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
    // The answer comes through the event loop, which this macro keeps running until the callback
    // has fired.
    QTRY_VERIFY(called);
    QCOMPARE(gotOk, ok);
    QCOMPARE(gotError, error);
    QCOMPARE(s.fx.read(QStringLiteral("a.cpp")), content);
    // The name reaches the server with its spaces. Blanks matter only for the check that refuses
    // an empty name, and " b " passes that.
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
    // The direct connection runs the lambda in the thread that emits the signal, so it records
    // where the edit was applied. A queued one would run in this thread in either case and prove
    // nothing.
    connect(&manager, &LspManager::filesMutated, this, [&] { mutatedOn = QThread::currentThread(); }, Qt::DirectConnection);
    bool ok = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ok = manager.applyWorkspaceEditPublic({{"changes", QJsonObject{{uriOf(a), QJsonArray{textEdit(0, 0, 0, 1, "b")}}}}});
    }));
    worker->start();
    // The worker waits for this thread to do the edit, so this thread has to keep its event loop
    // running. Blocking in QThread::wait() would end as in busyGuiThreadTimesOut().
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
    // Starts as true, so the false checked below must come from the call.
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
    // Gives a call still queued from the worker its chance to run. The caller was already told
    // that the edit failed, so applying it now would contradict that answer, and the file must
    // keep its old text.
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
    // The two source files make two. The header with the declaration can add a third.
    QVERIFY(files >= 2);
    QCOMPARE(s.fx.read(QStringLiteral("main.cpp")), QByteArray("#include \"calc.h\"\nint main() { return sum(1, 2); }\n"));
    QCOMPARE(s.fx.read(QStringLiteral("calc.cpp")), QByteArray("#include \"calc.h\"\nint sum(int a, int b) { return a + b; }\n"));
    // One signal covers the whole rename, however many files it wrote.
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
    // The second line exists only in the buffer. Formatting the file on disk instead would drop
    // it.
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
    // Makes sure the expected text is real output that holds the unsaved line with its spaces
    // removed, before the file is measured against it.
    QVERIFY(expected.contains("unsaved(int x)"));
    QCOMPARE(s.fx.read(QStringLiteral("f.cpp")), expected);
}

// An edit of a file an editor holds goes into the buffer as one step and the file stays as
// it was; the other files are written. A buffer that moved on since the server saw it
// refuses the whole edit, and nothing is written.
void TestLspEdits::editorBuffersTakeTheirEdits_data()
{
    QTest::addColumn<QString>("how"); // what happens between the sync and the edit
    QTest::addColumn<bool>("applied");
    // The buffer equals what the server was sent, so the positions fit although the file on disk
    // differs.
    QTest::newRow("in step") << "" << true;
    // The manager's version has not moved, so versions alone would accept this. The buffer's text
    // has to be compared with the text last sent.
    QTest::newRow("typed, not yet sent") << "type" << false;
    // The reverse case: the buffer matches the text last sent, but its version is newer than the
    // one the edit was computed on.
    QTest::newRow("typed and sent") << "type+sync" << false;
    // The server can only have read the file, and the modified buffer differs from it, so the
    // positions cannot be relied on.
    QTest::newRow("unsaved buffer the server never saw") << "unknown" << false;
    // An unmodified buffer holds what the file holds, so an edit computed from the file fits it.
    QTest::newRow("clean buffer the server never saw") << "unknown-clean" << true;
}

void TestLspEdits::editorBuffersTakeTheirEdits()
{
    QFETCH(QString, how);
    QFETCH(bool, applied);
    TestSupport::WorkspaceFixture fx;
    const QString a = fx.write(QStringLiteral("a.cpp"), "int f();\n");
    const QString b = fx.write(QStringLiteral("b.cpp"), "int g() { return f(); }\n");
    LspManager manager(fx.workspace());
    QSignalSpy mutated(&manager, &LspManager::filesMutated);
    const bool known = !how.startsWith(QLatin1String("unknown"));
    // The buffer holds an unsaved line above the declaration; the server saw it.
    const QString unsaved = QStringLiteral("// note\nint f();\n");
    Buffer buffer(&manager, a, how == QLatin1String("unknown-clean") ? QStringLiteral("int f();\n") : unsaved,
                  how != QLatin1String("unknown-clean"));
    if (known)
        manager.documentOpened(a, unsaved);
    // Taken before any typing, this stands for the versions the server computed its edit on. The
    // "changes" form carries no versions, so they are passed alongside the edit.
    const LspManager::DocumentVersions synced = manager.syncedDocumentVersions();
    if (how.startsWith(QLatin1String("type")))
        buffer.type(QStringLiteral("int h;\n"));
    if (how == QLatin1String("type+sync"))
        manager.documentChanged(a, buffer.text());
    const int line = how == QLatin1String("unknown-clean") ? 0 : 1;
    const QJsonObject edit{{"changes", QJsonObject{{uriOf(a), QJsonArray{textEdit(line, 4, line, 5, "k")}},
                                                   {uriOf(b), QJsonArray{textEdit(0, 17, 0, 18, "k")}}}}};
    const QString before = buffer.text();
    int files = 0;
    QString error;
    QCOMPARE(manager.applyWorkspaceEdit(edit, synced, &files, &error), applied);
    // Holds for every row: applied or refused, an edit to a file that an editor holds leaves the
    // disk alone.
    QCOMPARE(fx.read(QStringLiteral("a.cpp")), QByteArray("int f();\n"));
    if (!applied) {
        QVERIFY2(error.contains(QStringLiteral("a.cpp")), qPrintable(error));
        QCOMPARE(buffer.text(), before);
        QCOMPARE(buffer.steps, 0);
        // b.cpp had no conflict of its own, so its old content shows that the buffers are checked
        // before the first file is written.
        QCOMPARE(fx.read(QStringLiteral("b.cpp")), QByteArray("int g() { return f(); }\n"));
        QCOMPARE(mutated.count(), 0);
        return;
    }
    // The count takes in the buffer and the written file, while the signal below lists only b.cpp,
    // since a.cpp did not change on disk.
    QCOMPARE(files, 2);
    QCOMPARE(buffer.text(), known ? QStringLiteral("// note\nint k();\n") : QStringLiteral("int k();\n"));
    QCOMPARE(buffer.steps, 1);
    // Also true for the row that began unmodified: the buffer now differs from the file and needs
    // saving.
    QVERIFY(buffer.editorDocumentModified());
    QCOMPARE(fx.read(QStringLiteral("b.cpp")), QByteArray("int g() { return k(); }\n"));
    QCOMPARE(mutated.count(), 1);
    QCOMPARE(mutated.first().first().toStringList(), QStringList{b});
}

void TestLspEdits::formatsOnSave_data()
{
    QTest::addColumn<QString>("style"); // where a style file lies, relative to the root; "" for none
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("formats");
    QTest::newRow("no style file") << "" << "src/a.cpp" << false;
    QTest::newRow("beside the file") << "src/.clang-format" << "src/a.cpp" << true;
    // Two things at once: the search climbs from src/deep through src to the root, and it accepts
    // the underscore spelling as well.
    QTest::newRow("underscore name at the root") << "_clang-format" << "src/deep/a.cpp" << true;
    // Only the folders on the way from the file up to the root count, and other/ is not one of
    // them.
    QTest::newRow("in a sibling folder") << "other/.clang-format" << "src/a.cpp" << false;
    // The trailing slash makes the test create a folder. Something of the right name must also be
    // a file to count.
    QTest::newRow("a folder of that name") << "src/.clang-format/" << "src/a.cpp" << false;
    // The style file lies on the search path, so it is the .py ending that decides: the style
    // applies only to files clangd handles.
    QTest::newRow("another server's file") << ".clang-format" << "src/a.py" << false;
    // The climb stops at the workspace root, so a style file further up does not switch formatting
    // on.
    QTest::newRow("above the workspace") << "../.clang-format" << "src/a.cpp" << false;
}

void TestLspEdits::formatsOnSave()
{
    QFETCH(QString, style);
    QFETCH(QString, file);
    QFETCH(bool, formats);
    TestSupport::WorkspaceFixture fx;
    const QString path = fx.write(file, "int a;\n");
    // The fixture's root lies in a folder of its own, so a style file above it is the test's.
    if (style.endsWith(QLatin1Char('/')))
        QVERIFY(fx.mkdir(style));
    else if (!style.isEmpty())
        QVERIFY(TestSupport::WorkspaceFixture::writeFile(QDir::cleanPath(fx.path(style)), "BasedOnStyle: LLVM\n"));
    // A static call that gets the roots and the file backend passed in, so no manager or server
    // has to run.
    QCOMPARE(LspManager::formatsOnSave(path, fx.workspace()->allRoots(), fx.workspace()->fileBackend()), formats);
}

// Creates a QCoreApplication only, so no display is needed. The "GUI thread" of the tests is the
// thread main() runs in. The moc include after it is required because a Q_OBJECT class is defined
// in a .cpp file.
QTEST_GUILESS_MAIN(TestLspEdits)
#include "tst_lsp_edits.moc"
