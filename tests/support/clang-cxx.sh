#!/usr/bin/env bash
# The compiler launcher of the test programs: compiles a test unit with clang instead of the
# project's compiler. Clang parses the Qt and standard headers in a third of the time and
# instantiates the precompiled header's templates once, where each gcc unit redid them.
#   clang-cxx.sh [ccache] <clang++> -- <project compiler> <arguments...>
# The precompiled header itself is built without ccache: clang records the folders it was
# built in, so a copy from another checkout's cache would not fit this one.
set -euo pipefail
run=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    run+=("$1")
    shift
done
shift 2 # "--" and the project compiler
for arg in "$@"; do
    if [ "$arg" = c++-header ]; then
        # The header is built with "-include" of itself, and clang would load an earlier
        # header found at the output's name (one of another compiler, or stale) and fail.
        out=
        prev=
        for a in "$@"; do
            [ "$prev" = -o ] && out=$a
            prev=$a
        done
        [ -n "$out" ] && rm -f -- "$out"
        exec "${run[-1]}" "$@" -Xclang -fpch-instantiate-templates -Xclang -fno-pch-timestamp
    fi
done
exec "${run[@]}" "$@"
