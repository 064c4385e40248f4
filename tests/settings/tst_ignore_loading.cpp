// The ignore matcher of the open workspace: local disk or file backend, and the three
// ignore preferences.
#include "../fakes/FakeFileBackend.h"
#include "SettingsProbe.h"

#include "settings/PrefRuntime.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QTest>

using TestSupport::TempWorkspace;

namespace {

// Keeps the order of the rules, which matters because a later rule can override an earlier one.
// Negated rules come out with their "!", as the SSH test expects.
QStringList patternsOf(const IgnoreMatcher &matcher)
{
    QStringList patterns;
    for (const IgnoreMatcher::Rule &rule : matcher.rules())
        patterns << rule.pattern;
    return patterns;
}

// The fake backend logs its calls as text such as "read:/home/ana/proj/.gitignore". The anchor
// keeps a path that merely contains "read:" from being counted.
QStringList readCalls(const FakeFileBackend &backend)
{
    return backend.calls().filter(QRegularExpression(QStringLiteral("^read:")));
}

} // namespace

// Sets up a workspace and the ignore preferences, loads a matcher through PrefRuntime and checks
// either its rules or what it ignores. Where it matters which source was read, the disk and the
// fake backend hold different rules, and the backend's call log confirms the route. The log is
// cleared after the workspace is set up, so it covers the load alone. Each load reads the
// preferences afresh, so they must be set before it.
class TestIgnoreLoading : public QObject
{
    Q_OBJECT

    ProbeSettings &s() { return m_fx.settings(); }

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    void init() { m_fx.open(); }
    void cleanup() { m_fx.close(); }

    // Checks the three defaults first, then sets each preference to something else. The options
    // are a plain copy of the values, so they have to be fetched again after the change.
    void optionsFollowThePreferences()
    {
        IgnoreMatcher::LoadOptions options = PrefRuntime::ignoreLoadOptions();
        QVERIFY(options.extraPatterns.isEmpty());
        QVERIFY(!options.hierarchicalIgnore);
        QVERIFY(options.ignoreSymlinkIgnoreFiles);
        s().setPreference(QStringLiteral("global_ignore_list"), QStringList{"*.log"});
        s().setPreference(QStringLiteral("hierarchical_ignore"), true);
        s().setPreference(QStringLiteral("ignore_symlinks_in_ignore_search"), false);
        options = PrefRuntime::ignoreLoadOptions();
        QCOMPARE(options.extraPatterns, QStringList{"*.log"});
        QVERIFY(options.hierarchicalIgnore);
        QVERIFY(!options.ignoreSymlinkIgnoreFiles);
    }

