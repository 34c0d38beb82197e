#!/usr/bin/env bash
# What the real program says on its standard error stream when it starts, under a virtual display,
# a session bus and openbox: a normal start and a --tray start print nothing that looks like a
# fault; where no notification area can show the lamp, one line says so and how to get the window
# back, and a further start does show it; with an XEmbed tray the lamp docks there and that line
# stays away. Usage: start_output_test.sh PROGRAM XEMBED_TRAY. Exits 77 (skipped) without the
# display tools.
set -uo pipefail

program=${1:?usage: start_output_test.sh PROGRAM XEMBED_TRAY}
tray_program=${2:?usage: start_output_test.sh PROGRAM XEMBED_TRAY}
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
require_tools xvfb-run dbus-run-session openbox xdotool xprop
under_display VEXO_START_TEST_INSIDE "$0" "$@"

open_work_folder

# The program as a user starts it: nothing that quiets WebKit or GTK comes from the test.
unset WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER GDK_GL G_DEBUG
export NO_AT_BRIDGE=1
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The page's probe answers once the page has loaded: by then the start is done.
export VEXO_SHELL_PROBE='return "loaded";'

nowhere_line='^no notification area can show the lamp here (neither a StatusNotifierItem host nor an XEmbed tray): start Morvantide Ro Assistant again to show its window$'
window_manager_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
page_loaded() { grep -q '^vexo-probe: loaded$' "$1"; }
says_nowhere() { grep -q "$nowhere_line" "$1"; }
# GLib's warnings and criticals, and the sanitizers' reports: what no start of its own should print.
no_fault_lines() { ! grep -E 'WARNING|CRITICAL|ERROR' "$1"; }
says_nowhere_once() { [[ $(grep -c "$nowhere_line" "$1") -eq 1 ]]; }

# Starts the program in a home of its own: start NAME ARGUMENTS...; its pid is in $started.
start() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  HOME="$work/$name" XDG_CONFIG_HOME="$work/$name/.config" XDG_DATA_HOME="$work/$name/.local/share" \
    XDG_CACHE_HOME="$work/$name/.cache" "$program" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  started=$!
  pids+=("$started")
}

# Ends a start and waits until it is gone, so that the next start is a first start again.
stop() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

openbox >/dev/null 2>&1 &
pids+=($!)
check "the window manager runs" wait_for 60 window_manager_running

# A normal start where no notification area exists.
start normal
normal=$started
check "a normal start shows its window" wait_for 120 has_visible_window
check "and loads its page" wait_for 120 page_loaded "$work/normal.out"
check "it says that no notification area can show the lamp" wait_for 60 says_nowhere "$work/normal.err"
check "once" says_nowhere_once "$work/normal.err"
check "it prints nothing that looks like a fault" no_fault_lines "$work/normal.err"
stop "$normal"

# A --tray start there: nothing visible, the line says how to get the window.
start tray --tray
tray=$started
check "a --tray start loads its page" wait_for 120 page_loaded "$work/tray.out"
check "it says that no notification area can show the lamp" wait_for 60 says_nowhere "$work/tray.err"
check "and shows no window" no_visible_window
HOME="$work/tray" XDG_CONFIG_HOME="$work/tray/.config" XDG_DATA_HOME="$work/tray/.local/share" \
  XDG_CACHE_HOME="$work/tray/.cache" timeout 60 "$program" >"$work/further.out" 2>"$work/further.err"
check "a further start shows the window, as the line says" wait_for 60 has_visible_window
check "the --tray start prints nothing that looks like a fault" no_fault_lines "$work/tray.err"
check "nor does the further start" no_fault_lines "$work/further.err"
stop "$tray"
check "the window is gone with its program" wait_for 60 no_visible_window

# A --tray start beside an XEmbed tray: the lamp docks there, and nothing more is said.
"$tray_program" >"$work/xembed.out" 2>"$work/xembed.err" &
pids+=($!)
check "the XEmbed tray runs" wait_for 60 grep -q '^ready$' "$work/xembed.out"
start docked --tray
docked=$started
check "the lamp docks in the XEmbed tray" wait_for 120 grep -q '^docked ' "$work/xembed.out"
check "the --tray start loads its page" wait_for 120 page_loaded "$work/docked.out"
check "it says nothing about a missing notification area" bash -c "! grep -q 'notification area' '$work/docked.err'"
check "it prints nothing that looks like a fault" no_fault_lines "$work/docked.err"
stop "$docked"

if ((failures)); then
  for name in normal tray further docked; do
    echo "--- the $name start's errors"
    cat "$work/$name.err" 2>/dev/null
  done
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
