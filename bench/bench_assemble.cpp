// Prompt assembly on a generated tree of 100,000 files: the project layout against
// `find <root> -maxdepth 3 -not -path '*/.*'` on the same tree, full assembly with a cold and
// a warm rules-and-skills cache, and the per-step agent environment object.

#include "BenchSupport.h"

#include "agent/SystemPromptAssembler.h"
#include "core/EventBus.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int kRuns = 5;
// Raising this by one step grows the tree with its fourth power: 10 gives 10,000 deepest folders,
// 12 would give 20,736.
constexpr int kFanOut = 10;  // folders per level, four levels deep
constexpr int kLeafFiles = 10; // files in each deepest folder

// True only if the whole content was written. An empty file passes, since 0 bytes written equals
// size 0.
bool touch(const QString &path, const QByteArray &content = QByteArray())
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// 10^4 folders at depth 4 with 10 files each: 100,000 files, the deepest at depth 5.
bool makeTree(const QString &root, int *files)
{
    *files = 0;
    for (int a = 0; a < kFanOut; ++a) {
        for (int b = 0; b < kFanOut; ++b) {
            for (int c = 0; c < kFanOut; ++c) {
                for (int d = 0; d < kFanOut; ++d) {
                    const QString dir = QStringLiteral("%1/d%2/d%3/d%4/d%5").arg(root).arg(a).arg(b).arg(c).arg(d);
                    if (!QDir().mkpath(dir))
                        return false;
                    for (int f = 0; f < kLeafFiles; ++f) {
                        if (!touch(QStringLiteral("%1/f%2.txt").arg(dir).arg(f)))
                            return false;
                        // Counts the leaf files alone; the rules, skills and README added below
                        // are not in the printed figure.
                        ++*files;
                    }
                }
            }
        }
    }
    // The sentence in this rule's body is what the assemble runs in main look for, so the two must
    // change together.
    const QByteArray always = "---\nalwaysApply: true\n---\nKeep functions short.\n";
    const QByteArray requestable = "---\nalwaysApply: false\ndescription: Database work\n---\nUse migrations.\n";
    // The chain stops at the first failure, and its order matters: each folder is made before the
    // files in it. d3 already exists from the loops. The two rules and the two AGENTS.md files are
    // the four entries the agentEnvJson run expects.
    return QDir().mkpath(root + "/.vorlix/rules") && touch(root + "/.vorlix/rules/style.md", always)
        && touch(root + "/.vorlix/rules/db.md", requestable) && touch(root + "/AGENTS.md", "Run tests.\n")
        && touch(root + "/d3/AGENTS.md", "Nested rules.\n") && QDir().mkpath(root + "/.vorlix/skills/a")
        && touch(root + "/.vorlix/skills/a/SKILL.md", "---\nname: a\ndescription: Skill a\n---\nBody\n")
        && QDir().mkpath(root + "/.vorlix/skills/b")
        && touch(root + "/.vorlix/skills/b/SKILL.md", "---\nname: b\ndescription: Skill b\n---\nBody\n")
        && touch(root + "/README.md", "Generated tree.\n");
}

bool runFind(const QString &root)
{
    QProcess p;
    // Started without a shell, so the pattern reaches find unexpanded. It hides dot paths from the
    // output but does not stop find from descending into them.
    p.start(QStringLiteral("find"), {root, QStringLiteral("-maxdepth"), QStringLiteral("3"),
                                     QStringLiteral("-not"), QStringLiteral("-path"),
                                     QStringLiteral("*/.*")});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    // Empty output counts as a failure, so a find that listed nothing is not taken for a fast one.
    return !p.readAllStandardOutput().isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_assemble: no temporary folder\n");
        return 1;
    }
    // Skills are read from (and built-in ones copied into) the home folder: keep the
    // user's own out of it.
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    // Set before the application and the assembler exist, so neither can pick up the real home
    // folder first.
    qputenv("HOME", home.toUtf8());
    QCoreApplication app(argc, argv);

    // Lies beside the home folder, not around it, so skills copied there do not add to the
    // measured tree. Both go away with `dir`.
    const QString root = dir.filePath(QStringLiteral("tree"));
    int files = 0;
    if (!makeTree(root, &files)) {
        std::fprintf(stderr, "bench_assemble: cannot build the tree\n");
        return 1;
    }
    // The order of these objects matters: the workspace holds the bus and the assembler holds the
    // workspace, and each is destroyed before what it points to.
    EventBus bus;
    WorkspaceService workspace(&bus);
    if (!workspace.open(root).ok) {
        std::fprintf(stderr, "bench_assemble: cannot open the workspace\n");
        return 1;
    }
    SystemPromptAssembler assembler;
    assembler.setWorkspace(&workspace);

    QTextStream print(stdout);
    print << "bench_assemble (" << files << " files, depth up to 5; median of " << kRuns
          << " runs, ms; ratio = ours / peer)\n";
    BenchSupport::printHeader(print);
    const auto row = [&](const QString &name, double ours, double peer) {
        BenchSupport::printRow(print, name, ours, peer);
    };

    // The callback is true only if the layout was cut at its entry limit. Three levels hold 10 +
    // 100 + 1,000 numbered folders, so a complete listing would mean that the limit no longer
    // applies.
    const double layout = BenchSupport::medianRunMs(kRuns, [&] {
        return assembler.buildProjectLayoutXml().contains(QLatin1String("(truncated: max_entries)"));
    });
    // Covers starting the process and reading all its output, while our side runs inside this
    // process.
    const double find = BenchSupport::medianRunMs(kRuns, [&] { return runFind(root); });
    row(QStringLiteral("project layout (find -maxdepth 3)"), layout, find);

    // The cache is dropped inside the callback, so each run pays for reading rules and skills
    // again. Dropped once outside, only the first run would be cold.
    const double cold = BenchSupport::medianRunMs(kRuns, [&] {
        assembler.invalidateContextCache();
        return assembler.assemble(QString(), QString(), PromptContextDensity::Full)
            .context.contains(QLatin1String("Keep functions short."));
    });
    // -1 stands for the peer: find has no counterpart to this step.
    row(QStringLiteral("assemble, full, cold cache"), cold, -1);
    // Depends on the runs above, the last of which left the cache filled. Moved ahead of them, its
    // first run would be a cold one.
    const double warm = BenchSupport::medianRunMs(kRuns, [&] {
        return assembler.assemble(QString(), QString(), PromptContextDensity::Full)
            .context.contains(QLatin1String("Keep functions short."));
    });
    row(QStringLiteral("assemble, full, warm cache"), warm, -1);

    // Takes 100 runs instead of 5 and, like the warm row, relies on the cache being loaded by now.
    // Adding a rule file to makeTree means changing the 4 here.
    const double env = BenchSupport::medianRunMs(kRuns * 20, [&] {
        return assembler.agentEnvJson().value(QLatin1String("rules")).toArray().size() == 4;
    });
    row(QStringLiteral("agentEnvJson per call, loaded cache"), env, -1);
    return 0;
}
