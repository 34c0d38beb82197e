#!/usr/bin/env bash
# The program exports none of its own symbols: an exported copy of inline library code (the
# std::shared_ptr counters, say) would take the place of the shared libraries' own, and WebKit's
# teardown would run the program's sanitized copy. Usage: exports_test.sh PROGRAM.
set -euo pipefail
program=${1:?usage: exports_test.sh PROGRAM}
# Symbols with a version (name@LIB_1.0) are a shared library's, copied into the program by the
# linker (std::cout, stderr); the program's own have none.
exported=$(nm -D --defined-only "$program" | c++filt | awk '{ $1 = ""; $2 = ""; print }' |
  grep -v '@' | grep -E 'std::|vexo::|__gnu_cxx::|^ *main$' || true)
if [[ -n "$exported" ]]; then
  echo "FAILED: $program exports $(wc -l <<<"$exported") of its own symbols, for example:"
  head -5 <<<"$exported"
  exit 1
fi
echo "ok: $program exports none of its own symbols"
