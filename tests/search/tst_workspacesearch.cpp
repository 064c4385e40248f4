// The search service's checks, scope and host route, and the text functions all routes share.
#include "search/SearchInternal.h"
#include "search/WorkspaceSearch.h"
#include "support/FakeLocalApi.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTest>

using TestSupport::WorkspaceFixture;
using namespace SearchInternal;

namespace {

WorkspaceGrepQuery grepQuery(const QString &text, const QString &path)
{
    WorkspaceGrepQuery q;
    q.query = text;
    q.path = path;
    return q;
}

WorkspaceFileQuery fileQuery(const QString &pattern, const QString &path)
{
    WorkspaceFileQuery q;
    q.pattern = pattern;
    q.path = path;
    return q;
}

// Script for the fake API with one route. The key is method and path, as in "POST
// /v1/search/grep"; status and json are the reply.
QJsonObject route(const QString &key, int status, const QJsonObject &json)
{
    return QJsonObject{
        {"routes", QJsonObject{{key, QJsonObject{{"status", status}, {"json", json}}}}}};
}

} // namespace

class WorkspaceSearchTest : public QObject
{
    Q_OBJECT

private:
    // Searched by the local cases and left unchanged by them. Cases that close the workspace or
    // set an endpoint make their own fixture, as either would change the outcome of the cases
    // after them.
    std::unique_ptr<WorkspaceFixture> m_fixture;
    // Started once and shared by the host cases that need a reply. Each sets its script and clears
    // the log first, so that the requests counted are its own.
    FakeLocalApi m_fake;

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<WorkspaceFixture>(true);
        QVERIFY(m_fixture->isValid());
        // The three blanks matter: blankQueryIsSearched looks for them and expects this line as
        // its one hit.
        m_fixture->write("sub/a.txt", "one word   here\n");
        QVERIFY(WorkspaceFixture::writeFile(m_fixture->extraPath("e.txt"), "word\n"));
        // Holds the same word as the files inside, so a search that got out through a link would
        // show it as an extra hit.
        QVERIFY(WorkspaceFixture::writeFile(m_fixture->outsidePath("secret.txt"), "word\n"));
        QVERIFY(QFile::link(m_fixture->outsideRoot(), m_fixture->path("sub/out")));
        QVERIFY(QFile::link(m_fixture->outsidePath("secret.txt"), m_fixture->path("tofile")));
        QVERIFY(QFile::link(m_fixture->path("sub/a.txt"), m_fixture->path("infile")));
        QString error;
        QVERIFY2(m_fake.start(&error), qPrintable(error));
    }

    void grepRefusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "sub/missing.txt" << "not_found" << "Search path not found";
        QTest::newRow("folder through link") << "sub/out" << "path_outside_workspace" << "";
        QTest::newRow("file through link")
            << "tofile" << "path_outside_workspace" << "Path escapes the workspace root";
    }
    void grepRefusals()
    {
        QFETCH(QString, path);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const auto outcome =
            WorkspaceSearch(m_fixture->workspace()).grep(grepQuery("word", path), {});
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error_code, code);
        if (!message.isEmpty())
            QCOMPARE(outcome.error_message, message);
        QVERIFY(outcome.hits.isEmpty());
    }

    void findFilesRefusals_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // A blank pattern is refused, unlike a blank grep query, which is searched as it stands.
        QTest::newRow("blank pattern") << "   " << "." << "invalid_input" << "pattern is required";
        // grep takes a single file, but findFiles needs a folder, and a file and a missing path
        // get the same code and message.
        QTest::newRow("a file") << "*" << "sub/a.txt" << "not_a_directory"
                                << "Search path is not a directory";
        QTest::newRow("missing") << "*" << "sub/missing.txt" << "not_a_directory"
                                 << "Search path is not a directory";
        QTest::newRow("through link") << "*" << "sub/out" << "path_outside_workspace" << "";
    }
    void findFilesRefusals()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const auto outcome =
            WorkspaceSearch(m_fixture->workspace()).findFiles(fileQuery(pattern, path), {});
        QCOMPARE(outcome.error_code, code);
        if (!message.isEmpty())
            QCOMPARE(outcome.error_message, message);
    }

    void missingParentPassesResolveCodeOn()
    {
        // The expected code and message come from resolvePath() itself, because the searches must
        // hand them on unchanged instead of setting their own.
        const PathResolveResult resolved = m_fixture->workspace()->resolvePath("nodir/x.txt");
        QVERIFY(!resolved.ok);
        const auto grep =
            WorkspaceSearch(m_fixture->workspace()).grep(grepQuery("word", "nodir/x.txt"), {});
        QCOMPARE(grep.error_code, resolved.errorCode);
        QCOMPARE(grep.error_message, resolved.errorMessage);
        const auto files =
            WorkspaceSearch(m_fixture->workspace()).findFiles(fileQuery("*", "nodir/x.txt"), {});
        QCOMPARE(files.error_code, resolved.errorCode);
    }

    void blankQueryIsSearched()
    {
        // sub/a.txt holds three blanks in a row, so its one hit shows that the query is neither
        // trimmed nor refused.
        const auto outcome =
            WorkspaceSearch(m_fixture->workspace()).grep(grepQuery("   ", "."), {});
        QVERIFY2(outcome.ok, qPrintable(outcome.error_code));
        QCOMPARE(outcome.count, 1);
    }

    void defaultPathsSearchEveryRoot_data()
    {
        // "/" means the workspace here and not the root of the file system, and the blanks around
        // the dot make no difference.
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "";
        QTest::newRow("dot with blanks") << " . ";
        QTest::newRow("slash") << "/";
    }
    void defaultPathsSearchEveryRoot()
    {
        QFETCH(QString, path);
        const auto outcome =
            WorkspaceSearch(m_fixture->workspace()).grep(grepQuery("word", path), {});
        QVERIFY(outcome.ok);
        QStringList paths;
        for (const WorkspaceSearchHit &hit : outcome.hits)
            paths << hit.path;
        // Sorted because the order of the hits is not under test. infile leads to sub/a.txt and
        // would add a hit if links were followed; the file of the second root carries the prefix
        // "@extra/".
        paths.sort();
        // The links are files to rg only when named; the secret outside never shows.
        QCOMPARE(paths, (QStringList{"@extra/extra/e.txt", "sub/a.txt"}));
    }

    void singleFileThroughInsideLink()
    {
        // A link named as the path is followed when it stays inside the workspace. tofile, named
        // the same way in grepRefusals, leads outside and is refused.
        for (const QString path : {"sub/a.txt", "infile"}) {
            const auto outcome =
                WorkspaceSearch(m_fixture->workspace()).grep(grepQuery("word", path), {});
            QVERIFY2(outcome.ok, qPrintable(path));
            QCOMPARE(outcome.count, 1);
        }
    }

    void noWorkspace()
    {
        // No workspace object and a closed one must give the same code, so the null pointer has to
        // be checked before the workspace is asked anything.
        const auto none = WorkspaceSearch(nullptr).grep(grepQuery("word", "."), {});
        QCOMPARE(none.error_code, QStringLiteral("workspace_required"));
        QCOMPARE(none.error_message, QStringLiteral("Open a workspace first"));
        WorkspaceFixture closed;
        closed.workspace()->close();
        const auto grep = WorkspaceSearch(closed.workspace()).grep(grepQuery("word", "."), {});
        QCOMPARE(grep.error_code, QStringLiteral("workspace_required"));
        const auto files =
            WorkspaceSearch(closed.workspace()).findFiles(fileQuery("*", "."), {});
        QCOMPARE(files.error_code, QStringLiteral("workspace_required"));
        QCOMPARE(files.error_message, QStringLiteral("Open a workspace first"));
    }

    void snippetOf_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("snippet");
        QTest::newRow("trimmed") << "  abc  " << "abc";
        // 120 is the longest line kept whole. With one letter more, the line is cut to 117 letters
        // and one ellipsis character, 118 in all and not 120.
        QTest::newRow("121 letters") << QString(121, 'x') << QString(117, 'x') + QChar(0x2026);
        QTest::newRow("120 letters") << QString(120, 'x') << QString(120, 'x');
    }
    void snippetOf()
    {
        QFETCH(QString, line);
        QFETCH(QString, snippet);
        QCOMPARE(SearchInternal::snippetOf(line), snippet);
    }

    void globRegex_data()
    {
        QTest::addColumn<QString>("glob");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("*.cpp flat") << "*.cpp" << "a.cpp" << true;
        QTest::newRow("*.cpp nested") << "*.cpp" << "src/a.cpp" << false;
        QTest::newRow("src/**/*.h direct") << "src/**/*.h" << "src/a.h" << true;
        QTest::newRow("src/**/*.h deep") << "src/**/*.h" << "src/x/y/a.h" << true;
        QTest::newRow("a?c") << "a?c" << "abc" << true;
        QTest::newRow("a?c slash") << "a?c" << "a/c" << false;
        QTest::newRow("**") << "**" << "any/path/at/all.txt" << true;
        QTest::newRow("class") << "[ab].txt" << "a.txt" << true;
        QTest::newRow("class is no literal") << "[ab].txt" << "[ab].txt" << false;
        QTest::newRow("negated class") << "[!a].txt" << "a.txt" << false;
        QTest::newRow("negated class, other") << "[^a].txt" << "b.txt" << true;
        // A class that excludes "a" would otherwise let a slash through, and the glob would reach
        // across folders.
        QTest::newRow("negated class never a slash") << "x[!a]y" << "x/y" << false;
        QTest::newRow("range") << "f[0-9].log" << "f7.log" << true;
        QTest::newRow("bracket first in a class") << "[]a].txt" << "].txt" << true;
        // Without its closing bracket the glob is taken as plain text and must still give a valid
        // expression.
        QTest::newRow("unclosed bracket literal") << "[ab" << "[ab" << true;
        QTest::newRow("group") << "*.{md,txt}" << "a.txt" << true;
        QTest::newRow("group, no alternative") << "*.{md,txt}" << "a.rst" << false;
        QTest::newRow("group with a folder") << "{src,lib}/*.h" << "lib/a.h" << true;
        // Groups nest: this one stands for *.cc, *.cpp and *.h.
        QTest::newRow("inner group") << "*.{c{c,pp},h}" << "a.cpp" << true;
        QTest::newRow("unclosed group literal") << "{a,b" << "{a,b" << true;
        QTest::newRow("comma outside a group") << "a,b" << "a,b" << true;
        QTest::newRow("case") << "*.CPP" << "a.cpp" << false;
    }
    void globRegex()
    {
        QFETCH(QString, glob);
        QFETCH(QString, path);
        QFETCH(bool, matches);
        const QRegularExpression re = SearchInternal::globRegex(glob);
        // An invalid expression matches nothing, so without this check the rows that expect no
        // match would pass with a broken one.
        QVERIFY(re.isValid());
        // match() also finds a part of the path, so the expression must be anchored at both ends:
        // otherwise "*.cpp" would find a.cpp in src/a.cpp.
        QCOMPARE(re.match(path).hasMatch(), matches);
    }

    // SearchGlob gives globRegex's answer for a path or its name on every path below, for
    // globs its name test takes and globs it leaves to the expression.
    void searchGlobAgreesWithRegex_data()
    {
        QTest::addColumn<QString>("glob");
        // Mixes plain endings, which a text comparison can answer, with folders, doubled stars and
        // characters that mean something in an expression but are plain in a glob, such as "$",
        // "^", "+" and "(".
        for (const char *glob :
             {"*.h", "**/*.py", "src/**/*.cpp", "*.{h,cpp}", "?x*", "[ab]*", "a.b.*", "*.tar.gz",
              "*.H", "README", "/x.h", "/*.h", "src/*.cpp", "docs/README", "*", "**", "**/", "**/**/a*b",
              "***.h", "**.py", "a**", "*.*", "a*b*c", "x?", "\\*.h", "**\\*.h", "* ", ".*", "*\u00e9",
              "*(", "a+b", "$x", "^x", "*.h$", "*\n", "x\\y", "?"})
            QTest::newRow(glob) << QString::fromUtf8(glob);
    }
    void searchGlobAgreesWithRegex()
    {
        QFETCH(QString, glob);
        const QRegularExpression re = SearchInternal::globRegex(glob);
        const SearchInternal::SearchGlob searchGlob(glob);
        QVERIFY(searchGlob.isValid());
        // The newline names matter: in an expression "$" may also match before a final newline and
        // "." does not match one by default, so "x.h\n" is where a plain ending test and the
        // expression could differ.
        const QStringList paths{
            "x.h", "src/x.h", "src/a/b/x.cpp", "src/x.cpp", "srcx/y.cpp", "x.H", "a.b.h", "a.b.c",
            ".h", "h", "x.py", "p/q/r/f1.py", "d\n/x.py", "x.h\n", "x\r.h", "x.{h,cpp}", "ax", "bx",
            "xx", "x", "a", "ab", "abc", "axbyc", "b.txt", "[ab]", "[ab].txt", "/x.h", "\\x.h",
            "x\\y", "\u00e9.h", "x.\u00e9", "\U0001F600.h", "README", "docs/README", "readme",
            "a.tar.gz", "t/a.tar.gz", "x ", "x(", "a+b", "$x", "^x", "aab", "a/b", "a/xb"};
        for (const QString &path : paths) {
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            // Either match is enough: "*.h" fails on the path src/x.h but takes its name x.h.
            QVERIFY2(searchGlob.matches(path, name)
                         == (re.match(path).hasMatch() || re.match(name).hasMatch()),
                     qPrintable(path));
        }
    }

    void posixRelative_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("backslash") << "src\\x" << "src/x";
        QTest::newRow("dot") << "." << "";
        QTest::newRow("plain") << "a/b" << "a/b";
    }
    void posixRelative()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(SearchInternal::posixRelative(path), expected);
    }

    void hostRouteGrepBody()
    {
        WorkspaceFixture fixture;
        // With an endpoint set the search goes to the host, here m_fake, and not to the files of
        // the fixture.
        fixture.workspace()->setTunneledApiEndpoint("127.0.0.1", m_fake.port(), "tok");
        // The second match has a path alone, to show that a missing line is read as 0.
        QJsonArray matches{QJsonObject{{"path", "a.txt"}, {"name", "a.txt"}, {"type", "file"},
                                       {"line", 3}, {"snippet", "s"}},
                           QJsonObject{{"path", "b.txt"}}};
        // The reply says count 0 but lists two matches: the outcome counts the matches, while
        // files_scanned is taken from the reply.
        QVERIFY(m_fake.setScript(route("POST /v1/search/grep", 200,
                                       QJsonObject{{"ok", true}, {"count", 0}, {"matches", matches},
                                                   {"files_scanned", 9}})));
        m_fake.clearLog();
        // Blanks, a limit of 99999 and a size of 0 must reach the host as they are, so no trimming
        // or bounding takes place on this side.
        WorkspaceGrepQuery q = grepQuery(" q ", " sub ");
        q.max_results = 99999;
        q.max_file_bytes = 0;
        q.include_glob = " *.x ";
        q.regex = true;
        const auto outcome = WorkspaceSearch(fixture.workspace()).grep(q, {});
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.count, 2);
        QCOMPARE(outcome.files_scanned, 9);
        QCOMPARE(outcome.hits.at(0).line, 3);
        QCOMPARE(outcome.hits.at(1).line, 0);
        const QList<QJsonObject> requests = m_fake.requests("/v1/search/grep");
        QCOMPARE(requests.size(), 1);
        const QJsonObject expected{{"query", " q "},          {"path", " sub "},
                                   {"regex", true},           {"case_sensitive", false},
                                   {"max_results", 99999},    {"max_file_bytes", 0},
                                   {"include_glob", " *.x "}};
        QCOMPARE(FakeLocalApi::body(requests.first()), expected);
    }

    void hostRouteFilesBodyAndFailures()
    {
        WorkspaceFixture fixture;
        fixture.workspace()->setTunneledApiEndpoint("127.0.0.1", m_fake.port(), "tok");
        // The status is 200, yet "ok" is false and no error is given: the code falls back to
        // search_failed and the message stays empty.
        QVERIFY(m_fake.setScript(route("POST /v1/search/files", 200, QJsonObject{{"ok", false}})));
        m_fake.clearLog();
        const auto failed =
            WorkspaceSearch(fixture.workspace()).findFiles(fileQuery(" *.h ", " . "), {});
        QVERIFY(!failed.ok);
        QCOMPARE(failed.error_code, QStringLiteral("search_failed"));
        QCOMPARE(failed.error_message, QString());
        const QList<QJsonObject> requests = m_fake.requests("/v1/search/files");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(FakeLocalApi::body(requests.first()),
                 (QJsonObject{{"pattern", " *.h "}, {"path", " . "}, {"max_results", 2000}}));

        // With an error object in the reply, its code and message are passed on and the status 409
        // does not replace them.
        QVERIFY(m_fake.setScript(route(
            "POST /v1/search/files", 409,
            QJsonObject{{"error", QJsonObject{{"code", "not_found"}, {"message", "Gone"}}}})));
        const auto conflict =
            WorkspaceSearch(fixture.workspace()).findFiles(fileQuery("*", "."), {});
        QCOMPARE(conflict.error_code, QStringLiteral("not_found"));
        QCOMPARE(conflict.error_message, QStringLiteral("Gone"));
    }

    void hostRouteUnreachable()
    {
        WorkspaceFixture fixture;
        // Called directly, because a workspace with no endpoint would be searched locally through
        // WorkspaceSearch.
        QCOMPARE(runRemoteSearch(fixture.workspace(), "/v1/search/grep", {}, 1000).error_message,
                 QStringLiteral("Tunneled search API is missing"));
        QCOMPARE(runRemoteSearch(nullptr, "/v1/search/grep", {}, 1000).error_code,
                 QStringLiteral("unavailable"));
        quint16 port = 0;
        {
            // Listening once gives a port that was free; the server closes at the end of the
            // block, so nothing should answer there when grep connects.
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
        }
        fixture.workspace()->setTunneledApiEndpoint("127.0.0.1", port, "tok");
        // An endpoint that cannot be reached is reported as such; the search does not turn to the
        // local files instead.
        const auto outcome = WorkspaceSearch(fixture.workspace()).grep(grepQuery("x", "."), {});
        QCOMPARE(outcome.error_code, QStringLiteral("tunnel_unreached"));
    }
};

QTEST_GUILESS_MAIN(WorkspaceSearchTest)
#include "tst_workspacesearch.moc"
