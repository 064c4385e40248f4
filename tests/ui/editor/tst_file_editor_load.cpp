// Loading a file into the editor page: size and content limits, backend faults, skill files,
// stale loads, undecodable bytes and the byte-order mark, remote roots and a retarget.

#include "EditorTestKit.h"

#include "support/FailingFileBackend.h"
#include "../../fakes/FakeFileBackend.h"

#include "agent/SkillsProvider.h"
#include "core/FileReadLimits.h"
#include "settings/AppSettings.h"
#include "tools/edit/StrReplaceEngine.h"
#include "ui/editor/CodeSyntaxHighlighter.h"

#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

using namespace EditorTestKit;
using Op = FailingFileBackend::Op;

namespace {

// Each skill has its own folder, and the file inside always carries the same name, so two tests
// that write skills stay apart only by using different folder names.
QString skillPath(const QString &folder)
{
    return SkillsProvider::userSkillsRoot() + QLatin1Char('/') + folder + QStringLiteral("/SKILL.md");
}

// Makes missing parent folders, replaces any earlier file and returns the canonical path, or an
// empty string if the file cannot be opened. The path is resolved last because canonicalFilePath()
// gives an empty string for a file that does not exist yet.
QString writeSkill(const QString &folder, const QByteArray &bytes)
{
    const QString p = skillPath(folder);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile file(p);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    file.close();
    return QFileInfo(p).canonicalFilePath();
}

// A host's read route: a read longer than its limit is refused, as fs.read's schema does.
class HostLikeBackend : public FakeFileBackend
{
public:
    using FakeFileBackend::FakeFileBackend;
    // The check is on the length asked for, not on the size of the file. A caller that asks for
    // one byte over the limit, just to learn whether the file is longer, is refused even for a
    // tiny file. A negative length is refused as well, so "read everything" is no way round it; a
    // length equal to the limit passes.
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override
    {
        if (maxBytes > FileReadLimits::kEditorOpenBytes || maxBytes < 0) {
            FileIoResult refused;
            refused.errorCode = QStringLiteral("invalid_arguments");
            refused.errorMessage = QStringLiteral("Value is above maximum");
            return refused;
        }
        return FakeFileBackend::read(path, offset, maxBytes);
    }
};

} // namespace

// Each slot is one test, and a slot ending in _data supplies the rows for the test of that name.
// Most tests put a backend into the shared workspace() first and build the page afterwards,
// because the page's constructor already starts the load. Tests of late results hold one read, let
// a newer load finish, then release the old read and check that nothing on the page changes.
class TestFileEditorLoad : public QObject
{
    Q_OBJECT

private slots:
    void cases_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // "<missing>" for no file
        QTest::addColumn<QString>("fault");    // "", "outside", "stat"
        QTest::addColumn<QString>("expected"); // %1 is the path; "<bytes>" the file's text
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("readAsked");

