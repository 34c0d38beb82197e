#!/usr/bin/env bash
# The real program under a virtual display, a session bus and openbox: the window's size and
# limits, closing to the tray, the single instance, the page from the embedded assets and the
# command bridge. Usage: shell_test.sh PROGRAM. Exits 77 (skipped) without the display tools.
set -uo pipefail

program=${1:?usage: shell_test.sh PROGRAM}
here="$(cd "$(dirname "$0")" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
require_tools xvfb-run dbus-run-session openbox xdotool xwininfo xprop import identify
under_display VEXO_SHELL_TEST_INSIDE "$0" "$@"

open_work_folder

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/runtime" WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

size_of() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
size_is() { [[ "$(size_of "$1")" == "$2" ]]; }
size_is_not() { [[ "$(size_of "$1")" != "$2" ]]; }
window_manager_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
first_start_done() { [[ -f "$entry" ]] && grep -q '"autostart": true' "$XDG_DATA_HOME/Morvantide Ro/settings.json" 2>/dev/null; }
alive() { kill -0 "$1" 2>/dev/null; }
probe_printed() { grep -q '^vexo-probe' "$work/first.out"; }

# Without a display start-up stops with the shell's error and a failure status.
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --tray >/dev/null 2>"$work/nodisplay.err"
nodisplay_status=$?
check "without a display the start fails (status $nodisplay_status)" test "$nodisplay_status" -ne 0
check "and says why" grep -q '^error while running Morvantide Ro Assistant: cannot open the display$' "$work/nodisplay.err"

openbox >/dev/null 2>&1 &
pids+=($!)
check "the window manager runs" wait_for 60 window_manager_running

# The first start, in the tray only.
VEXO_SHELL_PROBE="$(cat "$here/page_bridge.js" "$here/probe.js")" "$program" --tray >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=("$first")
entry="$XDG_CONFIG_HOME/autostart/morvantide-ro-assistant.desktop"
# The setup routine registers autostart and saves the preference; by then it has also decided
# whether to show the window.
check "autostart is registered at the first start" wait_for 120 first_start_done
check "the first start keeps running" alive "$first"
check "--tray leaves the window hidden" no_visible_window

check "the entry starts the quoted program in the tray" grep -qxF "Exec=\"$(readlink -f "$program")\" --tray" "$entry"
check "the first-run preference is saved" wait_for 30 grep -q '"autostart": true' "$XDG_DATA_HOME/Morvantide Ro/settings.json"

# A second start hands its arguments to the first and ends; the first shows its window.
timeout 60 "$program" --invite abcd-efgh >"$work/second.out" 2>"$work/second.err"
second_status=$?
check "the second start ends with status 0" test "$second_status" -eq 0
check "the running instance shows its window" wait_for 60 has_visible_window
check "the first start is still the one running" alive "$first"

dialog_window() { xdotool search --onlyvisible --name '^Pick a backup folder$' 2>/dev/null | head -1; }
has_dialog() { [[ -n "$(dialog_window)" ]]; }
no_dialog() { [[ -z "$(dialog_window)" ]]; }
check "the page opens the folder picker with its title" wait_for 120 has_dialog
dialog=$(dialog_window)
if [[ -n "$dialog" ]]; then
  xdotool windowactivate --sync "$dialog" 2>/dev/null
  xdotool key Escape
  check "Escape closes the folder picker" wait_for 30 no_dialog
fi

window=$(visible_window)
if [[ -n "$window" ]]; then
  check "the window opens at 880 x 660" wait_for 30 size_is "$window" 880x660
  echo "size: $(size_of "$window")"

  xdotool windowsize "$window" 300 200
  # The window manager answers the request with the nearest size the window allows.
  wait_for 30 size_is_not "$window" 880x660
  read -r width height < <(size_of "$window" | tr x ' ')
  check "the window cannot be made smaller than 720 x 520 (got ${width}x${height})" \
    test "$width" -ge 720 -a "$height" -ge 520
  xdotool windowsize "$window" 1000 700
  check "the window can be made larger" wait_for 30 size_is "$window" 1000x700
  echo "size: $(size_of "$window")"

  check "the page has loaded and answered the probe" wait_for 120 probe_printed
  probe=$(grep '^vexo-probe' "$work/first.out" | head -1)
  echo "probe: $probe"
  check "the page comes from the embedded assets" grep -q '"page":"vexo://app/index.html"' <<<"$probe"
  check "a command round-trips over the bridge" grep -q '"prefs":{"ok":true,"value":{"port":8420,"default_port":8420,"autostart":true,"autostart_locked":false}}' <<<"$probe"
  check "an unknown command fails with its name" grep -q '"unknown":{"ok":false,"value":"Command no_such_command not found"}' <<<"$probe"
  check "command names are case-sensitive" grep -q '"upper":{"ok":false,"value":"Command APP_PREFS not found"}' <<<"$probe"
  check "app_info names the application" grep -q '"info":{"ok":true,"value":{"name":"Morvantide Ro Assistant","version":"0.18.2","identifier":"net.morvantide.ro.assistant"}}' <<<"$probe"
  check "the page cannot ask for anything else" grep -q '"refused":{"ok":false,"value":"unknown request kind open_url"}' <<<"$probe"
  check "half a surrogate pair in the arguments reads" grep -q '"surrogate":{"ok":false,"value":"Command no_such_command not found"}' <<<"$probe"
  check "arguments nested too deep end the call with a failure" \
    grep -q '"deep":{"ok":false,"value":"invalid message: nested deeper than 127 levels"}' <<<"$probe"
  check "assets are served by their exact path only" \
    grep -q '"index":200,"upperIndex":404,"missing":404' <<<"$probe"
  check "a cancelled folder choice is null" grep -q '"dialog":{"ok":true,"value":null}' <<<"$probe"
  check "the picker chooses folders only" grep -q '"files":{"ok":false,"value":"the dialog chooses one folder only"}' <<<"$probe"
  check "events from other threads reach the page" grep -q '"health":true' <<<"$probe"
  check "the page opens no second window and goes nowhere else, not even to about:blank or its script" \
    grep -q '"popup":true,"stayed":"vexo://app/index.html"' <<<"$probe"

  import -window root "$work/screen.png"
  colours=$(identify -format '%k' "$work/screen.png")
  check "the screenshot is not blank ($colours colours)" test "$colours" -gt 16
  [[ -n "${VEXO_SHELL_TEST_SCREENSHOT:-}" ]] && cp "$work/screen.png" "$VEXO_SHELL_TEST_SCREENSHOT"

  # Closing through the window manager only hides the window.
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool key alt+F4
  check "closing hides the window" wait_for 30 no_visible_window
  check "the program keeps running after the close" alive "$first"

  timeout 60 "$program" >/dev/null 2>&1
  check "a later start shows the same window again" wait_for 60 has_visible_window
  check "it is the same window" test "$(visible_window)" = "$window"
  check "the first start is still the one that runs" alive "$first"
fi

if ((failures)); then
  echo "--- first start's output"; cat "$work/first.out"
  echo "--- first start's errors"; grep -v 'dbus-daemon\|Failed to connect to bus\|booted with systemd' "$work/first.err" | tail -40
  echo "--- second start's errors"; cat "$work/second.err"
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
