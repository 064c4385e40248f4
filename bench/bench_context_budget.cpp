// bench_context_budget: the shrink and the summarizer transcript on 5,000 messages with
// 1 MB tool outputs, then the engine's token estimate against a real tokenizer
// (gpt-tokenizer from tests/node, run by node in the same run) on four kinds of text.
#include "BenchSupport.h"
#include "agent/AgentEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace BenchSupport;

namespace {

// The path is fixed when the program is compiled, so the source folder must still be in place at
// run time: code() samples its text from it, and main finds the tokenizer and the peer script
// there.
const QString kSource = QStringLiteral(VORLIX_SOURCE_DIR);

// Every other message is a tool result of 1 MB; the texts share one buffer until cut.
QList<ModelMessage> bigConversation()
{
    // 1 << 20 is 1,048,576 characters, about 2 MB in memory as UTF-16. Assigning this string to
    // each result copies only a reference.
    const QString output(1 << 20, QLatin1Char('o'));
    QList<ModelMessage> list;
    ModelMessage system;
    system.role = QStringLiteral("system");
    system.content = QStringLiteral("You are a coding agent.");
    list.append(system);
    // Each turn adds a call and its result after the one system message, so the size runs 1, 3, 5
    // and so on. At 4,999 one more pair goes in, and the list ends at 5,001 messages with 2,500
    // results.
    for (int i = 0; list.size() < 5000; ++i) {
        ModelMessage call;
        call.role = QStringLiteral("assistant");
        call.content = QStringLiteral("Reading part %1.").arg(i);
        call.toolCalls.append(ModelToolCall{QStringLiteral("c%1").arg(i), QStringLiteral("Read"),
                                            QJsonObject{{"path", QStringLiteral("f%1.txt").arg(i)}}});
        list.append(call);
        ModelMessage result;
        result.role = QStringLiteral("tool");
        // The result takes the id of the call just before it ("c7" answers "c7"), so no tool
        // message in the list is left without its call.
        result.toolCallId = call.toolCalls.first().id;
        result.content = output;
        list.append(result);
    }
    return list;
}

// Appends whole pieces until the size is reached, so the text can run over by up to one piece less
// a character: a piece of 300 and a size of 1,000 give 1,200. The piece must not be empty, or the
// loop would not end. The reserve covers the overrun too.
QString repeatTo(const QString &piece, qsizetype size)
{
    QString out;
    out.reserve(size + piece.size());
    while (out.size() < size)
        out += piece;
    return out;
}

QString prose()
{
    return repeatTo(QStringLiteral(
        "The editor keeps every open file in memory and writes it back only when the user saves. "
        "When a file changes on disk while it is open, the tab shows a small marker, and the user "
        "chooses whether to reload it or keep the edited copy. Long lines wrap at the window's "
        "edge, and the minimap on the right gives a quick view of the whole document, with the "
        "visible region drawn as a lighter band that can be dragged. "),
        256 * 1024);
}

// Joins the agent sources, without subfolders, until 262,144 characters are gathered. A file that
// does not open is skipped, and if the sources are shorter than that, the text is simply shorter.
QString code()
{
    QString out;
    QDirIterator it(kSource + QStringLiteral("/src/agent"), {QStringLiteral("*.cpp")}, QDir::Files);
    QStringList files;
    while (it.hasNext())
        files.append(it.next());
    // The iterator promises no order, and the cut below depends on it, so sorting makes the same
    // sources give the same text.
    files.sort();
    for (const QString &path : files) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out += QString::fromUtf8(f.readAll());
        if (out.size() >= 256 * 1024)
            break;
    }
    return out.left(256 * 1024);
}

QString json()
{
    QJsonArray matches;
    for (int i = 0; matches.size() < 2500; ++i) {
        matches.append(QJsonObject{
            {"path", QStringLiteral("src/workspace/backend_%1.cpp").arg(i % 97)},
            {"line", i * 7 + 3},
            {"text", QStringLiteral("    if (!m_backend->exists(path_%1)) return fail(\"missing\");").arg(i)}});
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"ok", true}, {"matches", matches}})
                                 .toJson(QJsonDocument::Compact));
}

