#!/bin/sh
# The ground floor (src/core/) may include only itself and outside libraries, and the
# shared helpers it holds must not reappear in src/app/, where every folder would have
# to reach into the top layer again.
# usage: check-layering.sh <source dir>
set -u
src=${1:?usage: check-layering.sh <source dir>}/src
status=0

# Quoted includes with a folder part ("x/Y.h") that lead anywhere but core/.
found=$(find "$src/core" -type f \( -name '*.h' -o -name '*.cpp' \) | sort |
    xargs awk -v root="$src/" '
        /^[ \t]*#[ \t]*include[ \t]*"[^"]*\/[^"]*"/ {
            target = $0
            sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
            if (target !~ /^core\//) {
                file = FILENAME; sub("^" root, "", file)
                printf "%s:%d: includes \"%s\" from outside src/core/\n", file, FNR, target
            }
        }')
if [ -n "$found" ]; then
    printf '%s\n' "$found"
    status=1
fi

for name in EventBus BusEvent EventTypes AppLog AsyncWork; do
    for ext in h cpp; do
        if [ -e "$src/app/$name.$ext" ]; then
            printf 'app/%s.%s: belongs in src/core/\n' "$name" "$ext"
            status=1
        fi
    done
done

[ $status -eq 0 ] && echo "layering: src/core/ includes nothing outside itself"
exit $status
