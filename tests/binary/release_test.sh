#!/usr/bin/env bash
# Builds the program as it ships (no test hooks, no sanitizers) in a folder of its own, and checks
# that its binaries, without their debug information, name none of the test builds' environment
# switches and no path of the build tree.
# Usage: release_test.sh SOURCE_DIR BUILD_DIR WEB_DIST
set -euo pipefail
source_dir=${1:?usage: release_test.sh SOURCE_DIR BUILD_DIR WEB_DIST}
build_dir=${2:?usage: release_test.sh SOURCE_DIR BUILD_DIR WEB_DIST}
web_dist=${3:?usage: release_test.sh SOURCE_DIR BUILD_DIR WEB_DIST}

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_TEST_HOOKS=OFF \
  -DVEXO_SANITIZE=OFF -DVEXO_BUILD_TESTS=OFF -DVEXO_DEVELOPMENT_SERVER=OFF -DVEXO_WEB_DIST="$web_dist" >/dev/null
# A few jobs only: this runs beside the other tests.
cmake --build "$build_dir" -j3 --target morvantide-ro-assistant >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program=$(find "$build_dir" -name morvantide-ro-assistant -type f -perm -u+x | head -1)
folder=$(dirname "$program")
failures=0
for binary in "$program" "$folder/sc" "$folder/certutil"; do
  if [[ ! -x "$binary" ]]; then
    echo "FAILED: $binary was not built beside the program"
    failures=$((failures + 1))
    continue
  fi
  copy="$work/$(basename "$binary")"
  objcopy --strip-debug "$binary" "$copy"
  strings -a "$copy" >"$copy.strings"
  for forbidden in VEXO_PKEXEC VEXO_SYSTEMCTL VEXO_SYSTEM_TOOLS_DIR VEXO_SHELL_PROBE \
    VEXO_CA_CERTIFICATE_FILE VEXO_UPDATE_CA_CERTIFICATES "$build_dir"; do
    if grep -qF -- "$forbidden" "$copy.strings"; then
      echo "FAILED: $(basename "$binary") names $forbidden: $(grep -F -- "$forbidden" "$copy.strings" | head -1)"
      failures=$((failures + 1))
    fi
  done
done
# The search itself must have seen the program's texts.
grep -qF "Morvantide Ro Assistant" "$work/morvantide-ro-assistant.strings" ||
  { echo "FAILED: the program's own texts are not among its strings"; failures=$((failures + 1)); }
((failures == 0)) || exit 1
echo "ok: the release binaries read no environment switch of their own and name no build path"
