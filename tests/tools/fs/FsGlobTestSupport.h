#pragma once

#include "support/WorkspaceFixture.h"

#include "tools/ToolExecutionContext.h"
#include "tools/fs/FsGlobTool.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>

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

} // namespace FsGlobTestSupport
