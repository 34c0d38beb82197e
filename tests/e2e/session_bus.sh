#!/usr/bin/env bash
# Runs a test program under a virtual display and a private session bus of its own, in a home of
# its own. Usage: session_bus.sh PROGRAM [ARGUMENTS]. Exits 77 (skipped) without the tools.
set -uo pipefail
for tool in xvfb-run dbus-run-session xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/runtime" WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$@"
