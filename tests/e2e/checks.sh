# What the whole-program tests share, sourced by each of them. `check` counts what failed and goes
# on, so that one run reports every check; `wait_for` waits for a condition, never for a time.

failures=0
check() {  # description, then the command that must succeed
  local description=$1
  shift
  if "$@"; then
    echo "ok: $description"
  else
    echo "FAILED: $description"
    failures=$((failures + 1))
  fi
}

# Waits up to $1 seconds (of the clock, however busy the machine) for the command in the rest of
# the arguments to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Skips the test (exit 77) unless every tool named is installed.
require_tools() {
  local tool
  for tool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
}

# Runs the script (the arguments after the marker's name) again under a virtual display and a
# session bus of its own; the marker variable tells the second run that it is the inner one.
under_display() {
  local marker=$1
  shift
  [[ -n "${!marker:-}" ]] && return
  export "$marker=1"
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$@"
}

visible_window() { xdotool search --onlyvisible --name '^Morvantide Ro Assistant$' 2>/dev/null | head -1; }
has_visible_window() { [[ -n "$(visible_window)" ]]; }
no_visible_window() { [[ -z "$(visible_window)" ]]; }

# Makes $work, a folder of the test's own, and removes it when the test ends, after stopping every
# process whose id the test added to `pids` (and after `before_removing_work`, where the test
# defines one). Called once the test runs under its display, so that no outer run leaves one.
open_work_folder() {
  work=$(mktemp -d)
  pids=()
  trap close_work_folder EXIT
}
close_work_folder() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  if declare -F before_removing_work >/dev/null; then before_removing_work; fi
  wait 2>/dev/null
  rm -rf "$work"
}
