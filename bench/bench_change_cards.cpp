// What a tool call produced, offscreen: the fill of an edit row whose texts are 90,000
// characters each (about 1,000 changed lines), next to `git diff --no-index` and GNU
// `diff -u` run on the same two files; and 10 MB of `ls --color=always` output fed in 4 KB
// chunks into a running shell row, below and above the kept-output limit, next to a bare
// QPlainTextEdit with maximumBlockCount appending the same chunks. A third row per phase
// times rebuilding the whole kept text on every chunk past the limit, the alternative to
// trimming its front in place.
#include "ui/chat/ChatFileChangeCard.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/terminal/ChatToolTerminal.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kTextChars = 90000;
constexpr qsizetype kOutputBytes = 10 * 1024 * 1024;
constexpr qsizetype kChunk = 4096;
// Chunks of the rebuild-everything alternative timed past the limit: each costs the whole
// kept text.
constexpr int kRebuildChunks = 120;

void printLine(const QString &name, const QString &ours, const QString &peer, const QString &ratio,
               const QString &goal, bool met)
{
    BenchSupport::printGoalRow(name, ours, peer, ratio, goal, met, 44);
}

QString ratioOf(double ours, double peer)
{
    return BenchSupport::oursOverPeer(ours, peer);
}

// Two texts of exactly kTextChars characters whose every other line differs.
void makeTexts(QString *before, QString *after)
{
    for (int line = 0; before->size() < kTextChars; ++line) {
        const QString common = QStringLiteral("    value_%1 = compute(%1, \"alpha\");\n").arg(line, 5, 10, QLatin1Char('0'));
        *before += common;
        *after += line % 2 ? QStringLiteral("    value_%1 = compute(%1, \"omega\");\n").arg(line, 5, 10, QLatin1Char('0'))
                           : common;
    }
    before->truncate(kTextChars);
    after->truncate(kTextChars);
}

// Median ms of a process that exits 0 or 1 (a diff found); -1 when it is missing.
double timeDiffProgram(const QString &program, const QStringList &args, qsizetype *outputBytes)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    std::vector<double> samples;
    for (int run = 0; run < 5; ++run) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() > 1)
            return -1;
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        *outputBytes = p.readAllStandardOutput().size();
    }
    return BenchSupport::median(samples);
}

void benchEditFill()
{
    QString before;
    QString after;
    makeTexts(&before, &after);
    ChatTranscriptView view(ChatServices{});
    view.setMotionEnabled(false);
    view.resize(900, 700);
    view.show();
    QCoreApplication::processEvents();
    const QJsonObject payload{{"tool_call_id", "edit"},
                              {"ok", true},
                              {"arguments", QJsonObject{{"path", "src/table.cpp"},
                                                        {"old_string", before},
                                                        {"new_string", after}}}};
    view.appendToolCard(QStringLiteral("StrReplace"), payload, true);
    int changed = 0;
    // Each finished event of the call builds and fills a row: diff, card and slim diff.
    const double ours = BenchSupport::medianRunMs(5, [&] {
        view.appendToolCard(QStringLiteral("StrReplace"), payload, true);
        return view.findChild<ChatFileChangeCard *>() != nullptr;
    });
    if (auto *card = view.findChild<ChatFileChangeCard *>())
        changed = card->addedCount;

    QTemporaryDir dir;
    for (const auto &[name, text] : {std::pair{"a.cpp", &before}, std::pair{"b.cpp", &after}}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        file.open(QIODevice::WriteOnly);
        file.write(text->toUtf8());
    }
    const QString a = dir.filePath(QStringLiteral("a.cpp"));
    const QString b = dir.filePath(QStringLiteral("b.cpp"));
    qsizetype gitBytes = 0;
    qsizetype diffBytes = 0;
    const double git = timeDiffProgram(QStringLiteral("git"), {QStringLiteral("diff"), QStringLiteral("--no-index"),
                                                               QStringLiteral("--no-color"), a, b},
                                       &gitBytes);
    const double gnu = timeDiffProgram(QStringLiteral("diff"), {QStringLiteral("-u"), a, b}, &diffBytes);
    const QString name = QStringLiteral("edit fill 2x90k chars, %1 lines").arg(changed);
    printLine(name + QStringLiteral(" vs git diff"), BenchSupport::ms(ours), BenchSupport::ms(git), ratioOf(ours, git),
              QStringLiteral("<= 1.5 x git diff"), git > 0 && ours <= 1.5 * git);
    printLine(name + QStringLiteral(" vs diff -u"), BenchSupport::ms(ours), BenchSupport::ms(gnu), ratioOf(ours, gnu),
              QStringLiteral("printed"), true);
}

QByteArray lsOutput()
{
    QProcess ls;
    ls.start(QStringLiteral("ls"), {QStringLiteral("--color=always"), QStringLiteral("-laR"), QStringLiteral("/usr/share/doc"),
                                    QStringLiteral("/usr/lib")});
    ls.waitForFinished(60000);
    QByteArray one = ls.readAllStandardOutput();
    if (one.isEmpty())
        one = "\033[01;34mdir\033[0m \033[01;32mexe\033[0m plain.txt\n";
    QByteArray all;
    all.reserve(kOutputBytes + one.size());
    while (all.size() < kOutputBytes)
        all += one.left(kOutputBytes - all.size());
    return all;
}

