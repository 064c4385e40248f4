// Stream decoding of a cloud turn: Connect envelopes cut from a growing buffer and
// each payload decoded as a server message. Ours (ConnectFraming + AgentV1Codec)
// against libprotobuf's generated parser on the same input, same envelope split.
#include "agent_wire.pb.h"
#include "model/AgentV1Codec.h"
#include "model/ConnectFraming.h"
#include "model/ProtoWire.h"

#include <QElapsedTimer>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Compares two decoders on one generated byte stream and reports their throughput. buildInput
// encodes the messages, frames them and cuts the stream into chunks; splitStream reassembles the
// envelopes and hands each payload to the decoder that runOurs or runPeer supplies. Framing is the
// same code on both sides, so its cost is part of both times and the difference comes from
// decoding. Each side fills a Tally, and main prints speeds only if the two are equal.
constexpr int kMessages = 100000;
constexpr int kRounds = 3;

struct Input
{
    QList<QByteArray> chunks;
    qint64 bytes = 0;
};

QByteArray randomText(QRandomGenerator &rng, int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.,;:(){}\n";
    // Left uninitialized because the loop writes every byte.
    QByteArray out(length, Qt::Uninitialized);
    for (char &c : out)
        c = alphabet[rng.bounded(int(sizeof(alphabet) - 1))];
    return out;
}

// Mostly text deltas of 50 to 500 bytes, some thinking deltas and Read requests.
Input buildInput()
{
    using P = ProtoWire;
    // The fixed seed gives the same messages and chunk sizes on every run.
    QRandomGenerator rng(7301);
    QByteArray stream;
    for (int i = 0; i < kMessages; ++i) {
        // Out of 100 values, 85 give a text delta, 10 a thinking delta and 5 a Read request. The
        // two deltas differ only in the middle field number, 1 or 4.
        const int pick = int(rng.bounded(100));
        QByteArray message;
        if (pick < 85) {
            const QString text = QString::fromLatin1(randomText(rng, 50 + int(rng.bounded(451))));
            message = P::encodeMessage(1, P::encodeMessage(1, P::encodeString(1, text)));
        } else if (pick < 95) {
            const QString text = QString::fromLatin1(randomText(rng, 50 + int(rng.bounded(451))));
            message = P::encodeMessage(1, P::encodeMessage(4, P::encodeString(1, text)));
        } else {
            const QByteArray read = P::encodeString(1, QStringLiteral("src/module/file%1.cpp").arg(i))
                + P::encodeString(2, QStringLiteral("call_%1").arg(i)) + P::encodeInt64(4, i % 300)
                + P::encodeInt64(5, 200);
            message = P::encodeMessage(
                2, P::encodeInt64(1, i) + P::encodeMessage(7, read)
                       + P::encodeString(15, QStringLiteral("exec_%1").arg(i)));
        }
        stream += ConnectFraming::encode(message, false);
    }
    // The closing envelope carries the end flag; splitStream does not decode it, so it is not
    // counted as a message.
    stream += ConnectFraming::encode("{}", true);

    Input input;
    input.bytes = stream.size();
    for (qsizetype pos = 0; pos < stream.size();) {
        // Sizes run from 16384 to 65536 bytes and ignore envelope borders, so an envelope can be
        // split between chunks. mid() shortens the last chunk to what is left.
        const qsizetype size = 16 * 1024 + rng.bounded(48 * 1024 + 1);
        input.chunks.append(stream.mid(pos, size));
        pos += size;
    }
    return input;
}

// Sums over the decoded fields. They force both decoders to deliver the values and show up a
// dropped or misread message when compared.
struct Tally
{
    qint64 messages = 0;
    qint64 textBytes = 0;
    qint64 thinkingBytes = 0;
    qint64 execs = 0;
    qint64 execSeqSum = 0;
    qint64 pathBytes = 0;
    bool operator==(const Tally &) const = default;
};

// Feeds the chunks to a receive buffer and hands each data payload to decode.
void splitStream(const Input &input, const std::function<void(const QByteArray &)> &decode)
{
    // Outlives the chunk loop: the start of an envelope cut off by a chunk's end stays here until
    // the next chunk completes it.
    QByteArray buffer;
    QByteArray payload;
    for (const QByteArray &chunk : input.chunks) {
        buffer.append(chunk);
        for (;;) {
            bool end = false;
            payload.clear();
            // A result of zero or less ends the inner loop, and reading goes on with the next
            // chunk.
            if (ConnectFraming::tryPop(buffer, &payload, &end) <= 0)
                break;
            if (!end)
                decode(payload);
        }
    }
}

