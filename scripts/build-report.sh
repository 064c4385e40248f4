#!/usr/bin/env bash
# Where the last build's time went, read from its .ninja_log: the slowest units and links,
# and the time per kind (library, tests, benchmarks, links, code generation).
#   scripts/build-report.sh [build folder] [--all] [--top N]
# --all reads every step the log still holds (the newest run of each output), not only the
# last build. Times are each step's wall time; at -jN on N free cores that is its CPU time.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

dir=build
all=0
top=20
while [ $# -gt 0 ]; do
    case "$1" in
        --all) all=1 ;;
        --top) top=$2; shift ;;
        -h|--help) sed -n 2,6p "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) dir=$1 ;;
    esac
    shift
done
log="$dir/.ninja_log"
if [ ! -f "$log" ]; then
    echo "build-report: no $log (build first: ./dev.sh build)" >&2
    exit 1
fi

exec python3 - "$log" "$all" "$top" <<'PY'
import sys

log, every, top = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
rows = []
with open(log, encoding="utf-8", errors="replace") as f:
    for line in f:
        if line.startswith("#"):
            continue
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 5:
            continue
        rows.append((int(parts[0]), int(parts[1]), parts[3], parts[4]))

# Ninja appends a step when it ends, so end times only grow within one build; a drop
# marks the start of the next build.
if not every:
    start = 0
    for i in range(1, len(rows)):
        if rows[i][1] < rows[i - 1][1]:
            start = i
    rows = rows[start:]

steps = {}
edges = set()
for begin, end, out, cmdhash in rows:
    # A step with several outputs (code generators) is logged once per output: count it once.
    if (begin, end, cmdhash) in edges:
        continue
    edges.add((begin, end, cmdhash))
    steps[out] = (begin, end)

def kind(out):
    if out.endswith(".o"):
        if "/vorlix_core" in out or out.startswith("CMakeFiles/vorlix_core"):
            return "library"
        if out.startswith("bench/"):
            return "benchmarks"
        if out.startswith("tests/"):
            return "tests"
        if out.startswith("fuzz/"):
            return "fuzz"
        return "other units"
    if out.endswith((".gch", ".pch")):
        return "precompiled headers"
    if "autogen" in out or "/.rcc/" in out or out.endswith((".qm", ".cpp", ".h", ".cc")):
        return "code generation"
    return "links"

units, links = [], []
totals = {}
for out, (begin, end) in steps.items():
    k = kind(out)
    secs = (end - begin) / 1000.0
    t = totals.setdefault(k, [0, 0.0])
    t[0] += 1
    t[1] += secs
    if k == "links":
        links.append((secs, out))
    elif k in ("library", "tests", "benchmarks", "fuzz", "other units", "precompiled headers"):
        units.append((secs, out))

span = (max(e for _, e in steps.values()) - min(b for b, _ in steps.values())) / 1000.0 if steps else 0
print(f"{log}: {len(steps)} steps, {span:.0f} s from first start to last end"
      + ("" if every else " (last build)"))
print()
print(f"{'kind':<22}{'steps':>7}{'seconds':>11}")
for k, (n, s) in sorted(totals.items(), key=lambda kv: -kv[1][1]):
    print(f"{k:<22}{n:>7}{s:>11.1f}")
print(f"{'all':<22}{sum(n for n, _ in totals.values()):>7}{sum(s for _, s in totals.values()):>11.1f}")

def table(title, items):
    print()
    print(title)
    for secs, out in sorted(items, reverse=True)[:top]:
        print(f"{secs:9.2f} s  {out}")

table(f"slowest {top} units", units)
table(f"slowest {top} links", links)
PY
