#!/usr/bin/env bash
# Sets up a fresh machine, builds the Assistant and starts it. When nothing answers on the
# server's default port, a local stand-in server is started there first, so the whole flow (pin,
# pair with the printed invite code, setup) can be seen without the real server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXO_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build-web.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

if ! (exec 3<>/dev/tcp/127.0.0.1/8420) 2>/dev/null; then
  echo "Nothing answers on 127.0.0.1:8420: starting the stand-in server there."
  "$build/tests/support/vexo-standin" --port 8420 &
  standin=$!
  trap 'kill $standin 2>/dev/null || true' EXIT
  sleep 1
fi

"$build/src/shell/morvantide-ro-assistant" "$@"
