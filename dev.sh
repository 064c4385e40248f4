#!/usr/bin/env bash
# Vorlix developer entry point: deps, build, run, test, bench.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

BUILD_DIR=${VORLIX_BUILD_DIR:-build}
JOBS=${VORLIX_JOBS:-$(nproc 2>/dev/null || echo 2)}

usage() {
    cat <<USAGE
usage: ./dev.sh <command> [args...]
  deps            install missing Debian packages (scripts/debian-packages.txt) and the npm test peers
  build           deps (Debian only) + incremental build of everything, tests and benchmarks too
  run [args...]   build the program alone, then start vorlix (window with a display, else headless serve)
  test [ctest...] build everything, then run every test (arguments go to ctest, e.g. -L app)
  bench           build everything, then run the benchmarks under bench/
  package         build the program, then its Debian package (build/packages/vorlix_<version>_amd64.deb)
  sanitize [ctest...]  build into build-asan/ with ASan and UBSan, then run every test
  fuzz <target> [seconds]  build and run one fuzz target of fuzz/ (default 60 s)
USAGE
}

# The Debian packages of scripts/debian-packages.txt that are missing get installed.
debian_deps() {
    local wanted=() line pkg
    while IFS= read -r line; do
        line=${line%%#*}
        for pkg in $line; do wanted+=("$pkg"); done
    done < scripts/debian-packages.txt
    install_missing "${wanted[@]}"
}

# The npm packages the tests and benchmarks talk to (tests/node); only those commands need them.
node_deps() {
    command -v npm >/dev/null 2>&1 || install_missing npm
    scripts/node-deps.sh
}

deps() {
    debian_deps
    node_deps
}

# Installs those of the given Debian packages that are missing. One dpkg-query reads the
# state of the whole list: one call per package took seconds at every start.
install_missing() {
    local missing=() pkg
    local -A installed=()
    while read -r pkg status; do
        [ "$status" = installed ] && installed[$pkg]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null || true)
    for pkg in "$@"; do
        [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "dev.sh: missing packages; run as root:" >&2
            echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "dev.sh: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq </dev/null >/dev/null
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
}

# Lets checkouts in different folders share cache entries (debug info names the folder,
# which ccache would otherwise hash) and lets precompiled-header compiles be cached.
ccache_env() {
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
    export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
    # A miss then costs the compile alone: ccache takes the headers from the compiler's
    # dependency file instead of running the preprocessor first.
    export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
}

# Installs the missing Debian packages and configures the build folder; the arguments go to
# the build (e.g. --target x).
build() {
    debian_deps
    ccache_env
    if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
        # VORLIX_CMAKE_ARGS adds configure options, e.g. -DVORLIX_PCH=OFF in side checkouts.
        # shellcheck disable=SC2086
        cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VORLIX_CMAKE_ARGS:-} >/dev/null
    fi
    cmake --build "$BUILD_DIR" --parallel "$JOBS" "$@"
}

# The sanitizer build: clang with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, which also holds the fuzz targets. Its packages are installed only here,
# so ./dev.sh test stays lean.
ASAN_DIR=${VORLIX_ASAN_BUILD_DIR:-build-asan}
build_asan() {
    deps
    install_missing clang libclang-rt-dev
    ccache_env
    if [ ! -f "$ASAN_DIR/CMakeCache.txt" ]; then
        CC=clang CXX=clang++ cmake -S . -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DVORLIX_SANITIZE=ON >/dev/null
    fi
    cmake --build "$ASAN_DIR" --parallel "$JOBS" "$@"
}

sanitizer_env() {
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_odr_violation=0:abort_on_error=0}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
    deps) deps ;;
    build) build ;;
    run)
        # The program, the SSH host and the icons: the window need not wait for the tests.
        build --target vorlix_package_inputs
        if [ $# -gt 0 ]; then
            exec "$BUILD_DIR/vorlix" "$@"
        elif [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
            exec "$BUILD_DIR/vorlix"
        else
            exec "$BUILD_DIR/vorlix" --headless serve
        fi
        ;;
    test)
        node_deps
        build
        exec ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS" "$@"
        ;;
    bench)
        node_deps
        build
        shopt -s nullglob
        benches=("$BUILD_DIR"/bench/bench_*)
        if [ ${#benches[@]} -eq 0 ]; then
            echo "dev.sh: no benchmarks yet"
            exit 0
        fi
        # Every benchmark runs whatever the others return; each records the goals it
        # misses in one file, shown as one table at the end.
        misses=$(mktemp)
        export VORLIX_BENCH_MISSES=$misses
        for b in "${benches[@]}"; do
            [ -f "$b" ] && [ -x "$b" ] || continue
            before=$(wc -l <"$misses")
            status=0
            "$b" || status=$?
            if [ "$status" -ne 0 ] && [ "$(wc -l <"$misses")" -eq "$before" ]; then
                printf '%s\t%s\t%s\t%s\n' "$(basename "$b")" "(whole run)" \
                    "exit status $status" "exit status 0" >>"$misses"
            fi
        done
        echo
        if [ -s "$misses" ]; then
            echo "Goals missed:"
            { printf 'benchmark\trow\tfigure\tgoal\n'; cat "$misses"; } \
                | awk -F'\t' '{ printf "%-28s %-46s %-28s %s\n", $1, $2, $3, $4 }'
            rm -f "$misses"
            exit 1
        fi
        rm -f "$misses"
        echo "Every benchmark ran; no goal missed."
        ;;
    package)
        # Only what the package holds, not the tests.
        build --target vorlix_package_inputs
        (cd "$BUILD_DIR" && cpack -G DEB)
        ;;
    sanitize)
        build_asan
        sanitizer_env
        exec ctest --test-dir "$ASAN_DIR" --output-on-failure -j"$JOBS" "$@"
        ;;
    fuzz)
        target=${1:-}
        seconds=${2:-60}
        if [ -z "$target" ] || [ ! -f "fuzz/$target.cpp" ]; then
            echo "dev.sh: fuzz targets:" $(cd fuzz && ls *.cpp | sed 's/\.cpp$//') >&2
            exit 2
        fi
        build_asan --target "$target"
        sanitizer_env
        # New inputs go to a corpus folder in the build tree; the seeds stay as committed.
        corpus="$ASAN_DIR/fuzz-corpus/$target"
        mkdir -p "$corpus"
        seeds=()
        [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
        exec "$ASAN_DIR/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=1 "$corpus" "${seeds[@]}"
        ;;
    -h|--help|help|"") usage ;;
    *) usage >&2; exit 2 ;;
esac