    // With no folder open, the result is the built-in patterns plus the global list. A "homeRule"
    // in the compared patterns would show that a file had been read.
    void noWorkspaceReadsNoFile()
    {
        // The test's private HOME is where a walk up from nowhere would look.
        const QString home = QDir::homePath();
        for (const char *name : {".gitignore", ".agentignore", ".vorlixignore"}) {
            QFile f(QDir(home).filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("homeRule\n");
        }
        s().setPreference(QStringLiteral("global_ignore_list"), QStringList{"extra"});
        // Turns on the search through parent folders, the setting under which a stray walk would
        // be most likely to find the files above.
        s().setPreference(QStringLiteral("hierarchical_ignore"), true);
        const QStringList expected = IgnoreMatcher::defaultPatterns() + QStringList{"extra"};
        // The cast selects the overload that takes a service, since another overload takes a root
        // path. The closed service below must give the same result as the null pointer.
        QCOMPARE(patternsOf(PrefRuntime::loadWorkspaceIgnore(static_cast<WorkspaceService *>(nullptr))),
                 expected);
        WorkspaceService closed(nullptr);
        QCOMPARE(patternsOf(PrefRuntime::loadWorkspaceIgnore(&closed)), expected);
        // Removes the files again so that "homeRule" does not stay behind for later tests.
        for (const char *name : {".gitignore", ".agentignore", ".vorlixignore"})
            QFile::remove(QDir(home).filePath(QString::fromLatin1(name)));
    }

    // A backend that is not remote must be passed over in favour of the disk. Both hold a
    // .gitignore at the same root, so the rule that takes effect tells which one was read.
    void localWorkspaceReadsTheDisk()
    {
        TempWorkspace tmp;
        tmp.write(QStringLiteral(".gitignore"), "diskRule\n");
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(tmp.root()).ok);
        auto *backend = new FakeFileBackend(&workspace);
        backend->setRemote(false);
        backend->setFileContent(QDir(workspace.root()).filePath(QStringLiteral(".gitignore")),
                                "backendRule\n");
        workspace.setFileBackend(backend);
        // Attaching the backend may already have caused calls, and the empty read list expected
        // below concerns the load only.
        backend->clearCalls();

        const IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(&workspace);
        QVERIFY(matcher.ignores(QStringLiteral("diskRule"), false));
        QVERIFY(!matcher.ignores(QStringLiteral("backendRule"), false));
        QVERIFY(readCalls(*backend).isEmpty());
        // The root overload reads the same disk.
        QVERIFY(PrefRuntime::loadWorkspaceIgnore(tmp.root()).ignores(QStringLiteral("diskRule"), false));
    }

