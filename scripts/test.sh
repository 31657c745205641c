#!/usr/bin/env bash
# Sets everything up, builds with sanitizers and warnings as errors, and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset ci
# No include may reach a layer its own layer does not build on.
python3 scripts/check_layers.py build/ci
cmake --build --preset ci
ctest --preset ci

# npm ci replaces node_modules; skip it when the last install is newer than
# the lock file (npm writes node_modules/.package-lock.json).
npm_install() {
  [ "$1/node_modules/.package-lock.json" -nt "$1/package-lock.json" ] ||
    (cd "$1" && npm ci --no-audit --no-fund)
}

# The page: its types (a name outside the page contract fails here), its
# logic, then the page the build embedded in a real browser.
npm_install ui
(cd ui && npm run check && npm test)
npm_install ui/e2e
(cd ui/e2e && MORVANE_UI_DIST="$PWD/../../build/ci/ui_dist" npm test)
