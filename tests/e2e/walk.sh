#!/usr/bin/env bash
# The plant setup walked through the real window with WebKitWebDriver (walk.mjs), under a virtual
# display and a session bus of its own. Usage: walk.sh PROGRAM STANDIN ARTIFACTS
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
if (($# != 3)); then
  echo "usage: walk.sh PROGRAM STANDIN ARTIFACTS" >&2
  exit 2
fi
# scripts/install-deps.sh installs every one of these; a missing tool is a failure, not a skip,
# so that a broken install never passes as a green run.
for tool in node xvfb-run dbus-run-session dbus-send WebKitWebDriver zbarimg convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAILED: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 1
  fi
done

exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- node "$here/walk.mjs" "$@"
