#!/usr/bin/env bash
# Installs the browser tests' npm packages (playwright-core, as the lockfile pins it) into
# tests/browser/node_modules. Idempotent: nothing happens while the installed packages match
# the lockfile. Never downloads a browser: the tests drive the system's Chromium.
set -euo pipefail
cd "$(dirname "$0")"
stamp=node_modules/.qvx-lock.sha256
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f node_modules/playwright-core/package.json ]; then
  echo "browser test packages: up to date"
  exit 0
fi
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
echo "$want" >"$stamp"
echo "browser test packages: installed"
