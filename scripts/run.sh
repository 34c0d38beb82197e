#!/usr/bin/env bash
# Builds what running the Assistant needs and starts it. When nothing answers on the server's
# default port, a local stand-in server is started there first, so the whole flow (pin, pair with
# the printed invite code, setup) can be seen without the real server.
#
# Only what changed is redone: the Debian packages when scripts/install-deps.sh changed, the npm
# packages when web/package-lock.json changed, the web bundle when a file under web/ is newer than
# the last bundle, and the program, the stand-in and the two tool programs by the build tool.
#
# The stand-in keeps its certificate authority and its world (people, paired PCs, plant) in
# $XDG_STATE_HOME/morvantide-ro-standin (else ~/.local/state/morvantide-ro-standin), so a PC paired
# with it stays paired when it is started again. Remove that folder to start afresh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXO_BUILD_DIR:-$root/build}"
standin_data="${XDG_STATE_HOME:-$HOME/.local/state}/morvantide-ro-standin"
stamps="$build/run-stamps"
mkdir -p "$stamps"

# The checks below run on every start, so they stay within bash where they can: every program
# started costs time on a busy machine.
stamp_matches() {
  local kept=""
  [[ -f "$stamps/$1" ]] && read -r kept <"$stamps/$1"
  [[ "$kept" == "$2" ]]
}
web="$root/web"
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
  # Stamped with the time before the build, so a file saved during the build counts as newer.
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

answers() { (exec 3<>/dev/tcp/127.0.0.1/8420) 2>/dev/null; }

if ! answers; then
  echo "Nothing answers on 127.0.0.1:8420: starting the stand-in server there (kept in $standin_data)."
  mkdir -p "$standin_data"
  log="$standin_data/standin.log"
  "$build/tests/support/vexo-standin" --port 8420 --data "$standin_data" >"$log" 2>&1 &
  standin=$!
  trap 'kill $standin 2>/dev/null || true' EXIT
  # It prints its invite and instance once it listens.
  for ((tries = 0; tries < 600; tries++)); do
    grep -q '^instance ' "$log" 2>/dev/null && break
    if ! kill -0 "$standin" 2>/dev/null; then
      cat "$log" >&2
      echo "The stand-in server did not start." >&2
      exit 1
    fi
    sleep 0.05
  done
  if ! grep -q '^instance ' "$log"; then
    cat "$log" >&2
    echo "The stand-in server did not answer within 30 seconds." >&2
    exit 1
  fi
  cat "$log"
fi

"$build/src/shell/morvantide-ro-assistant" "$@"
