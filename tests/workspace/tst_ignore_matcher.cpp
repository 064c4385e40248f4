// Ignore rules: pattern syntax, rule order, ignore files on disk and through a backend.
#include "../fakes/FakeFileBackend.h"

#include "support/TestSupport.h"
#include "workspace/IgnoreMatcher.h"

#include <QFile>
#include <QTest>

using TestSupport::TempWorkspace;

namespace {

// Rules are added without a base folder, so they act as if written in the workspace root, and
// their order in the list is their order of precedence.
IgnoreMatcher withPatterns(const QStringList &patterns)
{
    IgnoreMatcher matcher;
    matcher.addPatterns(patterns);
    return matcher;
}

IgnoreMatcher withDefaults()
{
    return withPatterns(IgnoreMatcher::defaultPatterns());
}

// Returns the pattern text of the rules in rule order, so that one comparison checks both which
// rules were loaded and which of them come later and therefore win.
QStringList patternsOf(const IgnoreMatcher &matcher)
{
    QStringList patterns;
    for (const IgnoreMatcher::Rule &rule : matcher.rules())
        patterns << rule.pattern;
    return patterns;
}

} // namespace

// The tests go from the inside out: path and line parsing first, then single patterns and their
// order through ignores, the work bound, and last the loading of ignore files from disk and
// through a fake backend. Most cases are data rows, and a row's name states the rule it holds to.
class TestIgnoreMatcher : public QObject
{
    Q_OBJECT

private slots:
    void defaultPatterns()
    {
        const QStringList patterns = IgnoreMatcher::defaultPatterns();
        // The counts and both ends of the built-in list are pinned, so adding or removing a
        // default means changing these numbers too. 41 of the 82 end in a slash and so apply to
        // folders only.
        QCOMPARE(patterns.size(), 82);
        QCOMPARE(patterns.filter(QRegularExpression(QStringLiteral("/$"))).size(), 41);
        QCOMPARE(patterns.first(), QStringLiteral(".git/"));
        QCOMPARE(patterns.last(), QStringLiteral("*.otf"));
        // Every built-in pattern compiles to a rule.
        QCOMPARE(withDefaults().rules().size(), 82);
    }

