#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the benchmark once in its short mode, and then every test (C++, the interface's unit and
# browser tests, the whole-program tests).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXO_TEST_BUILD_DIR:-$root/build-test}"

bash "$root/scripts/install-deps.sh"

# Every locked npm package must run on Debian 12's own node, which a fresh machine gets from
# install-deps: npm would only warn, and the web build would stop half-way.
python3 "$root/scripts/check-node-engines.py"

# The include check before anything is built: it needs only python3.
python3 "$root/scripts/check-layers.py"
bash "$root/scripts/build-web.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVEXO_SANITIZE=ON -DVEXO_TEST_HOOKS=ON
cmake --build "$build" -j"$(nproc)"

# The benchmark once, briefly: its figures are not judged here, only that every one can be taken.
# It runs before the tests, so that their summary is the last thing printed.
VEXO_BENCH_NO_SETUP=1 bash "$root/scripts/bench.sh" --short

# The C++ unit tests once more under ThreadSanitizer, in a build of their own: only the unit
# test programs (and the stand-in and tools they run), no shell, no whole-program and no
# interface tests. Of the libraries built without it, only GLib, GObject and GIO are passed over,
# and only in what their own code does; tests/tsan.supp says why.
tsan_build="${VEXO_TSAN_BUILD_DIR:-$root/build-tsan}"
cmake -S "$root" -B "$tsan_build" -DCMAKE_BUILD_TYPE=Debug -DVEXO_TSAN=ON -DVEXO_BUILD_SHELL=OFF -DVEXO_TEST_HOOKS=ON
cmake --build "$tsan_build" -j"$(nproc)"
(
  cd "$tsan_build"
  export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
  ctest --output-on-failure -j"$(nproc)" --timeout 600 -E '^web\.'
)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