struct Phase
{
    double total = 0;
    double worst = 0;
    int chunks = 0;
    void add(double ms)
    {
        total += ms;
        worst = std::max(worst, ms);
        ++chunks;
    }
};

// Our row, and the peer, fed chunk by chunk; phase 0 while the kept text is below the limit.
void benchShellOutput()
{
    const QByteArray bytes = lsOutput();
    QList<QString> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += kChunk)
        chunks.append(QString::fromUtf8(bytes.mid(at, kChunk)));

    ChatTranscriptView view(ChatServices{});
    view.setMotionEnabled(false);
    view.resize(900, 700);
    view.show();
    QCoreApplication::processEvents();
    view.appendToolCard(QStringLiteral("Shell"),
                        QJsonObject{{"tool_call_id", "sh"}, {"arguments", QJsonObject{{"command", "ls -laR"}}}}, false);
    auto *terminal = view.findChild<QPlainTextEdit *>(QStringLiteral("chatToolTerminal"));
    Phase ours[2];
    QElapsedTimer t;
    for (const QString &chunk : std::as_const(chunks)) {
        const bool above = terminal->document()->characterCount() - 1 + chunk.size()
                           > ChatTranscriptView::kShellOutputChars;
        t.start();
        view.appendShellOutput(chunk);
        ours[above].add(double(t.nsecsElapsed()) / 1e6);
    }
    const bool kept = terminal->document()->characterCount() - 1 == ChatTranscriptView::kShellOutputChars;

    // The peer keeps about as many lines as the limit holds characters.
    const qsizetype newlines = bytes.count('\n');
    const int maxBlocks = int(std::max<qsizetype>(1, ChatTranscriptView::kShellOutputChars * newlines / bytes.size()));
    QPlainTextEdit peerEdit;
    peerEdit.setReadOnly(true);
    peerEdit.setMaximumBlockCount(maxBlocks);
    peerEdit.resize(860, 180);
    peerEdit.show();
    QCoreApplication::processEvents();
    Phase peer[2];
    qsizetype fed = 0;
    for (const QString &chunk : std::as_const(chunks)) {
        const bool above = fed + chunk.size() > ChatTranscriptView::kShellOutputChars;
        fed += chunk.size();
        t.start();
        QTextCursor cursor(peerEdit.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(chunk);
        peerEdit.moveCursor(QTextCursor::End);
        peer[above].add(double(t.nsecsElapsed()) / 1e6);
    }

    // The alternative: the kept text rebuilt from plain text on every chunk past the limit.
    ChatToolTerminal rebuilt(nullptr);
    rebuilt.resize(860, 180);
    rebuilt.show();
    rebuilt.setAnsiText(QString());
    Phase rebuild;
    int fedChunks = 0;
    for (const QString &chunk : std::as_const(chunks)) {
        QString text = rebuilt.toPlainText() + chunk;
        if (text.size() <= ChatTranscriptView::kShellOutputChars) {
            rebuilt.appendAnsiChunk(chunk);
            continue;
        }
        if (++fedChunks > kRebuildChunks)
            break;
        t.start();
        text = rebuilt.toPlainText() + chunk;
        rebuilt.setAnsiText(text.right(ChatTranscriptView::kShellOutputChars));
        rebuild.add(double(t.nsecsElapsed()) / 1e6);
    }

    const char *phaseName[2] = {"below", "above"};
    for (int phase = 0; phase < 2; ++phase) {
        const QString base = QStringLiteral("shell %1 limit, %2 chunks").arg(QLatin1String(phaseName[phase])).arg(ours[phase].chunks);
        printLine(base + QStringLiteral(": worst ms"), QString::number(ours[phase].worst, 'f', 2),
                  QString::number(peer[phase].worst, 'f', 2), ratioOf(ours[phase].worst, peer[phase].worst),
                  QStringLiteral("<= 16 ms"), ours[phase].worst <= 16);
        printLine(base + QStringLiteral(": total ms"), QString::number(ours[phase].total, 'f', 1),
                  QString::number(peer[phase].total, 'f', 1), ratioOf(ours[phase].total, peer[phase].total),
                  QStringLiteral("<= 3 x peer"), ours[phase].total <= 3 * peer[phase].total);
    }
    const double perChunkOurs = ours[1].chunks ? ours[1].total / ours[1].chunks : 0;
    const double perChunkRebuild = rebuild.chunks ? rebuild.total / rebuild.chunks : 0;
    printLine(QStringLiteral("above limit, rebuild whole text: ms/chunk"), QString::number(perChunkOurs, 'f', 3),
              QString::number(perChunkRebuild, 'f', 3), ratioOf(perChunkOurs, perChunkRebuild),
              QStringLiteral("trim <= rebuild"), perChunkOurs <= perChunkRebuild);
    printLine(QStringLiteral("shell kept characters"), QString::number(terminal->document()->characterCount() - 1),
              QString::number(ChatTranscriptView::kShellOutputChars), QStringLiteral("-"),
              QStringLiteral("equal"), kept);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("%-44s %12s %12s %8s  %-28s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    benchEditFill();
    benchShellOutput();
    return 0;
}
