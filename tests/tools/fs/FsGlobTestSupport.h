#pragma once

#include "support/WorkspaceFixture.h"

#include "tools/ToolExecutionContext.h"
#include "tools/fs/FsGlobTool.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <QTest>

// Helpers shared by the fs.glob tests with and without rg on PATH.
namespace FsGlobTestSupport {

// One call; `walk` forces the own walk (directories listed, then left out of the answer).
inline ToolResult glob(FsGlobTool &tool, QJsonObject args, bool walk)
{
    if (walk)
        args.insert(QStringLiteral("include_directories"), true);
    ToolResult result = tool.execute(args, ToolExecutionContext());
    if (walk && result.ok) {
        QJsonArray files;
        for (const QJsonValue &m : result.data.value(QLatin1String("matches")).toArray()) {
            if (m.toObject().value(QLatin1String("type")).toString() == QLatin1String("file"))
                files.append(m);
        }
        result.data.insert(QStringLiteral("matches"), files);
    }
    return result;
}

inline QStringList paths(const ToolResult &result)
{
    QStringList out;
    for (const QJsonValue &m : result.data.value(QLatin1String("matches")).toArray())
        out << m.toObject().value(QLatin1String("path")).toString();
    return out;
}

inline QSet<QString> pathSet(const ToolResult &result)
{
    const QStringList list = paths(result);
    return QSet<QString>(list.cbegin(), list.cend());
}

// A small tree for the depth cases: direct, nested and folder-specific matches.
inline void writeDepthTree(const TestSupport::WorkspaceFixture &ws)
{
    for (const char *file : {"main.cpp", "notes.txt", "src/app.cpp", "src/app.h", "src/deep/x.cpp",
                             "src/deep/y.h", "lib/src/z.h"})
        ws.write(QString::fromLatin1(file), "x\n");
}

// A seeded tree of nested folders, .gitignore files, skip-named folders and hidden entries,
// with names that the built-in ignore patterns leave alone.
inline void writeSeededTree(const QString &root, quint32 seed, int files)
{
    QRandomGenerator random(seed);
    const QStringList folders{"src", "lib", "core", "ui", "gen", "docs", "node_modules", "target",
                              "venv", ".hidden", "tools", "kit"};
    const QStringList stems{"alpha", "beta", "gamma", "main", "util", "tmpfile", "view", ".dot"};
    const QStringList exts{".cpp", ".h", ".txt", ".log", ".md"};
    const QStringList rules{"*.log", "gen/", "tmp*", "/secret.cpp", "docs/*.md", "kit"};
    for (int i = 0; i < files; ++i) {
        QString path = root;
        const int depth = int(random.bounded(4));
        for (int d = 0; d < depth; ++d)
            path += QLatin1Char('/') + folders.at(int(random.bounded(folders.size())));
        path += QLatin1Char('/') + stems.at(int(random.bounded(stems.size())))
                + QString::number(random.bounded(5)) + exts.at(int(random.bounded(exts.size())));
        TestSupport::WorkspaceFixture::writeFile(path, "x\n");
        if (random.bounded(6) == 0) {
            const QString dir = path.section(QLatin1Char('/'), 0, -2);
            TestSupport::WorkspaceFixture::writeFile(
                dir + QStringLiteral("/.gitignore"),
                rules.at(int(random.bounded(rules.size()))).toUtf8() + "\n");
        }
    }
    TestSupport::WorkspaceFixture::writeFile(root + QStringLiteral("/secret.cpp"), "x\n");
    TestSupport::WorkspaceFixture::writeFile(root + QStringLiteral("/.gitignore"), "*.log\n/secret.cpp\n");
}

// A tree for the glob language: classes, alternations, escapes, skip-named folders in other
// letter case and a name that ends in a carriage return.
inline void writeLanguageTree(const TestSupport::WorkspaceFixture &ws)
{
    for (const char *file : {"a.c", "a.h", "a.txt", "a1.txt", "a2.txt", "ab.txt", "a[1].txt", "x{y}.c",
                             "star*.md", "src/b.c", "src/deep/c.h", "sub/src/s.c", "sub/t.c",
                             "Build/x.c", "NODE_MODULES/y.c", "Target/z.c"})
        ws.write(QString::fromLatin1(file), "x\n");
    ws.write(QStringLiteral("cr\r"), "x\n");
}

// Rows of pattern and the files every route must list, sorted; a list holding only "!" marks
// a pattern refused as invalid. With `bothRoutes` each row comes once per route.
inline void addLanguageRows(bool bothRoutes)
{
    QTest::addColumn<bool>("walk");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    const QStringList invalid{QStringLiteral("!")};
    struct Row
    {
        const char *name;
        QString pattern;
        QStringList expected;
    };
    const QList<Row> rows{
        {"alternation at every depth", "**/*.{c,h}", QStringList{"a.c", "a.h", "src/b.c", "src/deep/c.h", "sub/src/s.c", "sub/t.c", "x{y}.c"}},
        {"alternation in the folder", "*.{c,h}", QStringList{"a.c", "a.h", "x{y}.c"}},
        {"alternation of paths", "{a,src/b}.c", QStringList{"a.c", "src/b.c"}},
        {"alternation with folders", "**/{src/*.c,t.c}", QStringList{"src/b.c", "sub/src/s.c", "sub/t.c"}},
        {"nested alternation", "*.{c,{h,md}}", QStringList{"a.c", "a.h", "star*.md", "x{y}.c"}},
        {"range", "a[0-9].txt", QStringList{"a1.txt", "a2.txt"}},
        {"negated with !", "a[!0-9].txt", QStringList{"ab.txt"}},
        {"negated with ^", "a[^0-9].txt", QStringList{"ab.txt"}},
        {"bracket as a member", "a[[]1].txt", QStringList{"a[1].txt"}},
        {"escaped brackets", "a\\[1\\].txt", QStringList{"a[1].txt"}},
        {"escaped braces", "x\\{y\\}.c", QStringList{"x{y}.c"}},
        {"escaped star", "star\\*.md", QStringList{"star*.md"}},
        {"rooted", "/*.c", QStringList{"a.c", "x{y}.c"}},
        {"skip names in any case", "**/x.c", QStringList{}},
        {"name ending in CR", "cr?", QStringList{"cr\r"}},
        {"unclosed alternation", "*.{c,h", invalid},
        {"unclosed class", "a[0-9.txt", invalid},
        {"final backslash", "a\\", invalid},
    };
    for (const Row &row : rows) {
        for (const bool walk : {false, true}) {
            if (walk && !bothRoutes)
                continue;
            QTest::addRow("%s: %s", walk ? "walk" : "rg", row.name) << walk << row.pattern << row.expected;
        }
    }
}

// The current language row on its route, in a fresh workspace; both test programs use it.
inline void checkLanguageRow()
{
    QFETCH(bool, walk);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    TestSupport::WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    writeLanguageTree(ws);
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = glob(tool, {{"pattern", pattern}, {"max_results", 1000}}, walk);
    if (expected == QStringList{QStringLiteral("!")}) {
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(result.errorMessage, QStringLiteral("Invalid glob pattern"));
        return;
    }
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QStringList got = paths(result);
    got.sort();
    QCOMPARE(got, expected);
}

} // namespace FsGlobTestSupport
