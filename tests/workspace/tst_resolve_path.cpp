/*
 * Checks how WorkspaceService turns an input path into an absolute path plus a workspace-relative
 * one, or into an error code and message. The local rows share one temporary tree that is built
 * before the first test and left unchanged, while each row opens its own service over it. The
 * protection preference lives outside the service, so a row sets it before resolving and puts it
 * back afterwards. The drive-letter rows take a scripted backend instead of the disk, and its call
 * log also limits how many stat calls one resolution may cost.
 */
#include "../fakes/FakeFileBackend.h"
#include "support/TestSupport.h"

#include "settings/AppSettings.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

// Path resolution over a real temporary tree; drive-letter hosts through a scripted backend.
//   <tmp>/ws                    primary root: src/main.cpp, build/, latest -> build, out -> /etc
//   <tmp>/work/lib              extra folder 1 (x.h)
//   <tmp>/other/lib             extra folder 2 (x)
//   <tmp>/outside/.vorlix/skills/demo/SKILL.md
//   <tmp>/otherproj/.vorlix/tool-output/x
class TestResolvePath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noWorkspace();
    // Qt Test runs a slot whose name ends in _data first to fill the table, then calls the slot
    // without the suffix once per row. The two names must stay paired.
    void resolve_data();
    void resolve();
    void driveLetters_data();
    void driveLetters();

private:
    std::unique_ptr<TestSupport::TempWorkspace> m_tmp;
    // The tests change the protection preference through this object but hand it to no service, so
    // they rely on the service picking up the stored preference itself.
    std::unique_ptr<AppSettings> m_settings;
    QString m_base;
};

void TestResolvePath::initTestCase()
{
    m_settings = std::make_unique<AppSettings>();
    m_tmp = std::make_unique<TestSupport::TempWorkspace>();
    m_tmp->write(QStringLiteral("ws/src/main.cpp"), "int main() {}\n");
    QVERIFY(m_tmp->mkdir(QStringLiteral("ws/build")));
    m_tmp->write(QStringLiteral("work/lib/x.h"), "");
    m_tmp->write(QStringLiteral("other/lib/x"), "");
    m_tmp->write(QStringLiteral("outside/.vorlix/skills/demo/SKILL.md"), "# demo\n");
    m_tmp->write(QStringLiteral("otherproj/.vorlix/tool-output/x"), "out\n");
    QVERIFY(QFile::link(m_tmp->path(QStringLiteral("ws/build")),
                        m_tmp->path(QStringLiteral("ws/latest"))));
    QVERIFY(QFile::link(QStringLiteral("/etc"), m_tmp->path(QStringLiteral("ws/out"))));
    // Resolved paths are compared as text, so the base must have links in the temporary folder's
    // own path followed already. canonicalPath() gives an empty string for a folder that does not
    // exist, so this comes after the tree is made.
    m_base = QDir(m_tmp->root()).canonicalPath();
}

void TestResolvePath::noWorkspace()
{
    WorkspaceService service(nullptr);
    // The empty input would name the root of an open workspace, and /etc exists on disk; both must
    // still fail with the same code, so the missing workspace is reported ahead of anything about
    // the path.
    for (const QString &input : {QString(), QStringLiteral("src/main.cpp"), QStringLiteral("/etc")}) {
        const PathResolveResult result = service.resolvePath(input);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorCode, QStringLiteral("workspace_required"));
        QCOMPARE(result.errorMessage,
                 QStringLiteral("Open a workspace first via POST /v1/projects/open"));
    }
}

