#!/usr/bin/env bash
# Installs the pinned npm packages of tests/node (protocol peers for tests and benchmarks)
# exactly as package-lock.json names them, when they are missing or the lock changed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../tests/node"
stamp=node_modules/.vorlix-lock.json
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
    exit 0
fi
echo "node-deps: installing the test peers of tests/node"
npm ci --no-audit --no-fund --silent </dev/null >/dev/null
cp package-lock.json "$stamp"