    // The temporary folder has no ignore files on disk, so the rules found here can come only from
    // the backend.
    void remoteBackendIsReadThrough()
    {
        TempWorkspace tmp;
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(tmp.root()).ok);
        auto *backend = new FakeFileBackend(&workspace);
        backend->setRemote(true);
        // The exclude list ignores keptRule, and the "!keptRule" here takes it back. That works
        // because this file is read after the exclude list and the last matching rule wins.
        backend->setFileContent(QDir(workspace.root()).filePath(QStringLiteral(".agentignore")),
                                "backendRule\n!keptRule\n");
        // The repository's exclude list is read too, and an ignore file overrides it.
        backend->setFileContent(QDir(workspace.root()).filePath(QStringLiteral(".git/info/exclude")),
                                "excludedRule\nkeptRule\n");
        workspace.setFileBackend(backend);
        backend->clearCalls();
        const IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(&workspace);
        QVERIFY(matcher.ignores(QStringLiteral("backendRule"), false));
        QVERIFY(matcher.ignores(QStringLiteral("excludedRule"), false));
        QVERIFY(!matcher.ignores(QStringLiteral("keptRule"), false));
        // All five candidate files are asked for, although the fake holds only two of them; a
        // missing file adds no rules. The SSH test lists the five names in order.
        QCOMPARE(readCalls(*backend).size(), 5);
    }

    // Here the kind of workspace decides, not the backend's remote flag. The test also fixes the
    // exact order of the reads and of the resulting rules.
    void sshWorkspaceReadsThroughItsBackend()
    {
        WorkspaceService workspace(nullptr);
        auto *backend = new FakeFileBackend(&workspace);
        backend->setRemote(false); // an SSH workspace is read through it all the same
        // Registers the project folder as a directory before openSsh() is called on that path.
        backend->addEntry(QStringLiteral("/home/ana/proj"), true);
        backend->setFileContent(QStringLiteral("/home/ana/proj/.gitignore"), "remoteRule\n");
        backend->setFileContent(QStringLiteral("/home/ana/proj/.vorlixignore"), "!remoteRule\nlast\n");
        QVERIFY(workspace.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox:///home/ana/proj")),
                                  backend).ok);
        backend->clearCalls();
        s().setPreference(QStringLiteral("global_ignore_list"), QStringList{"extra"});

        const IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(&workspace);
        // The order is part of the contract: the exclude list comes first and so has the lowest
        // priority among the files, and .vorlixignore comes last and can override the others.
        QCOMPARE(readCalls(*backend),
                 (QStringList{"read:/home/ana/proj/.git/info/exclude",
                              "read:/home/ana/proj/.gitignore", "read:/home/ana/proj/.agentignore",
                              "read:/home/ana/proj/.agentindexingignore",
                              "read:/home/ana/proj/.vorlixignore"}));
        // Built-in patterns come first, then the global list, then the files in reading order.
        // "!remoteRule" follows "remoteRule" and therefore cancels it; neither is dropped from the
        // list.
        QCOMPARE(patternsOf(matcher),
                 (IgnoreMatcher::defaultPatterns()
                  + QStringList{"extra", "remoteRule", "!remoteRule", "last"}));
    }

    void hierarchicalPreference_data()
    {
        QTest::addColumn<bool>("hierarchical");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    // The only ignore file lies one level above the opened folder, so its rule can arrive only
    // through the search of parent folders. The leading slash in "/drafts" still matches a drafts
    // folder directly below the opened one. That folder is not created, as matching works on the
    // path text.
    void hierarchicalPreference()
    {
        QFETCH(bool, hierarchical);
        TempWorkspace tmp;
        QVERIFY(tmp.mkdir(QStringLiteral("proj")));
        tmp.write(QStringLiteral(".vorlixignore"), "/drafts\n");
        s().setPreference(QStringLiteral("hierarchical_ignore"), hierarchical);
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(tmp.path(QStringLiteral("proj"))).ok);
        QCOMPARE(PrefRuntime::loadWorkspaceIgnore(&workspace).ignoresDirectory(QStringLiteral("drafts")),
                 hierarchical);
    }

    void symlinkPreference_data()
    {
        QTest::addColumn<bool>("skipLinks");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    // The project's .gitignore is a link to a file outside the project. With the preference on,
    // the link is skipped and linkedRule has no effect, hence the negated expectation; with it
    // off, the link is followed.
    void symlinkPreference()
    {
        QFETCH(bool, skipLinks);
        TempWorkspace tmp;
        const QString target = tmp.write(QStringLiteral("shared-rules"), "linkedRule\n");
        QVERIFY(tmp.mkdir(QStringLiteral("proj")));
        QVERIFY(QFile::link(target, tmp.path(QStringLiteral("proj/.gitignore"))));
        s().setPreference(QStringLiteral("ignore_symlinks_in_ignore_search"), skipLinks);
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(tmp.path(QStringLiteral("proj"))).ok);
        QCOMPARE(PrefRuntime::loadWorkspaceIgnore(&workspace).ignores(QStringLiteral("linkedRule"), false),
                 !skipLinks);
    }

    // A matcher keeps the rules it was loaded with. After the list changes from "one" to "two",
    // the first matcher still ignores "one" and knows nothing of "two", so code that holds a
    // matcher must load a new one to see a change.
    void preferenceChangeTakesEffectAtNextLoad()
    {
        TempWorkspace tmp;
        WorkspaceService workspace(nullptr);
        QVERIFY(workspace.open(tmp.root()).ok);
        s().setPreference(QStringLiteral("global_ignore_list"), QStringList{"one"});
        const IgnoreMatcher first = PrefRuntime::loadWorkspaceIgnore(&workspace);
        s().setPreference(QStringLiteral("global_ignore_list"), QStringList{"two"});
        const IgnoreMatcher second = PrefRuntime::loadWorkspaceIgnore(&workspace);
        QVERIFY(first.ignores(QStringLiteral("one"), false));
        QVERIFY(!first.ignores(QStringLiteral("two"), false));
        QVERIFY(second.ignores(QStringLiteral("two"), false));
        QVERIFY(!second.ignores(QStringLiteral("one"), false));
    }

private:
    // Opened by init() and closed by cleanup(), so a preference set in one test is set through
    // that test's own opening of the settings.
    SettingsFixture m_fx;
};

// A core application is enough here, as files and settings need no display.
QTEST_GUILESS_MAIN(TestIgnoreLoading)
#include "tst_ignore_loading.moc"
