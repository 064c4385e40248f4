// The review strip refreshing after one agent write: 10, 50 and 100 listed records whose old
// and new texts are 10,000 to 90,000 characters each, with a few hunks of edits. Printed per
// list: one upsertReviewChange of a changed record with the per-path line-count cache, and
// with the cache emptied before it (every record diffed again), next to GNU `diff -u` on the
// changed record's pair and on every pair of the list, each file pair a separate process.
#include "support/ChatTestServices.h"
#include "UiTestKit.h"

#include "BenchSupport.h"

#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "support/ChatPageTestAccess.h"
#include "ui/chat/ChatPage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kRuns = 7;

QString lineText(int n, const char *word)
{
    return QStringLiteral("    value_%1 = compute(%1, \"%2\", buffer[%1]);\n")
        .arg(n, 5, 10, QLatin1Char('0'))
        .arg(QLatin1String(word));
}

// An old text of about `chars` characters and an agent's edit of it: six hunks spread over
// the file that change, add and remove a few lines each. `variant` changes one more line.
void makePair(int chars, int variant, QString *before, QString *after)
{
    QStringList lines;
    for (int n = 0; lines.size() * 48 < chars; ++n)
        lines << lineText(n, "alpha");
    *before = lines.join(QString());
    const int count = int(lines.size());
    for (int h = 5; h >= 0; --h) {
        const int at = count * (2 * h + 1) / 12;
        switch (h % 3) {
        case 0:
            for (int i = 0; i < 3 && at + i < count; ++i)
                lines[at + i] = lineText(at + i, "omega");
            break;
        case 1:
            for (int i = 0; i < 8; ++i)
                lines.insert(at, lineText(100000 + h * 10 + i, "added"));
            break;
        default:
            lines.remove(at, std::min(4, count - at));
            break;
        }
    }
    if (variant > 0)
        lines[lines.size() / 2] = lineText(200000 + variant, "again");
    *after = lines.join(QString());
}

FileChangeRecord record(int index, int chars, int variant)
{
    FileChangeRecord r;
    r.path = QStringLiteral("src/module%1/File%1.cpp").arg(index);
    r.absolutePath = QStringLiteral("/bench/project/") + r.path;
    r.id = QStringLiteral("1-") + r.path;
    makePair(chars, variant, &r.before, &r.after);
    return r;
}

bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

// Median ms of `diff -u` over every given pair in turn; -1 when diff is missing or fails.
double timeDiffs(const QList<FileChangeRecord> &records, const QTemporaryDir &dir)
{
    if (QStandardPaths::findExecutable(QStringLiteral("diff")).isEmpty())
        return -1;
    QStringList pairs;
    for (int i = 0; i < records.size(); ++i) {
        const QString a = dir.filePath(QStringLiteral("a%1").arg(i));
        const QString b = dir.filePath(QStringLiteral("b%1").arg(i));
        if (!writeFile(a, records.at(i).before) || !writeFile(b, records.at(i).after))
            return -1;
        pairs << a << b;
    }
    return BenchSupport::medianRunMs(kRuns, [&] {
        for (int i = 0; i < pairs.size(); i += 2) {
            QProcess p;
            p.start(QStringLiteral("diff"), {QStringLiteral("-u"), pairs.at(i), pairs.at(i + 1)});
            if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() > 1)
                return false;
            p.readAllStandardOutput();
        }
        return true;
    });
}

int charsOf(int index, int count)
{
    return count > 1 ? 10000 + 80000 * index / (count - 1) : 50000;
}

// The listed record whose texts are nearest `targetChars` characters.
int nearest(int count, int targetChars)
{
    int best = 0;
    for (int i = 1; i < count; ++i) {
        if (std::abs(charsOf(i, count) - targetChars) < std::abs(charsOf(best, count) - targetChars))
            best = i;
    }
    return best;
}

void benchList(int count, int targetChars)
{
    const QString id = VorlixApp::instance()->agentSessions()->create(QStringLiteral("Review bench"));
    ChatPage page(chatServicesOfApp(), id);
    page.resize(900, 700);
    ChatPageTestAccess a(page);
    // The page lists what the change ledger holds for its conversation.
    const auto report = [&a, &id](const FileChangeRecord &r) {
        UiTestKit::recordAgentChange(id, r.absolutePath, r.path, r.before, r.after);
        a.refreshReviewStrip();
    };
    QList<FileChangeRecord> records;
    for (int i = 0; i < count; ++i) {
        records.append(record(i, charsOf(i, count), 0));
        report(records.last());
    }
    // The record the agent writes again.
    const int changed = nearest(count, targetChars);
    const int chars = charsOf(changed, count);
    const FileChangeRecord versions[2] = {record(changed, chars, 1), record(changed, chars, 2)};
    int turn = 0;
    const double cached = BenchSupport::medianRunMs(kRuns, [&] {
        report(versions[turn++ % 2]);
        return true;
    });
    const double uncached = BenchSupport::medianRunMs(kRuns, [&] {
        a.clearReviewLineCountCache();
        report(versions[turn++ % 2]);
        return true;
    });

    QTemporaryDir dir;
    QList<FileChangeRecord> all = a.reviewChanges();
    const double oneDiff = timeDiffs({versions[0]}, dir);
    const double allDiffs = timeDiffs(all, dir);

    const QString name = QStringLiteral("%1 records, 1 of %2k chars changed").arg(count).arg(chars / 1000);
    BenchSupport::printGoalRow(name + QStringLiteral(", cache"), BenchSupport::ms(cached),
                               BenchSupport::ms(oneDiff), BenchSupport::oursOverPeer(cached, oneDiff),
                               QStringLiteral("<= 2 x one diff -u"), oneDiff > 0 && cached <= 2 * oneDiff, 46);
    BenchSupport::printGoalRow(name + QStringLiteral(", no cache"), BenchSupport::ms(uncached),
                               BenchSupport::ms(allDiffs), BenchSupport::oursOverPeer(uncached, allDiffs),
                               QStringLiteral("printed (vs every diff -u)"), true, 46);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QTemporaryDir settingsDir;
    UiTestKit::prepareEnvironment(settingsDir.path());
    std::unique_ptr<VorlixApp> app = UiTestKit::createApp(argc, argv);

    std::printf("bench_review_strip: one refresh of the review strip (ms), peer GNU diff -u\n");
    std::printf("%-46s %12s %12s %8s  %-28s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    // About 40,000 characters is the largest pair diffed with the full alignment table, 60,000
    // one past it; pairs above 180,000 units together are not diffed at all.
    for (int count : {10, 50, 100}) {
        for (int target : {40000, 60000})
            benchList(count, target);
    }
    return 0;
}
