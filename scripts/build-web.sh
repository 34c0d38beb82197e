#!/usr/bin/env bash
# Installs the interface's locked npm packages and builds web/dist, which the program embeds.
set -euo pipefail
cd "$(dirname "$0")/../web"
if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
npm run build