Tally runOurs(const Input &input)
{
    Tally t;
    splitStream(input, [&t](const QByteArray &payload) {
        const AgentV1ServerEvent e = AgentV1Codec::parseServerMessage(payload);
        // Counted before the kind is looked at, so a payload of an unexpected kind still adds to
        // messages but to no other sum.
        ++t.messages;
        if (e.kind == QLatin1String("text_delta")) {
            t.textBytes += e.text.size();
        } else if (e.kind == QLatin1String("thinking_delta")) {
            t.thinkingBytes += e.text.size();
        } else if (e.kind == QLatin1String("exec") && e.execKind == QLatin1String("Read")) {
            ++t.execs;
            t.execSeqSum += e.execSeq;
            // For message 42 this adds 21 for "src/module/file42.cpp" and 7 for "exec_42".
            t.pathBytes += e.args.value(QLatin1String("path")).toString().size()
                + e.execId.size();
        }
    });
    return t;
}

Tally runPeer(const Input &input)
{
    Tally t;
    // One message object serves the whole stream; ParseFromArray clears it first and can reuse its
    // memory.
    vorlix::agentwire::AgentServerMessage message;
    splitStream(input, [&t, &message](const QByteArray &payload) {
        // A payload that fails to parse is left uncounted, so the tallies differ from ours and
        // main reports the disagreement.
        if (!message.ParseFromArray(payload.constData(), int(payload.size())))
            return;
        ++t.messages;
        if (message.has_interaction_update()) {
            const auto &update = message.interaction_update();
            // Texts turned into QString, as the engine needs them.
            if (update.has_text_delta()) {
                const std::string &s = update.text_delta().text();
                t.textBytes += QString::fromUtf8(s.data(), qsizetype(s.size())).size();
            } else if (update.has_thinking_delta()) {
                const std::string &s = update.thinking_delta().text();
                t.thinkingBytes += QString::fromUtf8(s.data(), qsizetype(s.size())).size();
            }
        } else if (message.has_exec_server_message()) {
            const auto &exec = message.exec_server_message();
            if (exec.has_read_args()) {
                ++t.execs;
                t.execSeqSum += exec.exec_seq();
                const std::string &path = exec.read_args().path();
                const std::string &id = exec.exec_id();
                t.pathBytes += QString::fromUtf8(path.data(), qsizetype(path.size())).size()
                    + QString::fromUtf8(id.data(), qsizetype(id.size())).size();
            }
        }
    });
    return t;
}

// Returns the fastest of the rounds, the one least disturbed by other load. tally keeps the result
// of the last round.
double bestSeconds(const std::function<Tally()> &run, Tally &tally)
{
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        tally = run();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

} // namespace

int main()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    const Input input = buildInput();

    Tally ours;
    Tally peer;
    const double oursSec = bestSeconds([&] { return runOurs(input); }, ours);
    const double peerSec = bestSeconds([&] { return runPeer(input); }, peer);
    if (!(ours == peer)) {
        std::fprintf(stderr, "bench_stream_decode: decoders disagree (%lld vs %lld messages)\n",
                     (long long)ours.messages, (long long)peer.messages);
        return 1;
    }

    const double mb = double(input.bytes) / (1024.0 * 1024.0);
    std::printf("stream decode: %d server messages, %.1f MiB in %lld chunks of 16-64 KiB, best of %d\n",
                kMessages, mb, (long long)input.chunks.size(), kRounds);
    std::printf("%-34s %14s %10s\n", "decoder", "messages/s", "MiB/s");
    std::printf("%-34s %14.0f %10.1f\n", "ours (ConnectFraming+AgentV1Codec)",
                ours.messages / oursSec, mb / oursSec);
    std::printf("%-34s %14.0f %10.1f\n", "peer (libprotobuf ParseFromArray)",
                peer.messages / peerSec, mb / peerSec);
    // Throughput is the inverse of time, so the times are divided the other way round: 0.5 s for
    // ours against 1 s for the peer prints 2.00, and above 1 means ours is faster.
    std::printf("ratio ours/peer (throughput): %.2f\n", peerSec / oursSec);
    // Must stay after the last use of protobuf; the peer's message objects are gone once runPeer
    // has returned.
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