void TestResolvePath::resolve_data()
{
    // "{t}" stands for the canonical temporary folder; an empty code means success.
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("protection");
    QTest::addColumn<QString>("absolute");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    const QString escapes = QStringLiteral("Path escapes the workspace root");
    const QString outside = QStringLiteral("path_outside_workspace");
    const QString noParent = QStringLiteral("Parent directory does not exist");
    QTest::newRow("empty") << "" << true << "{t}/ws" << "" << "" << "";
    QTest::newRow("dot") << "." << true << "{t}/ws" << "" << "" << "";
    // Blanks are bytes of a name: " . " names an entry of that name, not the root.
    QTest::newRow("dot with blanks is a name") << " . " << true << "{t}/ws/ . " << " . " << "" << "";
    QTest::newRow("trailing blank kept") << "src/main.cpp " << true << "{t}/ws/src/main.cpp "
                                         << "src/main.cpp " << "" << "";
    // A lone slash means the workspace root, not the root of the file system, although longer
    // inputs such as /etc/hosts are taken as absolute.
    QTest::newRow("slash") << "/" << true << "{t}/ws" << "" << "" << "";
    QTest::newRow("relative") << "src/main.cpp" << true << "{t}/ws/src/main.cpp"
                              << "src/main.cpp" << "" << "";
    QTest::newRow("absolute") << "{t}/ws/src/main.cpp" << true << "{t}/ws/src/main.cpp"
                              << "src/main.cpp" << "" << "";
    // No home folder is substituted: the input means ws/~/notes.txt, and it fails because ws has
    // no entry called "~".
    QTest::newRow("tilde is a name") << "~/notes.txt" << true << "" << "" << "path_not_found"
                                     << noParent;
    // The @external/ prefix appears in results but is not accepted back as input; here it is an
    // ordinary folder name that ws lacks.
    QTest::newRow("external marker is a name") << "@external/x" << true << "" << ""
                                               << "path_not_found" << noParent;
    QTest::newRow("parent, protected") << "../x" << true << "" << "" << outside << escapes;
    // The file x need not exist, since its parent {t} does. The relative form is "@external/"
    // followed by the whole absolute path, so a path that starts with a slash shows two in a row.
    QTest::newRow("parent, unprotected") << "../x" << false << "{t}/x" << "@external/{t}/x"
                                         << "" << "";
    QTest::newRow("etc, protected") << "/etc/hosts" << true << "" << "" << outside << escapes;
    QTest::newRow("etc, unprotected") << "/etc/hosts" << false << "/etc/hosts"
                                      << "@external//etc/hosts" << "" << "";
    // By its text this path lies inside ws; only following the link shows that it ends in /etc.
    // The check must therefore judge the resolved path.
    QTest::newRow("link out") << "out/hosts" << true << "" << "" << outside << escapes;
    // Both result paths name the link's target, so callers see build and not latest.
    QTest::newRow("link inside") << "latest" << true << "{t}/ws/build" << "build" << "" << "";
    // A file that is not there yet resolves through its parent: latest becomes build, then new.txt
    // is appended. One missing last name is accepted, while the next row, with its parent missing
    // too, is refused.
    QTest::newRow("new file") << "latest/new.txt" << true << "{t}/ws/build/new.txt"
                              << "build/new.txt" << "" << "";
    QTest::newRow("missing parent") << "a/b/new.txt" << true << "" << "" << "path_not_found"
                                    << noParent;
    // The folder name after @extra/ matches whatever its case, and the result carries the folder's
    // real spelling, lib.
    QTest::newRow("extra, name case") << "@extra/LIB/x.h" << true << "{t}/work/lib/x.h"
                                      << "@extra/lib/x.h" << "" << "";
    QTest::newRow("extra folder itself") << "@extra/lib" << true << "{t}/work/lib"
                                         << "@extra/lib/" << "" << "";
    QTest::newRow("extra, trailing slash") << "@extra/lib/" << true << "{t}/work/lib"
                                           << "@extra/lib/" << "" << "";
    QTest::newRow("extra by absolute path") << "{t}/work/lib/x.h" << true << "{t}/work/lib/x.h"
                                            << "@extra/lib/x.h" << "" << "";
    QTest::newRow("extra unknown") << "@extra/nope/x" << true << "" << "" << outside
                                   << "Unknown @extra folder";
    // Two steps up from {t}/work/lib give {t}/etc/passwd, whose parent does not exist either. The
    // expected code shows that leaving the folder is reported before a missing parent.
    QTest::newRow("extra escape") << "@extra/lib/../../etc/passwd" << true << "" << "" << outside
                                  << escapes;
    // Both extra folders are called lib and x exists only in the second, yet the name leads to the
    // first: the choice goes by order of adding, not by which folder holds the file.
    QTest::newRow("first extra of a name wins") << "@extra/lib/x" << true << "{t}/work/lib/x"
                                                << "@extra/lib/x" << "" << "";
    // The relative text equals that of the row before, because both folders are named lib; only
    // the absolute path tells them apart.
    QTest::newRow("second extra by path") << "{t}/other/lib/x" << true << "{t}/other/lib/x"
                                          << "@extra/lib/x" << "" << "";
    // Another folder's skills are not the user's: only the user's and built-in roots count.
    QTest::newRow("skill outside") << "{t}/outside/.vorlix/skills/demo/SKILL.md" << true << ""
                                   << "" << outside << escapes;
    QTest::newRow("other project's tool output") << "{t}/otherproj/.vorlix/tool-output/x" << true
                                                 << "" << "" << outside << escapes;
}