// Asks for half as many characters as prose(), but Persian letters take two bytes each in UTF-8,
// so the file written for the peer is far larger than 131,072 bytes.
QString persian()
{
    return repeatTo(QStringLiteral(
        "ویرایشگر هر پرونده‌ی باز را در حافظه نگه می‌دارد و تنها هنگامی که کاربر ذخیره کند آن را "
        "بر دیسک می‌نویسد. اگر پرونده‌ای که باز است روی دیسک تغییر کند، زبانه نشانه‌ی کوچکی نشان "
        "می‌دهد و کاربر انتخاب می‌کند که آن را دوباره بارگذاری کند یا نسخه‌ی ویرایش‌شده را نگه دارد. "),
        128 * 1024);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    out << "bench_context_budget: 5,000 messages, every other one a 1 MB tool result (ms)\n";
    printHeader(out);
    const QList<ModelMessage> conversation = bigConversation();
    const double shrinkTruncate = medianRunMs(3, [&]() {
        // Each run starts from its own copy, because the shrink changes the list it is given and
        // the next run needs the full conversation again.
        QList<ModelMessage> list = conversation;
        AgentEngine::shrinkMessagesToTokenBudget(list, 170000, false);
        // Truncating alone is not held to the budget here, only to leaving something to count; the
        // run with dropping below must end at 170,000 tokens or less.
        return AgentEngine::estimateTokens(list) > 0;
    });
    printRow(out, QStringLiteral("shrinkMessagesToTokenBudget, truncate only"), shrinkTruncate, -1);
    const double shrinkDrop = medianRunMs(3, [&]() {
        QList<ModelMessage> list = conversation;
        AgentEngine::shrinkMessagesToTokenBudget(list, 170000, true);
        return AgentEngine::estimateTokens(list) <= 170000;
    });
    printRow(out, QStringLiteral("shrinkMessagesToTokenBudget, with dropping"), shrinkDrop, -1);
    const double transcript = medianRunMs(3, [&]() {
        return !AgentEngine::buildSummarizerTranscript(conversation, 8, 3200000).isEmpty();
    });
    printRow(out, QStringLiteral("buildSummarizerTranscript, 3.2M budget"), transcript, -1);

    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString module = kSource + QStringLiteral("/tests/node/node_modules/gpt-tokenizer/package.json");
    // The first table needs neither node nor the module, so this check comes after it and only the
    // tokenizer comparison is lost.
    if (node.isEmpty() || !QFile::exists(module)) {
        std::fprintf(stderr, "bench_context_budget: run ./dev.sh deps first (node and tests/node)\n");
        return 1;
    }
    QTemporaryDir dir;
    // The order here is the order of the peer's arguments and of the output lines read back by
    // index. The names also serve as file names in one folder, so they must differ.
    const QList<std::pair<QString, QString>> kinds{{QStringLiteral("english"), prose()},
                                                   {QStringLiteral("cpp"), code()},
                                                   {QStringLiteral("json"), json()},
                                                   {QStringLiteral("persian"), persian()}};
    QStringList args{kSource + QStringLiteral("/bench/context_budget_peer.mjs"), QStringLiteral("5")};
    for (const auto &[name, text] : kinds) {
        // The file object ends with each turn, which closes and flushes the text before the peer
        // is started.
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
            return 1;
        args.append(f.fileName());
    }
    QProcess peer;
    peer.start(node, args);
    // A node that cannot start, one that runs past five minutes and one that exits with an error
    // all end here.
    if (!peer.waitForFinished(300000) || peer.exitCode() != 0) {
        std::fprintf(stderr, "bench_context_budget: the tokenizer failed: %s\n",
                     peer.readAllStandardError().constData());
        return 1;
    }
    const QStringList lines = QString::fromUtf8(peer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

    out << "\nestimateTokens against gpt-tokenizer encode (ms per text; est/real is our estimate over the real count)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg(QStringLiteral("kind"), -10)
               .arg(QStringLiteral("chars"), 9)
               .arg(QStringLiteral("ours"), 10)
               .arg(QStringLiteral("peer"), 10)
               .arg(QStringLiteral("ratio"), 7)
               .arg(QStringLiteral("est/real"), 9)
               .arg(QStringLiteral("real"), 8);
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        // Line i belongs to text i by position alone. Field 1 is the real token count and field 2
        // the peer's time; a missing field reads as 0, and a count of 0 prints "n/a" for est/real.
        const QStringList fields = lines.value(i).split(' ');
        const qint64 real = fields.value(1).toLongLong();
        const double peerMs = fields.value(2).toDouble();
        ModelMessage m;
        m.role = QStringLiteral("tool");
        m.content = kinds.at(i).second;
        const QList<ModelMessage> one{m};
        // Declared outside the lambda so that the last estimate is still there for the est/real
        // column.
        qint64 estimate = 0;
        // The estimate is a length read: time a thousand of them and give one.
        const double ours = medianRunMs(5, [&]() {
            for (int k = 0; k < 1000; ++k)
                estimate = AgentEngine::estimateTokens(one);
            return true;
        }) / 1000;
        // A median of 2 ms for the thousand calls is shown as 0.002, which is why our time is
        // printed with three significant digits. An est/real of 1.25 means 80,000 tokens estimated
        // where the tokenizer counted 64,000.
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(kinds.at(i).first, -10)
                   .arg(m.content.size(), 9)
                   .arg(QString::number(ours, 'g', 3), 10)
                   .arg(ms(peerMs), 10)
                   .arg(oursOverPeer(ours, peerMs), 7)
                   .arg(real > 0 ? QString::number(double(estimate) / real, 'f', 2) : QStringLiteral("n/a"), 9)
                   .arg(real, 8);
        out.flush();
    }
    return 0;
}
