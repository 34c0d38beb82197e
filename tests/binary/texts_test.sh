#!/usr/bin/env bash
# The program runs on Linux, so none of its own texts (what it shows, sends to the server as its
# node label, or prints) names Windows, a Windows folder or variable, or a drive letter path. The
# texts are read from the binaries without their debug information, as they ship.
# Usage: texts_test.sh PROGRAM TOOL...
set -euo pipefail
program=${1:?usage: texts_test.sh PROGRAM TOOL...}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for binary in "$@"; do
  copy="$work/$(basename "$binary")"
  objcopy --strip-debug "$binary" "$copy"
  strings -a -e S "$copy" >"$copy.strings"  # 8-bit: the texts hold UTF-8
  found=$(grep -E '\bWindows\b|LOCALAPPDATA|ProgramData|System32|(^|[^[:alnum:]])[A-Z]:\\' "$copy.strings" || true)
  if [[ -n "$found" ]]; then
    echo "FAILED: $(basename "$binary") states a Windows fact:"
    head -5 <<<"$found"
    failures=$((failures + 1))
  fi
done
# The search itself must have seen the program's texts: the node label it pairs with.
grep -qF "Linux PC · " "$work/$(basename "$program").strings" ||
  { echo "FAILED: the node label is not among the program's strings"; failures=$((failures + 1)); }
if ((failures)); then exit 1; fi
echo "ok: no text of $* names Windows"
