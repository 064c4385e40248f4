// Times PrefRuntime::redactSecrets over 10 MB of build-log text holding a few secrets of each
// kind against Python's re.sub with the same pattern on the same text, and checks both agree.
// Goal: ours at least 10 times faster.
#include "BenchSupport.h"
#include "settings/PrefRuntime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr qsizetype kTextSize = 10 * 1000 * 1000;

const char *kPython = R"PY(
import re, sys, time
pattern = re.compile(
    r"((?:api[_-]?key|secret|token|password|passphrase|authorization|bearer)"
    r"(?:[_-][a-z0-9_-]{0,128})?[\"']?\s{0,256}[:=]\s{0,256}[\"']?)"
    r"((?:(?:bearer|basic|digest|negotiate|ntlm|token)\s{1,256})?[^\s\"']+)"
    r"|(://[^\s/@:\"'<>]{0,1024}:)([^\s/@\"'<>]{1,6144})(?=@)"
    r"|(-----BEGIN [a-z0-9 ]{0,64}PRIVATE KEY-----)"
    r"([\s\S]+?)(?=-----END [a-z0-9 ]{0,64}PRIVATE KEY-----|$)"
    r"|()((?<![a-z0-9_-])(?:sk-[a-z0-9_-]{20,}|gh[pousr]_[a-z0-9]{30,}"
    r"|github_pat_[a-z0-9_]{30,}|(?-i:(?:AKIA|ASIA)[A-Z0-9]{16})(?![a-z0-9])))"
    r"|(\btoken\s{1,256})((?=[a-z_.+/=-]{0,1024}[0-9])[a-z0-9_.+/=-]{16,})"
    r"|(\bcurl\s(?:[^\n]{0,2048}?\s)?(?:-u\s{0,256}|--user[\s=]{1,256})[\"']?[^\s:\"']{0,1024}:)"
    r"([^\s\"']+)",
    re.IGNORECASE | re.ASCII)
def keep_label(m):
    g = m.lastindex
    s, e = m.span(g)
    base = m.start()
    whole = m.group(0)
    return whole[:s - base] + "[redacted]" + whole[e - base:]
text = open(sys.argv[1], encoding="utf-8").read()
runs = int(sys.argv[2])
samples = []
out = text
for _ in range(runs):
    start = time.perf_counter()
    out = pattern.sub(keep_label, text)
    samples.append((time.perf_counter() - start) * 1000.0)
samples.sort()
open(sys.argv[3], "w", encoding="utf-8").write(out)
print("%.3f" % samples[len(samples) // 2])
)PY";

QString buildLog()
{
    QRandomGenerator rng(7);
    const QStringList lines {
        QStringLiteral("[%1/9000] Building CXX object src/core/CMakeFiles/core.dir/unit_%2.cpp.o"),
        QStringLiteral("/usr/bin/c++ -DQT_CORE_LIB -I/src/include -O2 -g -Wall -Wextra -c unit_%2.cpp -o unit_%1.o"),
        QStringLiteral("warning: unused variable 'value_%1' [-Wunused-variable] in unit_%2.cpp"),
        QStringLiteral("[%1/9000] Linking CXX static library libcore_%2.a"),
        QStringLiteral("test %1 ... ok (%2 ms)"),
    };
    const QStringList secrets {
        QStringLiteral("export API_KEY=sk-live-%1abcdef"),
        QStringLiteral("curl -H \"Authorization: Bearer eyJhbGciOi%1\" https://example.test"),
        QStringLiteral("config: {\"password\": \"hunter%1\"}"),
        QStringLiteral("DATABASE_URL=postgres://app:pw%1@db.internal:5432/app"),
        QStringLiteral("AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI%1K7MDENG"),
        QStringLiteral("curl -sS -u deploy:s3cr%1t https://ci.example.test/hook"),
        QStringLiteral("using key sk-proj-%1abcdefghijklmnopqrstuvwxyz"),
    };
    QString text;
    text.reserve(kTextSize + 256);
    int n = 0;
    while (text.size() < kTextSize) {
        ++n;
        if (n % 20000 == 0)
            text += secrets.at((n / 20000) % secrets.size()).arg(n);
        else
            text += lines.at(rng.bounded(int(lines.size()))).arg(n).arg(rng.bounded(1000));
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_redact: no temporary folder\n");
        return 1;
    }
    const QString text = buildLog();
    const QString inPath = dir.filePath(QStringLiteral("build.log"));
    const QString peerOut = dir.filePath(QStringLiteral("peer.log"));
    {
        QFile f(inPath);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) {
            std::fprintf(stderr, "bench_redact: cannot write input\n");
            return 1;
        }
    }

    std::vector<double> samples;
    QString ours;
    bool redacted = false;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        ours = PrefRuntime::redactSecrets(text, &redacted);
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    const double oursMs = samples[samples.size() / 2];

    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QString::fromUtf8(kPython), inPath, QString::number(kRuns),
              peerOut});
    double peerMs = -1;
    bool same = false;
    if (py.waitForFinished(600000) && py.exitCode() == 0) {
        peerMs = py.readAllStandardOutput().trimmed().toDouble();
        QFile f(peerOut);
        same = f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()) == ours;
    } else {
        std::fprintf(stderr, "bench_redact: python3 failed: %s\n",
                     py.readAllStandardError().constData());
    }

    const double mb = double(text.toUtf8().size()) / 1e6;
    QTextStream out(stdout);
    out << "bench_redact (" << QString::number(mb, 'f', 1) << " MB, median of " << kRuns
        << " runs; ratio = ours / peer time)\n";
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("engine"), -28)
               .arg(QStringLiteral("ms"), 10)
               .arg(QStringLiteral("MB/s"), 10)
               .arg(QStringLiteral("ratio"), 7);
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("redactSecrets"), -28)
               .arg(oursMs, 10, 'f', 1)
               .arg(mb / (oursMs / 1000.0), 10, 'f', 1)
               .arg(peerMs > 0 ? QString::number(oursMs / peerMs, 'f', 2) : QStringLiteral("n/a"), 7);
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("python3 re.sub"), -28)
               .arg(peerMs, 10, 'f', 1)
               .arg(peerMs > 0 ? mb / (peerMs / 1000.0) : 0.0, 10, 'f', 1)
               .arg(QStringLiteral("1.00"), 7);
    out << "outputs agree: " << (same ? "yes" : "NO") << ", secrets found: "
        << (redacted ? "yes" : "no") << "\n";
    const bool met = peerMs > 0 && oursMs / peerMs <= 0.10;
    out << "goal: ratio at most 0.10 (10 times faster than the peer): " << (met ? "met" : "NOT met")
        << "\n";
    if (!met)
        BenchSupport::noteMiss(QStringLiteral("redact vs python3 re.sub"),
                               peerMs > 0 ? QStringLiteral("ratio %1").arg(oursMs / peerMs, 0, 'f', 2)
                                          : QStringLiteral("no peer"),
                               QStringLiteral("ratio <= 0.10"));
    return same ? 0 : 1;
}