    void posixPath_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("backslashes") << "a\\b\\c.txt" << "a/b/c.txt";
        QTest::newRow("leading slashes") << "//src/a.c" << "src/a.c";
        // "." and "/" both name the root itself and become the empty path, while dots inside a
        // longer path are left unresolved.
        QTest::newRow("dot") << "." << "";
        QTest::newRow("slash") << "/" << "";
        QTest::newRow("trailing slash kept") << "a/b/" << "a/b/";
        QTest::newRow("dots kept") << "./a/../b" << "./a/../b";
        QTest::newRow("case kept") << "A/B" << "A/B";
    }

    void posixPath()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(IgnoreMatcher::posixPath(input), expected);
    }

    // Each row gives a raw line, the folder it was found in, and the flags the compiled rule must
    // carry. Where valid is false the remaining columns are not compared.
    void compileFlags_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("negate");
        QTest::addColumn<bool>("dirOnly");
        QTest::addColumn<bool>("anchored");
        QTest::newRow("empty") << "" << "" << false << "" << false << false << false;
        QTest::newRow("blanks") << "   " << "" << false << "" << false << false << false;
        QTest::newRow("comment") << "#x" << "" << false << "" << false << false << false;
        QTest::newRow("indented hash is a name") << "  # x" << "" << true << "  # x" << false
                                                 << false << false;
        // Unescaped trailing blanks go before the flags are read, otherwise the slash would not be
        // last and dirOnly would be lost. The stored pattern keeps its bang and slash, and a slash
        // at the end alone does not anchor.
        QTest::newRow("negated folder") << "!out/  " << "" << true << "!out/" << true << true << false;
        QTest::newRow("indented bang is a name") << " !out" << "" << true << " !out" << false << false
                                                 << false;
        QTest::newRow("escaped blank kept") << "a\\  " << "" << true << "a\\ " << false << false << false;
        QTest::newRow("tab kept") << "a\t" << "" << true << "a\t" << false << false << false;
        // A slash at the start or in the middle ties a rule to its base folder; a bare name such
        // as "out" applies at any depth below it.
        QTest::newRow("rooted") << "/out" << "sub" << true << "/out" << false << false << true;
        QTest::newRow("inner slash") << "gen/out" << "sub" << true << "gen/out" << false << false << true;
        QTest::newRow("bare name") << "out" << "sub" << true << "out" << false << false << false;
        // Malformed lines give an invalid rule rather than one that matches its text literally: a
        // class without an end, an unknown class name, a backslash with nothing to escape, and a
        // bang with no pattern.
        QTest::newRow("unclosed class") << "a[b" << "" << false << "" << false << false << false;
        QTest::newRow("unknown class name") << "[[:nope:]]" << "" << false << "" << false << false
                                            << false;
        QTest::newRow("final backslash") << "a\\" << "" << false << "" << false << false << false;
        QTest::newRow("bang alone") << "!" << "" << false << "" << false << false << false;
    }

    void compileFlags()
    {
        QFETCH(QString, line);
        QFETCH(QString, base);
        QFETCH(bool, valid);
        QFETCH(QString, pattern);
        QFETCH(bool, negate);
        QFETCH(bool, dirOnly);
        QFETCH(bool, anchored);
        const IgnoreMatcher::Rule rule = IgnoreMatcher::compile(line, base);
        QCOMPARE(rule.valid, valid);
        if (!valid)
            return;
        QCOMPARE(rule.pattern, pattern);
        QCOMPARE(rule.negate, negate);
        QCOMPARE(rule.dirOnly, dirOnly);
        QCOMPARE(rule.anchored, anchored);
        // The base is held as UTF-8 bytes, hence the conversion before comparing.
        QCOMPARE(QString::fromUtf8(rule.base), base);
    }

    void builtInRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("ignored");
        // The root is never ignored, in whichever way it is written; even a lone backslash comes
        // down to the empty path.
        QTest::newRow("empty path") << "" << true << false;
        QTest::newRow("dot") << "." << true << false;
        QTest::newRow("slash") << "/" << true << false;
        QTest::newRow("lone backslash") << "\\" << false << false;
        QTest::newRow("node_modules folder") << "node_modules" << true << true;
        QTest::newRow("nested node_modules") << "pkg/node_modules" << true << true;
        // The file matches no rule by its own name; it is ignored because a folder above it is.
        // The next row shows that the same rule passes over a plain file called node_modules.
        QTest::newRow("below node_modules") << "node_modules/x/index.js" << false << true;
        QTest::newRow("file named node_modules") << "node_modules" << false << false;
        QTest::newRow(".DS_Store file") << ".DS_Store" << false << false;
        QTest::newRow(".eslintcache file") << ".eslintcache" << false << false;
        // The default is the literal name ".egg-info" and not a suffix glob, so a folder with
        // something before the dot is kept.
        QTest::newRow("pkg.egg-info folder") << "pkg.egg-info" << true << false;
        QTest::newRow(".egg-info folder") << ".egg-info" << true << true;
        QTest::newRow("lock anywhere") << "crates/Cargo.lock" << false << true;
        QTest::newRow("case-sensitive") << "LOGO.PNG" << false << false;
        QTest::newRow("lower-case png") << "img/logo.png" << false << true;
        // This default has a slash inside, so it is anchored: it holds at the workspace root and
        // not for the same folder inside a package.
        QTest::newRow("root index folder") << ".vorlix/index" << true << true;
        QTest::newRow("nested index folder") << "pkg/.vorlix/index" << true << false;
        QTest::newRow("leading slash") << "/src/build/x.o" << false << true;
        QTest::newRow("backslash path") << "src\\node_modules\\a.js" << false << true;
        QTest::newRow("plain source") << "src/main.cpp" << false << false;
        QTest::newRow(".env.local") << "app/.env.local" << false << true;
    }

    void builtInRules()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(bool, ignored);
        QCOMPARE(withDefaults().ignores(path, isDir), ignored);
    }

    // Each row builds a fresh matcher from its pattern list and asks about one path. isDir
    // describes only the last part of the path; the parts before it are folders by position.
    void patterns_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("ignored");
        const QStringList docsTmp = {"docs/tmp"};
        const QStringList rootedDocsTmp = {"/docs/tmp"};
        QTest::newRow("docs/tmp at root") << docsTmp << "docs/tmp" << true << true;
        QTest::newRow("docs/tmp deeper") << docsTmp << "a/docs/tmp" << true << false;
        QTest::newRow("/docs/tmp at root") << rootedDocsTmp << "docs/tmp" << true << true;
        QTest::newRow("/docs/tmp deeper") << rootedDocsTmp << "a/docs/tmp" << true << false;
        QTest::newRow("tmp at root") << QStringList{"tmp"} << "tmp" << true << true;
        QTest::newRow("tmp deeper") << QStringList{"tmp"} << "a/docs/tmp" << true << true;
        QTest::newRow("**/tmp deep") << QStringList{"**/tmp"} << "x/y/tmp" << false << true;
        QTest::newRow("foo/** below") << QStringList{"foo/**"} << "foo/a/b" << false << true;
        QTest::newRow("foo/** itself") << QStringList{"foo/**"} << "foo" << true << false;
        QTest::newRow("foo/** elsewhere") << QStringList{"foo/**"} << "x/foo/a" << false << false;
        // Between slashes, "**" stands for zero or more whole folders: a/b, a/x/b and a/x/y/b all
        // match.
        QTest::newRow("a/**/b direct") << QStringList{"a/**/b"} << "a/b" << false << true;
        QTest::newRow("a/**/b one") << QStringList{"a/**/b"} << "a/x/b" << false << true;
        QTest::newRow("a/**/b two") << QStringList{"a/**/b"} << "a/x/y/b" << false << true;
        QTest::newRow("** alone") << QStringList{"**"} << "any/path.txt" << false << true;
        const QStringList logs = {"*.log", "!keep.log"};
        QTest::newRow("negation at root") << logs << "keep.log" << false << false;
        QTest::newRow("negation deeper") << logs << "a/keep.log" << false << false;
        QTest::newRow("other log") << logs << "x.log" << false << true;
        const QStringList reIgnored = {"*.log", "!keep.log", "keep.log"};
        QTest::newRow("last rule wins") << reIgnored << "keep.log" << false << true;
        const QStringList build = {"build/", "!build/keep.txt"};
        // Folders are judged from the top down. build is ignored first, so the later negation of a
        // file inside it has no effect.
        QTest::newRow("no re-include below an ignored folder") << build << "build/keep.txt" << false
                                                               << true;
        QTest::newRow("folder still ignored") << build << "build" << true << true;
        // Here the second rule takes back the first for the folder itself. build is then open, and
        // build/x.o matches none of the rules, so it is kept.
        const QStringList reopened = {"build/", "!build/", "!build/keep.txt"};
        QTest::newRow("re-included folder") << reopened << "build/x.o" << false << false;
        const QStringList logsKept = {"logs", "!logs/a"};
        QTest::newRow("negation inside ignored name") << logsKept << "logs/a" << true << true;
        const QStringList allowList = {"*", "!*/", "!*.go"};
        QTest::newRow("allow-list keeps sources") << allowList << "cmd/x/main.go" << false << false;
        QTest::newRow("allow-list drops others") << allowList << "cmd/x/notes.txt" << false << true;
        QTest::newRow("allow-list keeps folders") << allowList << "cmd/x" << true << false;
        // A folder-only rule may match any folder on the way to the path: gen, in the middle here,
        // takes everything below it along.
        QTest::newRow("folder rule on a file below") << QStringList{"gen/"} << "a/gen/x/y.c" << false << true;
        QTest::newRow("escaped hash") << QStringList{"\\#x\\#"} << "d/#x#" << false << true;
        QTest::newRow("escaped bang") << QStringList{"\\!x"} << "!x" << false << true;
        QTest::newRow("escaped blank") << QStringList{"Generated\\ Files/"} << "Generated Files/a.cs"
                                       << false << true;
        QTest::newRow("kept trailing blank") << QStringList{"a\\ "} << "a " << false << true;
        QTest::newRow("kept trailing blank, not without") << QStringList{"a\\ "} << "a" << false << false;
        QTest::newRow("trimmed trailing blanks") << QStringList{"a   "} << "a" << false << true;
        QTest::newRow("leading blank kept") << QStringList{" a"} << "a" << false << false;
        QTest::newRow("leading blank matches") << QStringList{" a"} << " a" << false << true;
        QTest::newRow("class") << QStringList{"*.py[co]"} << "m/x.pyc" << false << true;
        QTest::newRow("class, other letter") << QStringList{"*.py[co]"} << "x.pyd" << false << false;
        QTest::newRow("class of cases") << QStringList{"[Dd]ebug/"} << "x/Debug" << true << true;
        // In 7x the class takes the 7 and the star takes the x.
        QTest::newRow("range") << QStringList{"report.[0-9]*.json"} << "report.7x.json" << false << true;
        QTest::newRow("negated class") << QStringList{"[!a-m]*"} << "zeta" << false << true;
        QTest::newRow("negated class, member") << QStringList{"[!a-m]*"} << "beta" << false << false;
        QTest::newRow("caret negates") << QStringList{"[^a]"} << "b" << false << true;
        // A closing bracket right after the opening one is a member of the class and does not end
        // it.
        QTest::newRow("bracket first is a member") << QStringList{"[]]"} << "]" << false << true;
        QTest::newRow("named class") << QStringList{"[[:digit:]]x"} << "7x" << false << true;
        // The negated class accepts any character but b, yet a slash is still refused, so that a
        // class cannot join two path parts.
        QTest::newRow("class never matches a slash") << QStringList{"a[!b]c"} << "a/c" << false << false;
        QTest::newRow("braces literal") << QStringList{"{a,b}"} << "{a,b}" << false << true;
        QTest::newRow("braces no alternation") << QStringList{"{a,b}"} << "a" << false << false;
        QTest::newRow("question mark stays in a name") << QStringList{"a?b"} << "a/b" << false << false;
        // Two stars that do not fill a whole path part act like one star: they match "xx" in axxb
        // but do not cross the slash in a/x/b.
        QTest::newRow("double star not a whole name") << QStringList{"a**b"} << "a/x/b" << false << false;
        QTest::newRow("double star within a name") << QStringList{"a**b"} << "axxb" << false << true;
        // The inner slash anchors the pattern, so the star must be exactly the first folder. In
        // a/b/x the x lies one level too deep.
        QTest::newRow("star before slash one folder") << QStringList{"*/x"} << "a/x" << false << true;
        QTest::newRow("star before slash not two") << QStringList{"*/x"} << "a/b/x" << false << false;
        // Names, suffixes and other globs are looked up apart; the last rule still decides.
        QTest::newRow("name after suffix") << QStringList{"*.log", "!debug.log"} << "a/debug.log" << false << false;
        QTest::newRow("suffix after name") << QStringList{"!debug.log", "*.log"} << "debug.log" << false << true;
        QTest::newRow("name after suffix, again") << QStringList{"*.log", "!debug.log", "debug.log"}
                                                  << "debug.log" << false << true;
        // An exact name gets no precedence over a glob, whichever of the two is cheaper to look
        // up. These two rows hold the same two patterns in opposite order and get opposite
        // answers.
        QTest::newRow("general after name") << QStringList{"build", "!bui*"} << "build" << true << false;
        QTest::newRow("name after general") << QStringList{"!bui*", "build"} << "build" << true << true;
        // The last rule is for folders only and x.log is a file here, so the search must go on to
        // the rule before it, which keeps the file.
        QTest::newRow("folder-only name skips a file") << QStringList{"x.log/", "!*.log", "x.log/"}
                                                       << "x.log" << false << false;
        // "*.d" ignores the folder a.d and "!a.d/" takes that back; f itself matches neither rule,
        // so it is kept.
        QTest::newRow("folder-only name below a folder") << QStringList{"*.d", "!a.d/"} << "a.d/f" << false << false;
        QTest::newRow("longer suffix with the same tail") << QStringList{"*.min.js"} << "app.js" << false << false;
        QTest::newRow("longer suffix matches") << QStringList{"*.min.js"} << "x/app.min.js" << false << true;
        // Both suffixes fit app.min.js. The shorter one comes later and wins, so finding the
        // longest suffix is not enough.
        QTest::newRow("two suffixes, same tail") << QStringList{"*.min.js", "!*.js"} << "app.min.js" << false << false;
        // The star may match nothing, so a name that consists only of the suffix counts.
        QTest::newRow("suffix is the whole name") << QStringList{"*.env"} << ".env" << false << true;
        QTest::newRow("name with a backslash path") << QStringList{"b.txt"} << "a\\b.txt" << false << true;
        // Globs that begin with literal bytes: texts that do not begin so, or are shorter.
        QTest::newRow("leading literal matches") << QStringList{"cache-*"} << "a/cache-1" << true << true;
        QTest::newRow("leading literal differs") << QStringList{"cache-*"} << "a/cachex1" << true << false;
        // "cache" has 5 characters and the literal head "cache-" has 6, so the comparison must not
        // run past the end of the name.
        QTest::newRow("shorter than the leading literal") << QStringList{"cache-*"} << "cache" << true << false;
        QTest::newRow("leading literal with a class") << QStringList{"v[0-9]*"} << "v8" << false << true;
        QTest::newRow("anchored leading literal") << QStringList{"docs/*.md"} << "docs/a.md" << false << true;
        QTest::newRow("anchored leading literal differs") << QStringList{"docs/*.md"} << "doc/a.md" << false << false;
        QTest::newRow("anchored, path shorter than it") << QStringList{"docs/*.md"} << "do" << false << false;
        // The glob matches the folder docs/gen1 and the file is ignored through it, although the
        // star itself does not cross a slash.
        QTest::newRow("anchored, folder below") << QStringList{"docs/gen*"} << "docs/gen1/x.c" << false << true;
        QTest::newRow("anchored, below a base folder") << QStringList{"/out/*.o"} << "out/x.o" << false << true;
        // In UTF-8 this head is 6 bytes for 4 characters, so its length has to be counted in the
        // same unit for pattern and path.
        QTest::newRow("non-ASCII leading literal") << QStringList{QStringLiteral("\u00e9t\u00e9-*")}
                                                   << QStringLiteral("a/\u00e9t\u00e9-1") << false << true;
        QTest::newRow("non-ASCII path, other head") << QStringList{"ete-*"}
                                                    << QStringLiteral("a/\u00e9t\u00e9-1") << false << false;
    }

    void patterns()
    {
        QFETCH(QStringList, patterns);
        QFETCH(QString, path);
        QFETCH(bool, isDir);
        QFETCH(bool, ignored);
        QCOMPARE(withPatterns(patterns).ignores(path, isDir), ignored);
    }

    // Patterns with many stars against long runs of the same letter: a matcher that backtracks
    // through every way to split the run would need vastly more steps. The rows that do not match
    // are the hard ones, since every split has to be ruled out.
    void stepsStayBounded_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ignored");
        const QString as(200, QLatin1Char('a'));
        QTest::newRow("stars in one name") << "**a**a**a**a**b" << as << false;
        QTest::newRow("stars in one name, match") << "**a**a**a**a**b" << as + QLatin1Char('b') << true;
        // This gives 67 folders called "aa", 200 characters in all. No part has the four letters
        // that a*a*a*a needs, and no part is a b.
        QString folders;
        for (int i = 0; i < 66; ++i)
            folders += QStringLiteral("aa/");
        folders += QStringLiteral("aa");
        QTest::newRow("stars across folders") << "**/a*a*a*a/**/b" << folders << false;
        QTest::newRow("classes and stars") << "/*[a]*[a]*[a]*[a]*c" << as << false;
    }

    // The matcher counts its own work, so no clock is involved.
    void stepsStayBounded()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        QFETCH(bool, ignored);
        const IgnoreMatcher matcher = withPatterns({pattern});
        qint64 steps = 0;
        QCOMPARE(matcher.ignores(path, false, &steps), ignored);
        // A counter left at zero would satisfy the upper bound without proving anything.
        QVERIFY(steps > 0);
        // The limit is that of a table with one cell per pattern position and path position. The
        // first row has a 15-character pattern and a 200-character path, so at most 16 * 201 =
        // 3216 steps.
        QVERIFY2(steps <= qint64(pattern.size() + 1) * (path.size() + 1),
                 qPrintable(QString::number(steps)));
    }

    void commentsAndBlanksAddNothing()
    {
        IgnoreMatcher matcher;
        // The last line holds only a carriage return, so that has to be removed before the line is
        // judged empty.
        matcher.addFileText(QStringLiteral("\n#x\n   \n\r\n"), QString());
        QVERIFY(matcher.rules().isEmpty());
        // A byte-order mark does not hide the first line.
        matcher.addFileText(QStringLiteral("\xfeff*.log\n"), QString());
        QVERIFY(matcher.ignores(QStringLiteral("a.log"), false));
    }

    void crlfGivesSameRules()
    {
        IgnoreMatcher lf;
        lf.addFileText(QStringLiteral("*.log\n!keep.log\nout/\n"), QString());
        IgnoreMatcher crlf;
        // A carriage return left in place would hide the slash at the end of "out/" and make it an
        // ordinary name, which is why the folder is asked about below as well.
        crlf.addFileText(QStringLiteral("*.log\r\n!keep.log\r\nout/\r\n"), QString());
        QCOMPARE(patternsOf(crlf), patternsOf(lf));
        // Comparing with the written-out list as well catches an error that changes both forms in
        // the same way.
        QCOMPARE(patternsOf(lf), (QStringList{"*.log", "!keep.log", "out/"}));
        QVERIFY(crlf.ignoresDirectory(QStringLiteral("out")));
        QVERIFY(!crlf.ignores(QStringLiteral("keep.log"), false));
    }

    // Each line is written to sub/.gitignore. The base is a path from the root and not just a
    // name, so x/sub/out is outside it, and so is out in the root.
    void folderRulesStayBelowTheirFolder_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("bare, in folder") << "out" << "sub/out" << true;
        QTest::newRow("bare, deeper") << "out" << "sub/a/out" << true;
        QTest::newRow("bare, other folder") << "out" << "x/sub/out" << false;
        QTest::newRow("bare, root") << "out" << "out" << false;
        QTest::newRow("rooted, in folder") << "/out" << "sub/out/f.c" << true;
        QTest::newRow("rooted, deeper") << "/out" << "sub/a/out" << false;
    }

    void folderRulesStayBelowTheirFolder()
    {
        QFETCH(QString, line);
        QFETCH(QString, path);
        QFETCH(bool, ignored);
        TempWorkspace ws;
        ws.write(QStringLiteral("sub/.gitignore"), line.toUtf8() + "\n");
        IgnoreMatcher matcher;
        // The base is normalised: a leading slash or backslashes make no difference.
        matcher.ingestDirectory(ws.path(QStringLiteral("sub")), QStringLiteral("/sub"));
        // Every path is asked about as a folder, even f.c; that row is decided by sub/out above
        // it, so the flag makes no difference there.
        QCOMPARE(matcher.ignores(path, true), ignored);
    }

    void laterFileOfOneFolderWins()
    {
        TempWorkspace ws;
        ws.write(QStringLiteral(".gitignore"), "*.log\n");
        ws.write(QStringLiteral(".agentignore"), "secret/\n");
        ws.write(QStringLiteral(".agentindexingignore"), "big.bin\n");
        ws.write(QStringLiteral(".vorlixignore"), "!keep.log\n");
        IgnoreMatcher matcher;
        matcher.ingestDirectory(ws.root(), QString());
        // The four files of one folder are read in this fixed order, so .vorlixignore has the last
        // word: its negation brings back keep.log, which .gitignore had dropped.
        QCOMPARE(patternsOf(matcher), (QStringList{"*.log", "secret/", "big.bin", "!keep.log"}));
        QVERIFY(matcher.ignores(QStringLiteral("x.log"), false));
        QVERIFY(!matcher.ignores(QStringLiteral("keep.log"), false));

        IgnoreMatcher none;
        // An empty folder path and a folder that does not exist are both accepted quietly and add
        // no rules.
        none.ingestDirectory(QString(), QString());
        none.ingestDirectory(ws.path(QStringLiteral("missing")), QString());
        QVERIFY(none.rules().isEmpty());
    }

    // Later rules win, so the load order is the precedence: built-in patterns, extra patterns, the
    // root's own ignore file, then that of the parent folder.
    void loadOrder()
    {
        TempWorkspace ws;
        ws.write(QStringLiteral("proj/.vorlixignore"), "fromRoot\n");
        ws.write(QStringLiteral(".agentignore"), "fromParent\n");
        IgnoreMatcher::LoadOptions options;
        options.extraPatterns = {QStringLiteral("extra")};
        options.hierarchicalIgnore = true;
        const QStringList patterns =
            patternsOf(IgnoreMatcher::loadFromWorkspace(ws.path(QStringLiteral("proj")), options));
        QStringList expectedStart = IgnoreMatcher::defaultPatterns();
        expectedStart << QStringLiteral("extra") << QStringLiteral("fromRoot")
                      << QStringLiteral("fromParent");
        // Only the start is compared, so rules loaded after the parent's do not fail the test.
        QCOMPARE(patterns.mid(0, expectedStart.size()), expectedStart);

        // Without a root only the built-in and extra patterns are there.
        QStringList expectedBare = IgnoreMatcher::defaultPatterns();
        expectedBare << QStringLiteral("extra");
        // The options still ask for parent folders here, but with no root there is no place to
        // start from.
        QCOMPARE(patternsOf(IgnoreMatcher::loadFromWorkspace(QString(), options)), expectedBare);
    }

    // Of the four ignore files only .agentignore and .vorlixignore are taken from a parent folder,
    // and only with the option on.
    void hierarchical_data()
    {
        QTest::addColumn<QString>("parentFile");
        QTest::addColumn<bool>("hierarchical");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("parent .agentignore") << ".agentignore" << true << true;
        QTest::newRow("parent .vorlixignore") << ".vorlixignore" << true << true;
        QTest::newRow("parent .gitignore unread") << ".gitignore" << true << false;
        QTest::newRow("parent .agentindexingignore unread") << ".agentindexingignore" << true << false;
        QTest::newRow("off") << ".agentignore" << false << false;
    }

    void hierarchical()
    {
        QFETCH(QString, parentFile);
        QFETCH(bool, hierarchical);
        QFETCH(bool, ignored);
        TempWorkspace ws;
        QVERIFY(ws.mkdir(QStringLiteral("outer/proj")));
        // The rooted pattern stands in outer, yet the test expects it to ignore drafts inside
        // proj. Rules from a parent are therefore applied as if they were written in the workspace
        // root, not relative to the folder that holds them.
        ws.write(QStringLiteral("outer/") + parentFile, "/drafts\n");
        IgnoreMatcher::LoadOptions options;
        options.hierarchicalIgnore = hierarchical;
        const IgnoreMatcher matcher =
            IgnoreMatcher::loadFromWorkspace(ws.path(QStringLiteral("outer/proj")), options);
        QCOMPARE(matcher.ignoresDirectory(QStringLiteral("drafts")), ignored);
    }

    void symlinkedIgnoreFiles_data()
    {
        QTest::addColumn<bool>("skipLinks");
        QTest::newRow("skipped") << true;
        QTest::newRow("followed") << false;
    }

    void symlinkedIgnoreFiles()
    {
        QFETCH(bool, skipLinks);
        TempWorkspace ws;
        const QString target = ws.write(QStringLiteral("elsewhere/rules"), "linked\n");
        ws.write(QStringLiteral("proj/.vorlixignore"), "regular\n");
        // The link sits in the workspace under a name the loader reads, while its target has a
        // name the loader does not look for. "linked" can thus only become a rule by following the
        // link.
        QVERIFY(QFile::link(target, ws.path(QStringLiteral("proj/.gitignore"))));
        IgnoreMatcher::LoadOptions options;
        options.ignoreSymlinkIgnoreFiles = skipLinks;
        const IgnoreMatcher matcher =
            IgnoreMatcher::loadFromWorkspace(ws.path(QStringLiteral("proj")), options);
        QCOMPARE(matcher.ignores(QStringLiteral("linked"), false), !skipLinks);
        // Skipping a link must not stop the loader from reading the regular ignore files beside
        // it.
        QVERIFY(matcher.ignores(QStringLiteral("regular"), false));
        // The one-argument loader follows links.
        QVERIFY(IgnoreMatcher::loadFromWorkspace(ws.path(QStringLiteral("proj")))
                    .ignores(QStringLiteral("linked"), false));
    }

    void backendReadsAreCapped()
    {
        QByteArray text = "early\n";
        // The loop stops at 300006 bytes (6 for the first line and 20000 lines of 15), so "late"
        // starts there and the text ends at 300011. The padding is made of comments and adds no
        // rules of its own.
        while (text.size() < 300000 - 5)
            text += "# padding line\n";
        text += "late\n";
        QVERIFY(text.size() > IgnoreMatcher::kMaxBackendIgnoreBytes);

        FakeFileBackend backend;
        backend.setFileContent(QStringLiteral("/srv/proj/.gitignore"), text);
        backend.setFileContent(QStringLiteral("/srv/proj/.vorlixignore"), QByteArray());
        IgnoreMatcher::LoadOptions options;
        options.extraPatterns = {QStringLiteral("extra")};
        const IgnoreMatcher remote =
            IgnoreMatcher::loadFromWorkspace(&backend, QStringLiteral("/srv/proj"), options);
        // A file over the limit is cut and not rejected: rules from its start count, and those
        // past the cut are missing.
        QVERIFY(remote.ignores(QStringLiteral("early"), false));
        QVERIFY(!remote.ignores(QStringLiteral("late"), false));
        QVERIFY(remote.ignores(QStringLiteral("extra"), false));
        // Each ignore file costs one read and no check for existence, so files the backend lacks
        // show up in the list too. Git's exclude file is read first, which lets every ignore file
        // of the root override it.
        QCOMPARE(backend.calls(),
                 (QStringList{"read:/srv/proj/.git/info/exclude",
                              "read:/srv/proj/.gitignore", "read:/srv/proj/.agentignore",
                              "read:/srv/proj/.agentindexingignore",
                              "read:/srv/proj/.vorlixignore"}));

        TempWorkspace ws;
        ws.write(QStringLiteral(".gitignore"), text);
        // The same text read from disk is not cut, so the limit belongs to backend reads alone.
        const IgnoreMatcher local = IgnoreMatcher::loadFromWorkspace(ws.root());
        QVERIFY(local.ignores(QStringLiteral("early"), false));
        QVERIFY(local.ignores(QStringLiteral("late"), false));
    }

    void backendIngestUsesBase()
    {
        FakeFileBackend backend;
        backend.setFileContent(QStringLiteral("/srv/proj/sub/.agentignore"), "out\n");
        IgnoreMatcher matcher;
        // The folder to read from and the base for its rules are passed separately: the backend is
        // given the absolute path, while the rules answer for paths relative to the workspace.
        matcher.ingestDirectory(&backend, QStringLiteral("/srv/proj/sub"), QStringLiteral("sub"));
        QVERIFY(matcher.ignoresDirectory(QStringLiteral("sub/a/out")));
        QVERIFY(!matcher.ignoresDirectory(QStringLiteral("out")));
    }

    void missingBackendOrRootReadsNothing()
    {
        FakeFileBackend backend;
        const QStringList defaults = IgnoreMatcher::defaultPatterns();
        // Without a backend or a root the loader still returns a usable matcher with the built-in
        // patterns.
        QCOMPARE(patternsOf(IgnoreMatcher::loadFromWorkspace(nullptr, QStringLiteral("/srv"), {})),
                 defaults);
        QCOMPARE(patternsOf(IgnoreMatcher::loadFromWorkspace(&backend, QString(), {})), defaults);
        IgnoreMatcher matcher;
        matcher.ingestDirectory(&backend, QString(), QString());
        // This has to stand before the next call, because failed reads are recorded as well.
        QVERIFY(backend.calls().isEmpty());
        // A failed read adds nothing.
        matcher.ingestDirectory(&backend, QStringLiteral("/srv"), QString());
        QVERIFY(matcher.rules().isEmpty());
    }

    // The rule is added after the copy was made, and ignores is asked instead of the rule list, so
    // any lookup data kept beside the rules must be separate too.
    void copiesAreIndependent()
    {
        IgnoreMatcher original = withPatterns({QStringLiteral("a")});
        IgnoreMatcher copy = original;
        copy.addPattern(QStringLiteral("b"));
        QVERIFY(!original.ignores(QStringLiteral("b"), false));
        QVERIFY(copy.ignores(QStringLiteral("b"), false));
        // A matcher made directly starts with no rules; the built-in patterns come only from the
        // loader or from adding them.
        QVERIFY(!IgnoreMatcher().ignores(QStringLiteral("anything"), false));
    }
};

QTEST_GUILESS_MAIN(TestIgnoreMatcher)
#include "tst_ignore_matcher.moc"
