#!/bin/sh
# Compares a shot with its stored golden picture: compare-golden.sh <png> <golden>.
# Prints the number of pixels that differ by more than 2 %; exits 0 only when there are
# none, 77 when the comparison tool is missing. Only for scenes without text, or with the
# bundled font's text, which render alike on every machine.
set -u
if [ $# -ne 2 ]; then
    echo "usage: compare-golden.sh <png> <golden>" >&2
    exit 2
fi
if ! command -v compare >/dev/null 2>&1; then
    echo "compare is not installed (package imagemagick)" >&2
    exit 77
fi
count=$(compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1)
status=$?
echo "$count"
[ $status -eq 0 ] && [ "$count" = "0" ]