        // 2097151 letters and one newline make 2097152 bytes, exactly 2 MiB and the largest size
        // that is still editable. The only line break is the last of these bytes, so the first MiB
        // of the larger row holds none and is cut at exactly 1048576 characters.
        const QByteArray limit = QByteArray(2097151, 'a') + '\n';
        QTest::newRow("2097152 bytes") << limit << QString() << QStringLiteral("<bytes>") << true << true;
        // Too large to edit: its first part, read-only, as it is in the file (a bar says how
        // much); with no line break in it, all of the first MiB.
        QTest::newRow("2097153 bytes") << QByteArray(limit + 'b') << QString() << QStringLiteral("<first part>")
                                       << false << true;
        // The length 5 must be given: built from the literal alone, the array would end at the
        // zero byte and hold just "ab".
        QTest::newRow("zero byte") << QByteArray("ab\0cd", 5) << QString()
                                   << QStringLiteral("// Binary file cannot be edited here.\n// %1") << false
                                   << true;
        // The marker keeps the file from being written at all. The last column is false here and
        // in the two stat rows below: once the stat has failed, the page must not go on to ask for
        // a read.
        QTest::newRow("missing") << QByteArray("<missing>") << QString()
                                 << QStringLiteral("// Unable to open file:\n// File not found") << false << false;
        // A refusal is said as it is, never taken for a missing file.
        QTest::newRow("refused stat") << QByteArray("x") << QStringLiteral("outside")
                                      << QStringLiteral("// Unable to open file:\n// Outside") << false << false;
        QTest::newRow("other stat error") << QByteArray("x") << QStringLiteral("stat")
                                          << QStringLiteral("// Unable to open file:\n// Injected failure")
                                          << false << false;
        QTest::newRow("plain text") << QByteArray("int main() {}\n") << QString() << QStringLiteral("<bytes>")
                                    << true << true;
    }
    void cases()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QFETCH(bool, editable);
        QFETCH(bool, readAsked);
        Workspace ws;
        QVERIFY(ws.ok());
        // In the stat fault rows the file does exist on disk, so the expected message can only
        // come from the injected fault.
        const QString path = bytes == "<missing>" ? ws.path(QStringLiteral("gone.cpp"))
                                                  : ws.write(QStringLiteral("file.cpp"), bytes);
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        // Every stat fails: other services share the backend, and one of their stats may
        // come first.
        if (fault == QLatin1String("outside"))
            backend->failOn(Op::Stat, 0, QStringLiteral("path_outside_workspace"), QStringLiteral("Outside"));
        else if (fault == QLatin1String("stat"))
            backend->failOn(Op::Stat, 0);

        FileEditorWidget page(editorServices(), path);
        // The spy is attached after the constructor has started the load, so the count of exactly
        // one below also requires that the result arrives later, through the event loop.
        QSignalSpy ready(&page, &FileEditorWidget::contentReady);
        QVERIFY(waitLoaded(&page));
        // Both markers are replaced by real text here; any other value is a message. Messages
        // without %1 come back from arg() unchanged, though Qt prints a warning about the missing
        // placeholder.
        const QString want = expected == QLatin1String("<bytes>")        ? QString::fromUtf8(bytes)
                             : expected == QLatin1String("<first part>") ? QString(1048576, QLatin1Char('a'))
                                                                         : expected.arg(path);
        QCOMPARE(page.documentText(), want);
        QCOMPARE(viewOf(&page)->isReadOnly(), !editable);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().at(0).toString(), path);
        QCOMPARE(ready.first().at(1).toString(), want);
        QVERIFY(!page.isDirty());
        auto *partBar = page.findChild<QLabel *>(QStringLiteral("editorPartBar"));
        // isHidden() is used rather than isVisible() because this test never shows the page: a
        // child of an unshown parent is never visible, while isHidden() tells whether the bar
        // itself was hidden.
        QCOMPARE(!partBar->isHidden(), expected == QLatin1String("<first part>"));
        if (expected == QLatin1String("<first part>"))
            // 2.0 MiB would read as the limit itself: the size is told in bytes.
            QCOMPARE(partBar->text(), QStringLiteral("file.cpp is %1 bytes, larger than the 2 MiB the editor opens "
                                                     "for editing. Shown read-only: the first 1.0 MiB.")
                                          .arg(QLocale().toString(qint64(2097153))));
        // This backend logs a read as "read " with a space, while FakeFileBackend's log, checked
        // further down, uses "read:" with a colon. A wrong prefix would make the rows that expect
        // no read pass for nothing.
        bool read = false;
        for (const QString &call : backend->calls())
            read = read || call.startsWith(QLatin1String("read "));
        QCOMPARE(read, readAsked);
    }

    // Colouring a loaded document line by line, after it is shown, ends with the formats
    // and states one pass over the whole text gives, and touches neither the text nor dirty.
    void colouredLikeOnePass()
    {
        Workspace ws;
        QByteArray text;
        for (int i = 0; i < 3000; ++i) {
            text += i % 7 == 0 ? "/* open " : "int f(1); // x */ \"s\"\n";
            if (i % 7 == 0)
                text += "\n";
            if (i % 500 == 0)
                text += QByteArray(4001, 'a') + " /*\n";
        }
        const QString path = ws.write(QStringLiteral("long.cpp"), text);
        auto page = openPage(path);
        // Attached once the text is loaded, so any signal it catches comes from the colouring and
        // not from the load.
        QSignalSpy dirty(page.get(), &FileEditorWidget::dirtyChanged);
        QTest::qWait(300);
        QVERIFY(waitSettled());
        QTextDocument reference;
        // QTextDocument makes its layout on first request and reports content changes only once it
        // has one. Without this call the highlighter would not be told of the text set below.
        reference.documentLayout();
        auto *highlighter = new CodeSyntaxHighlighter(&reference, UiTestKit::app()->themeManager());
        highlighter->setLanguage(CodeSyntaxHighlighter::Cpp);
        // The text goes in last, with highlighter and language already set, so one change covers
        // the whole document and every line is coloured in a single pass.
        reference.setPlainText(QString::fromUtf8(text));
        QTextDocument *shown = viewOf(page.get())->document();
        QCOMPARE(shown->blockCount(), reference.blockCount());
        // The loop ends on the shown document alone; the equal block counts checked above keep b
        // valid throughout. The user state is what a highlighter hands from one line to the next,
        // so a wrong state shows up here even where the colours happen to agree.
        for (QTextBlock a = shown->firstBlock(), b = reference.firstBlock(); a.isValid(); a = a.next(), b = b.next()) {
            QCOMPARE(a.userState(), b.userState());
            // A highlighter keeps its colours as extra formats on the block's layout, not in the
            // text's own character formats, so this is where they have to be read.
            const auto fa = a.layout()->formats();
            const auto fb = b.layout()->formats();
            QCOMPARE(fa.size(), fb.size());
            for (int i = 0; i < fa.size(); ++i) {
                QCOMPARE(fa.at(i).start, fb.at(i).start);
                QCOMPARE(fa.at(i).length, fb.at(i).length);
                QCOMPARE(fa.at(i).format, fb.at(i).format);
            }
        }
        QVERIFY(!page->isDirty());
        QCOMPARE(dirty.size(), 0);
        QCOMPARE(page->documentText(), QString::fromUtf8(text));

        // A theme switch recolours every line; that is no edit either.
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
        // Two different modes in a row make sure at least one of them is a real change, whatever
        // the mode was before.
        UiTestKit::settings()->setThemeMode(AppSettings::Dark);
        QCoreApplication::processEvents();
        QVERIFY(!page->isDirty());
        // The counter-check: a real edit does set dirty, so the checks above did not pass merely
        // because the flag never changes.
        viewOf(page.get())->insertPlainText(QStringLiteral("x"));
        QVERIFY(page->isDirty());
    }

    // An open file's text takes the colours of a theme chosen while it is shown.
    void themeSwitchRecoloursTheText()
    {
        const AppSettings::ThemeMode before = UiTestKit::settings()->themeMode();
        // Set before the page opens, so that the first colour waited for is a known one and the
        // later switch is a real change.
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("call.cpp"), "f(1);\n");
        auto page = openPage(path);
        // Gives the colour of the first coloured range on the first line, or an empty string while
        // the line has no formats. Colouring comes some time after the load, so callers poll this
        // instead of reading it once.
        const auto colour = [&page] {
            const QList<QTextLayout::FormatRange> formats
                = viewOf(page.get())->document()->firstBlock().layout()->formats();
            return formats.isEmpty() ? QString() : formats.first().format.foreground().color().name();
        };
        QTRY_COMPARE_WITH_TIMEOUT(colour(), QStringLiteral("#f54e00"), 20000);
        UiTestKit::settings()->setThemeMode(AppSettings::ClassicDark);
        QTRY_COMPARE_WITH_TIMEOUT(colour(), QStringLiteral("#88c0d0"), 20000);
        // The settings object is shared with the other tests, so the mode found at the start is
        // put back.
        UiTestKit::settings()->setThemeMode(before);
    }

    // Without a backend there is nothing to wait for: the message and the read-only state must be
    // in place as soon as the constructor returns, hence no waitLoaded() here.
    void noBackend()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.cpp"), "x");
        workspace()->setFileBackend(nullptr);
        FileEditorWidget page(editorServices(), path);
        QCOMPARE(page.documentText(), QStringLiteral("// Unable to open file:\n// File backend missing"));
        QVERIFY(viewOf(&page)->isReadOnly());
    }

    // A file under the user's skills folder is both read and written without the workspace's
    // backend, so it opens, takes an edit and saves even when there is none.
    void skillFileWithoutBackend()
    {
        const QString path = writeSkill(QStringLiteral("demo"), "# Demo skill\n");
        QVERIFY(!path.isEmpty());
        QVERIFY(SkillsProvider::isTrustedSkillPath(path));
        workspace()->setFileBackend(nullptr);
        // Declared before the page so that it is destroyed after it; the remote tests below keep
        // the same order.
        Documents own;
        auto page = openPage(path);
        QCOMPARE(page->documentText(), QStringLiteral("# Demo skill\n"));
        QVERIFY(!viewOf(page.get())->isReadOnly());
        // insertPlainText() writes at the cursor, so without this move the new text could land
        // before the heading.
        viewOf(page.get())->moveCursor(QTextCursor::End);
        viewOf(page.get())->insertPlainText(QStringLiteral("more\n"));
        // writeToDisk() returning true does not mean the bytes are on disk; the saved signal does.
        // wait() counts only signals sent while it runs, so this also relies on the signal coming
        // after writeToDisk() has returned.
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->writeToDisk());
        QVERIFY(saved.wait(5000));
        QCOMPARE(readFile(path), QByteArray("# Demo skill\nmore\n"));
    }

    void secondOfTwoLoadsShows()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "one");
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        backend->holdOn(Op::Read, path);
        FileEditorWidget page(editorServices(), path);
        QSignalSpy ready(&page, &FileEditorWidget::contentReady);
        // The first load must be stuck in its read before the file changes and the second load
        // starts; otherwise it might simply finish early and no late result would be tested.
        QTRY_VERIFY_WITH_TIMEOUT(backend->isWaiting(Op::Read), 5000);
        ws.write(QStringLiteral("a.txt"), "two");
        page.loadFromDisk();
        // The second load has to complete while the first read is still held, so a page that
        // queued its loads one behind the other would time out here.
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
        QCOMPARE(page.documentText(), QStringLiteral("two"));
        // The old read may now deliver its result. waitSettled() gives it time to arrive, and the
        // unchanged count of one shows that it was dropped without even a second contentReady.
        backend->release(Op::Read);
        QVERIFY(waitSettled());
        QCOMPARE(ready.size(), 1);
        QCOMPARE(page.documentText(), QStringLiteral("two"));
    }

    void undecodable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // In UTF-8 0xe9 starts a three-byte sequence, but a space follows it instead of a
        // continuation byte, so decoding fails.
        QTest::newRow("latin-1") << QByteArray("caf\xe9 cr\xe8me\n");
        // No zero byte in it, so it reaches the decoder.
        QTest::newRow("utf-16") << QByteArray("\xff\xfe\x2d\x4e\x87\x65", 6);
    }
    void undecodable()
    {
        QFETCH(QByteArray, bytes);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("old.txt"), bytes);
        QString message;
        // Only the message is wanted. Taking it from the decoder keeps the expected text right if
        // its wording changes, and the check for a non-empty message proves that the row really
        // cannot be decoded.
        StrReplaceEngine::decodeUtf8WorkspaceBytes(bytes, &message);
        QVERIFY(!message.isEmpty());
        auto page = openPage(path);
        QCOMPARE(page->documentText(), QStringLiteral("// Unable to open file:\n// %1").arg(message));
        QVERIFY(viewOf(page.get())->isReadOnly());
        // The page now holds a message in place of the file's text. Both ways of saving must
        // refuse, or that message would overwrite the user's bytes; the comparison at the end
        // confirms that the file is untouched.
        QVERIFY(!page->save());
        QVERIFY(!page->writeToDisk());
        QVERIFY(waitSettled());
        QCOMPARE(readFile(path), bytes);
    }

    void byteOrderMarkKept()
    {
        Workspace ws;
        // The mark is left out of the text shown but must return as the first three bytes on
        // saving. The literal works because "h" is no hex digit; a text starting with a to f would
        // be swallowed by the \xbf escape.
        const QString path = ws.write(QStringLiteral("bom.txt"), "\xef\xbb\xbfhello\n");
        auto page = openPage(path);
        QCOMPARE(page->documentText(), QStringLiteral("hello\n"));
        viewOf(page.get())->moveCursor(QTextCursor::End);
        viewOf(page.get())->insertPlainText(QStringLiteral("world"));
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->writeToDisk());
        QVERIFY(saved.wait(5000));
        QCOMPARE(readFile(path), QByteArray("\xef\xbb\xbfhello\nworld"));
    }

    void skillInRemoteRoot_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::newRow("inside the remote root") << true;
        QTest::newRow("outside the remote root") << false;
    }
    void skillInRemoteRoot()
    {
        QFETCH(bool, inside);
        // The same path gets different text on the local disk and on the host, so the text shown
        // tells which of the two was read. A skill inside the open remote root belongs to the
        // host; outside it, the local file is used.
        const QString path = writeSkill(QStringLiteral("remote"), "local text");
        // writeSkill() returns a canonical path, so the root is made canonical too; with a
        // symbolic link on the way, the file might otherwise not appear to lie below it.
        const QString root = inside ? QFileInfo(SkillsProvider::userSkillsRoot()).canonicalFilePath()
                                    : QStringLiteral("/home/ana/proj");
        auto *remote = new FakeFileBackend(workspace());
        remote->setRemote(true);
        remote->addEntry(root, true);
        remote->addEntry(path, false);
        remote->setFileContent(path, "host text");
        QVERIFY(workspace()->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + root), remote).ok);
        {
            Documents own;
            auto page = openPage(path);
            QCOMPARE(page->documentText(), inside ? QStringLiteral("host text") : QStringLiteral("local text"));
            QCOMPARE(remote->calls().contains(QStringLiteral("read:") + path), inside);
        }
        // The page is already gone with the scope above. Work it left running is allowed to end
        // before the workspace closes.
        QVERIFY(waitSettled());
        workspace()->close();
    }

    // A remote file is read through the host, which hands back no more than its limit: one
    // of exactly that size opens, one that grew past it after the stat stays read-only.
    void remoteFileWithinHostLimit_data()
    {
        QTest::addColumn<qint64>("statSize");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("editable");
        const qint64 limit = FileReadLimits::kEditorOpenBytes;
        const QByteArray whole = QByteArray(limit - 1, 'a') + '\n';
        QTest::newRow("100 KB") << qint64(102400) << QByteArray(102399, 'b') + '\n' << true;
        QTest::newRow("exactly the limit") << limit << whole << true;
        // The stat reports 10 bytes while the content is one byte over the limit, so the size
        // check before the read passes and the excess can be noticed only from the read itself.
        QTest::newRow("grew past the limit after the stat") << qint64(10) << QByteArray(whole + 'c') << false;
    }
    void remoteFileWithinHostLimit()
    {
        QFETCH(qint64, statSize);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, editable);
        const QString root = QStringLiteral("/home/ana/proj");
        const QString path = root + QStringLiteral("/big.txt");
        auto *remote = new HostLikeBackend(workspace());
        remote->setRemote(true);
        remote->addEntry(root, true);
        FileStat stat;
        stat.exists = true;
        stat.isFile = true;
        stat.size = statSize;
        // The stat answer is set apart from the content, which is what lets the two disagree in
        // the last row.
        remote->setStatAnswer(path, stat);
        remote->setFileContent(path, bytes);
        QVERIFY(workspace()->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + root), remote).ok);
        {
            Documents own;
            auto page = openPage(path);
            QCOMPARE(viewOf(page.get())->isReadOnly(), !editable);
            // Unlike the local file of 2097153 bytes, which shows its first part, a file found too
            // long only on reading shows just a message.
            QCOMPARE(page->documentText(),
                     editable ? QString::fromUtf8(bytes)
                              : QStringLiteral("// File too large to open in editor (>2 MiB).\n// %1").arg(path));
        }
        QVERIFY(waitSettled());
        workspace()->close();
    }

    // A reload that cannot read the file keeps the text the page shows: a missing file marks
    // it deleted, a failed read says why in the bar; neither puts a message in its place.
    void failedReloadKeepsTheText_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("file removed") << "remove" << true;
        QTest::newRow("read fails") << "read" << false;
    }
    void failedReloadKeepsTheText()
    {
        QFETCH(QString, fault);
        QFETCH(bool, deleted);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("kept.txt"), "kept text\n");
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        auto page = openPage(path);
        QCOMPARE(page->documentText(), QStringLiteral("kept text\n"));
        // The fault comes only after the first load has succeeded, since there must be text on the
        // page to keep. Removing the file makes the reload find nothing, while the injected fault
        // leaves the file in place and fails its read.
        if (fault == QLatin1String("remove"))
            QVERIFY(QFile::remove(path));
        else
            backend->failOn(Op::Read, 0, QStringLiteral("io_error"), QStringLiteral("Injected failure"));
        QVERIFY(page->forceReload());
        QVERIFY(waitLoaded(page.get()));
        QCOMPARE(page->documentText(), QStringLiteral("kept text\n"));
        // The text kept is still the user's document and not a message, so it has to stay
        // editable.
        QVERIFY(!viewOf(page.get())->isReadOnly());
        QCOMPARE(page->document()->isDeletedOnDisk(), deleted);
        auto *bar = page->findChild<QWidget *>(QStringLiteral("editorDiskBar"));
        QVERIFY(!bar->isHidden());
        auto *label = page->findChild<QLabel *>(QStringLiteral("editorDiskBarText"));
        QVERIFY2(label->text().contains(deleted ? QStringLiteral("deleted") : QStringLiteral("Injected failure")),
                 qPrintable(label->text()));
    }

    void retargetDuringLoad()
    {
        Workspace ws;
        const QString first = ws.write(QStringLiteral("first.txt"), "first");
        const QString second = ws.write(QStringLiteral("second.txt"), "second");
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        // Only the read of the first path is held, so the load started by the retarget can pass
        // it.
        backend->holdOn(Op::Read, first);
        FileEditorWidget page(editorServices(), first);
        QTRY_VERIFY_WITH_TIMEOUT(backend->isWaiting(Op::Read), 5000);
        page.retargetPath(second);
        QTRY_COMPARE_WITH_TIMEOUT(page.documentText(), QStringLiteral("second"), 5000);
        // The late result belongs to a path the page no longer shows. If it were accepted, the
        // text of first.txt would appear under the path of second.txt, and a save could write it
        // there.
        backend->release(Op::Read);
        QVERIFY(waitSettled());
        QCOMPARE(page.documentText(), QStringLiteral("second"));
        QVERIFY(!viewOf(&page)->isReadOnly());
        QCOMPARE(page.path(), second);
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file: its
// generated meta-object code has to be compiled where the class is visible.
VORLIX_UI_TEST_MAIN(TestFileEditorLoad)
#include "tst_file_editor_load.moc"
