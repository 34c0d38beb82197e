#!/usr/bin/env bash
# The window's web process ends under the shown window (killed, as the kernel does to the largest
# process when memory runs out): the program loads the interface again in a new one and says so
# once, and the window is drawn again and answers clicks. Usage: web_process_test.sh PROGRAM.
# Exits 77 (skipped) without the display tools.
set -uo pipefail

program=${1:?usage: web_process_test.sh PROGRAM}
here="$(cd "$(dirname "$0")" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
require_tools xvfb-run dbus-run-session xdotool
under_display VEXO_WEB_PROCESS_TEST_INSIDE "$0" "$@"

open_work_folder

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/runtime" WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/Morvantide Ro" && chmod 700 "$XDG_RUNTIME_DIR"
# No server answers on this port: the Overview's grey lamp is all the test needs.
printf '{\n  "port": 9,\n  "autostart": false\n}\n' >"$XDG_DATA_HOME/Morvantide Ro/settings.json"

# The probe speaks on the page's console, which WebKit writes to the standard error stream.
said() { grep -c "vexo-web-process: $1" "$work/err" 2>/dev/null || true; }
drawn_times() { [[ "$(said drawn)" -ge "$1" ]]; }
clicked() { [[ "$(said clicked)" -ge 1 ]]; }
window_id() { xdotool search --onlyvisible --name '^Morvantide Ro Assistant$' 2>/dev/null | head -1; }
# The program's web processes, wherever below it they run (a sandbox may stand between).
web_processes() {
  ps -e -o pid=,ppid=,comm= | awk -v top="$program_pid" '
    { up[$1] = $2; name[$1] = $3 }
    END {
      for (pid in up) {
        if (name[pid] !~ /^WebKitWebProces/) continue
        for (at = up[pid]; at > 1; at = up[at]) if (at == top) { print pid; break }
      }
    }'
}
new_web_process() { [[ -n "$(web_processes | grep -vx "$1")" ]]; }

VEXO_SHELL_PROBE="$(cat "$here/web_process_probe.js")" "$program" >"$work/out" 2>"$work/err" &
program_pid=$!
pids+=("$program_pid")
check "the window shows the Overview" wait_for 180 drawn_times 1
web=$(web_processes | head -1)
window=$(window_id)
read -r x y < <(grep -o 'the Updates tab at [0-9]* [0-9]*' "$work/err" | head -1 | awk '{ print $5, $6 }')
check "the window and its web process are found" test -n "$web" -a -n "$window" -a -n "$x"

if [[ -n "$web" && -n "$window" && -n "$x" ]]; then
  kill -KILL "$web"
  check "a new web process starts" wait_for 10 new_web_process "$web"
  check "within 10 s the Overview is drawn again" wait_for 10 drawn_times 2
  # A click of the pointer on the Updates tab, given again until the page takes it.
  click_tab() {
    clicked && return 0
    xdotool mousemove --window "$window" "$x" "$y" click 1
    wait_for 1 clicked
  }
  check "the window answers a click" wait_for 60 click_tab
  check "the click came from the pointer and opened the view" \
    grep -q 'vexo-web-process: clicked by the pointer, the Updates view shown' "$work/err"
  check "the program says once why" test "$(grep -c 'web process ended' "$work/err")" -eq 1
  check "in a line of its own" \
    grep -qx "the window's web process ended (it crashed or was killed); loading the interface again" "$work/err"
  check "the program keeps running" kill -0 "$program_pid"
fi

if ((failures)); then
  echo "--- the program's output"; tail -20 "$work/out"
  echo "--- its errors"; grep -v 'dbus-daemon\|Failed to connect to bus\|booted with systemd' "$work/err" | tail -40
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