void TestResolvePath::resolve()
{
    QFETCH(QString, input);
    QFETCH(bool, protection);
    QFETCH(QString, absolute);
    QFETCH(QString, relative);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // The text is taken by value because QString::replace() edits in place, and the fetched column
    // should stay as it is.
    const auto expand = [this](QString text) { return text.replace(QStringLiteral("{t}"), m_base); };

    m_settings->setPreference(QStringLiteral("external_file_protection"), protection);
    WorkspaceService service(nullptr);
    QVERIFY(service.open(m_base + QStringLiteral("/ws")).ok);
    // The order of these two calls matters: the row about the first extra of a name expects
    // work/lib to have been added before other/lib.
    QVERIFY(service.addExtraFolder(m_base + QStringLiteral("/work/lib")));
    QVERIFY(service.addExtraFolder(m_base + QStringLiteral("/other/lib")));

    const PathResolveResult result = service.resolvePath(expand(input));
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
    QCOMPARE(result.ok, code.isEmpty());
    // Failing rows leave both path columns empty, so this also requires that an error hands out no
    // path.
    QCOMPARE(result.absolutePath, expand(absolute));
    QCOMPARE(result.relativePath, expand(relative));
    // A failed check returns before this line, but each row sets the preference at its start, so
    // the following rows do not depend on the reset.
    m_settings->setPreference(QStringLiteral("external_file_protection"), true);
}

void TestResolvePath::driveLetters_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("protection");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("code");

    QTest::newRow("inside root") << "C:/proj/src/a.c" << true << "src/a.c" << "";
    QTest::newRow("relative") << "src/a.c" << true << "src/a.c" << "";
    QTest::newRow("other drive, protected") << "D:/x" << true << "" << "path_outside_workspace";
    // Unlike the local /etc/hosts row, turning protection off does not open paths outside the root
    // here: another drive on the remote host stays refused.
    QTest::newRow("other drive, unprotected") << "D:/x" << false << ""
                                              << "path_outside_workspace";
}

void TestResolvePath::driveLetters()
{
    QFETCH(QString, input);
    QFETCH(bool, protection);
    QFETCH(QString, relative);
    QFETCH(QString, code);

    m_settings->setPreference(QStringLiteral("external_file_protection"), protection);
    WorkspaceService service(nullptr);
    auto *remote = new FakeFileBackend(&service);
    const WorkspaceHandle handle = WorkspaceHandle::parse(QStringLiteral("ssh+win:///C:/proj"));
    QVERIFY(handle.isValid());
    remote->addEntry(handle.path, true, QStringLiteral("C:/proj"));
    remote->addEntry(QStringLiteral("C:/proj/src/a.c"), false);
    QVERIFY(service.openSsh(handle, remote).ok);
    // The root has no slash before the drive letter, although the handle's text has one after the
    // empty host part.
    QCOMPARE(service.root(), QStringLiteral("C:/proj"));
    // Opening the workspace may call the backend as well; clearing the log leaves just the calls
    // made by resolvePath().
    remote->clearCalls();

    const PathResolveResult result = service.resolvePath(input);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.relativePath, relative);
    const QStringList calls = remote->calls();
    // Caps the cost of one resolution at two stat calls. filter() keeps each entry that contains
    // the text anywhere, so the cap covers any call logged with "stat:" in it.
    QVERIFY(calls.filter(QStringLiteral("stat:")).size() <= 2);
    m_settings->setPreference(QStringLiteral("external_file_protection"), true);
}

QTEST_GUILESS_MAIN(TestResolvePath)
#include "tst_resolve_path.moc"
