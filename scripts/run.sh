#!/usr/bin/env bash
# Builds what running the Assistant needs and starts it. When nothing answers on the server's
# default port, a local stand-in server is started there first, so the whole flow (pin, pair with
# the printed invite code, setup) can be seen without the real server. Ctrl+C ends both.
#
# Only what changed is redone: the Debian packages when scripts/install-deps.sh changed, the npm
# packages when web/package-lock.json changed, the web bundle when a file under web/ is newer than
# the last bundle, and the program, the stand-in and the two tool programs by the build tool.
#
# The stand-in keeps its certificate authority and its world (people, paired PCs, plant) in
# $XDG_STATE_HOME/morvantide-ro-standin (else ~/.local/state/morvantide-ro-standin), so a PC paired
# with it stays paired when it is started again. Remove that folder to start afresh.
set -euo pipefail

# The checks run on every start, so they stay within bash where they can: on a busy machine every
# program started costs tens of milliseconds. With nothing changed, one find is all they start.
here=$PWD
script=${BASH_SOURCE[0]}
[[ $script == */* ]] || script=./$script
CDPATH='' cd "${script%/*}/.."
root=$PWD
CDPATH='' cd "$here"
build="${VEXO_BUILD_DIR:-$root/build}"
standin_data="${XDG_STATE_HOME:-$HOME/.local/state}/morvantide-ro-standin"
stamps="$build/run-stamps"
web="$root/web"
program="$build/src/shell/morvantide-ro-assistant"
standin_program="$build/tests/support/vexo-standin"

stamp_matches() {
  local kept=""
  [[ -f "$stamps/$1" ]] && read -r kept <"$stamps/$1"
  [[ "$kept" == "$2" ]]
}
# The first file or folder among the inputs of the steps below that is newer than the stamp $1.
newer_input() {
  find "$root/scripts/install-deps.sh" "$web" "$root/CMakeLists.txt" "$root/src" "$root/tools" \
    "$root/tests/support" "$root/icons" \
    \( -path "$web/node_modules" -o -path "$web/dist" -o -path "$web/test-results" -o -path "$web/.cache" \) \
    -prune -o -newer "$1" -print -quit
}

# Each step, in order. "ready" stamps the end of a run of them all, after which everything was up to
# date.
prepare() {
  mkdir -p "$stamps"
  # Stamped with the time before the steps, so a file saved meanwhile counts as newer next time.
  touch "$stamps/ready.next"
  {
    read -r deps_hash _
    read -r lock_hash _
  } < <(sha256sum "$root/scripts/install-deps.sh" "$web/package-lock.json")

  # Debian packages: installed again only when the list changed.
  if ! stamp_matches deps "$deps_hash"; then
    bash "$root/scripts/install-deps.sh"
    echo "$deps_hash" >"$stamps/deps"
  fi

  # The interface: npm packages when the lock file changed, the bundle when web/ changed.
  if [[ ! -d "$web/node_modules" ]] || ! stamp_matches npm "$lock_hash"; then
    (cd "$web" && npm ci --no-audit --no-fund)
    echo "$lock_hash" >"$stamps/npm"
  fi
  newer_web_source() {
    find "$web" \( -path "$web/node_modules" -o -path "$web/dist" -o -path "$web/test-results" -o -path "$web/.cache" \) \
      -prune -o -type f -newer "$stamps/web" -print -quit
  }
  if [[ ! -f "$web/dist/index.html" || ! -f "$stamps/web" || -n "$(newer_web_source)" ]]; then
    touch "$stamps/web.next"
    (cd "$web" && npm run build)
    mv "$stamps/web.next" "$stamps/web"
  fi

  # The program, the stand-in and the tools the program runs; no tests. The build tool is asked
  # only when a source, a build file or the bundle is newer than the last good build.
  newer_build_source() {
    find "$root/CMakeLists.txt" "$root/src" "$root/tools" "$root/tests/support" "$root/icons" "$web/dist" \
      -newer "$stamps/build" -print -quit 2>/dev/null
  }
  if [[ ! -f "$stamps/build" || -n "$(newer_build_source)" ]]; then
    if [[ ! -f "$build/CMakeCache.txt" ]] || ! grep -q '^VEXO_BUILD_TESTS:BOOL=OFF$' "$build/CMakeCache.txt"; then
      generator=()
      [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
      cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_BUILD_TESTS=OFF
    fi
    touch "$stamps/build.next"
    cmake --build "$build" -j"${VEXO_BUILD_JOBS:-$(nproc)}" \
      --target morvantide-ro-assistant vexo-standin vexo_sc vexo_certutil
    mv "$stamps/build.next" "$stamps/build"
  fi
  mv "$stamps/ready.next" "$stamps/ready"
}

if [[ ! -f "$stamps/ready" || ! -d "$web/node_modules" || ! -x "$program" || ! -x "$standin_program" ]] ||
  [[ -n "$(newer_input "$stamps/ready")" ]]; then
  prepare
fi

# Whether an Assistant runs already on this desktop (the autostart entry starts one at sign-in).
# A later start hands it its arguments, it shows its window, and that start ends at once.
assistant_runs() {
  [[ $(dbus-send --session --print-reply --reply-timeout=5000 --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:net.morvantide.ro.assistant \
    2>/dev/null) == *"boolean true"* ]]
}

# A redirection of a builtin tries the port without starting a program.
already_running=""
if ! true 2>/dev/null 3<>/dev/tcp/127.0.0.1/8420; then
  echo "Nothing answers on 127.0.0.1:8420: starting the stand-in server there (kept in $standin_data)."
  [[ -d "$standin_data" ]] || mkdir -p "$standin_data"
  log="$standin_data/standin.log"
  : >"$log"
  # Its lines come through a pipe on descriptor 9, so that the wait below ends the moment it
  # listens; its error stream goes to the log.
  exec 9< <(exec "$standin_program" --port 8420 --data "$standin_data" 2>>"$log")
  standin=$!
  # Whatever ends this script (the Assistant quitting, Ctrl+C, the terminal closing) ends the
  # stand-in too.
  trap 'kill "$standin" 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  # Asked while the stand-in starts, so that the answer costs no time.
  exec 8< <(assistant_runs && echo yes)
  # It prints its port, invite, fingerprint and instance once it listens.
  listening=0
  while IFS= read -r -t 30 -u 9 line; do
    printf '%s\n' "$line" >>"$log"
    printf '%s\n' "$line"
    if [[ $line == "instance "* ]]; then
      listening=1
      break
    fi
  done
  if ((!listening)); then
    cat "$log" >&2
    echo "The stand-in server did not start." >&2
    exit 1
  fi
  read -r -u 8 already_running || true
  exec 8<&-
fi

# The Assistant does not get the stand-in's pipe.
"$program" "$@" 9<&-
if [[ -n $already_running ]]; then
  # This start only showed the window of the Assistant that runs: the stand-in serves that one.
  echo "The Assistant was running already and shows its window; the stand-in serves it until Ctrl+C here."
  wait "$standin"
fi
