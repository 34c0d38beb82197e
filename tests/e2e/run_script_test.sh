#!/usr/bin/env bash
# scripts/run.sh with nothing to build, in a terminal and a network of its own (so that port 8420
# is free whatever else runs on this machine), the Assistant played by a small script: run.sh
# starts the stand-in when nothing answers on the port and waits until it listens, hands the
# Assistant its arguments, and Ctrl+C in its terminal, or the Assistant's end, ends the stand-in
# too; a server that answers already is left alone. Usage: run_script_test.sh SOURCE STANDIN.
# Exits 77 (skipped) where no network of its own can be had.
set -uo pipefail

source_dir=${1:?usage: run_script_test.sh SOURCE STANDIN}
standin_program=${2:?usage: run_script_test.sh SOURCE STANDIN}
if [[ -z "${VEXO_RUN_TEST_INSIDE:-}" ]]; then
  export VEXO_RUN_TEST_INSIDE=1
  if ! unshare -rn true 2>/dev/null || ! command -v ip >/dev/null 2>&1; then
    echo "SKIP: no network namespace of its own can be made here (unshare -rn, ip)"
    exit 77
  fi
  exec unshare -rn bash "$0" "$@"
fi
ip link set lo up || exit 77

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
open_work_folder
# A stand-in that a broken run.sh left behind: it is the one with this test's folder.
before_removing_work() {
  local pid
  for pid in $(pgrep -f -- "--data $work/"); do kill "$pid" 2>/dev/null; done
}

# run.sh in a source tree of its own whose inputs are all older than its build, so that nothing
# is out of date whatever happens meanwhile in the real one: in the build run.sh's stamp, the real
# stand-in, and in place of the Assistant a script that notes its arguments and runs until told to
# quit.
root="$work/root"
mkdir -p "$root/scripts" "$root/web/node_modules" "$root/src" "$root/tools" "$root/tests/support" "$root/icons"
cp "$source_dir/scripts/run.sh" "$root/scripts/run.sh"
touch "$root/scripts/install-deps.sh" "$root/web/package-lock.json" "$root/CMakeLists.txt"
find "$root" -exec touch -d '1 hour ago' {} +
build="$work/build"
mkdir -p "$build/run-stamps" "$build/src/shell" "$build/tests/support" "$work/home"
ln -s "$standin_program" "$build/tests/support/vexo-standin"
cat >"$build/src/shell/morvantide-ro-assistant" <<'EOF'
#!/usr/bin/env bash
echo "$$" >"$VEXO_FAKE_NOTE.pid"
echo "$*" >"$VEXO_FAKE_NOTE"
until [[ -e "$VEXO_FAKE_QUIT" ]]; do sleep 0.1; done
EOF
chmod +x "$build/src/shell/morvantide-ro-assistant"
touch "$build/run-stamps/ready"
export VEXO_BUILD_DIR="$build" HOME="$work/home" XDG_STATE_HOME="$work/state"
export VEXO_FAKE_NOTE="$work/note" VEXO_FAKE_QUIT="$work/quit"
standin_data="$work/state/morvantide-ro-standin"

# A terminal with an interactive shell in it, into which run.sh's command line is typed, as a
# person would: its output goes to $1, and Ctrl+C is typed once the file $2 exists.
cat >"$work/terminal.py" <<'EOF'
import os, pty, select, signal, sys
log, trigger, line = sys.argv[1], sys.argv[2], sys.argv[3]
pid, fd = pty.fork()
if pid == 0:
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
os.write(fd, line.encode() + b"\n")
typed = False
with open(log, "ab", buffering=0) as out:
    while True:
        try:
            if select.select([fd], [], [], 0.1)[0]:
                out.write(os.read(fd, 4096))
        except OSError:
            break
        if not typed and os.path.exists(trigger):
            os.write(fd, b"\x03")
            typed = True
EOF

port_answers() { true 2>/dev/null 3<>/dev/tcp/127.0.0.1/8420; }
port_closed() { ! port_answers; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# Types run.sh's command line with the arguments into a terminal of its own: run NAME ARGUMENTS...
run() {
  local name=$1
  shift
  rm -f "$work/note" "$work/quit"
  python3 "$work/terminal.py" "$work/$name.log" "$work/$name.ctrl-c" \
    "bash '$root/scripts/run.sh' $*; echo \"run.sh ended with \$?\"" &
  pids+=($!)
}
# The shell in the terminal says that run.sh ended (with status $2, if given).
run_ended() { grep -q "run.sh ended with ${2:-}" "$work/$1.log"; }

# Ctrl+C ends both.
run first --invite ABCD-EFGH
check "the Assistant is started with the arguments" wait_for 120 grep -qx -- '--invite ABCD-EFGH' "$work/note"
check "after the stand-in, which listens by then" port_answers
check "run.sh printed the stand-in's lines" grep -q 'instance srv_' "$work/first.log"
check "and said why it started it" grep -q 'Nothing answers on 127.0.0.1:8420: starting the stand-in server there' "$work/first.log"
check "its log names the port, for scripts/standin.sh" grep -qx 'port 8420' "$standin_data/standin.log"
touch "$work/first.ctrl-c"
check "Ctrl+C ends run.sh" wait_for 60 run_ended first
check "and the stand-in" wait_for 60 port_closed
check "and the Assistant" wait_for 60 ended "$(cat "$work/note.pid")"

# The Assistant's end (its menu's Quit) ends the stand-in as well.
run second
check "a second start starts the same stand-in again" wait_for 120 test -e "$work/note"
check "which listens" port_answers
touch "$work/quit"
check "run.sh ends with the Assistant, with its status 0" wait_for 60 run_ended second 0
check "and ends the stand-in" wait_for 60 port_closed

# A server that answers already is used, and outlives run.sh.
"$standin_program" --port 8420 >"$work/own.out" 2>&1 &
pids+=($!)
check "a server of the test's own listens" wait_for 60 port_answers
run third
check "run.sh starts the Assistant" wait_for 120 test -e "$work/note"
touch "$work/quit"
check "and ends with it" wait_for 60 run_ended third 0
check "without starting a stand-in" bash -c "! grep -q 'starting the stand-in' '$work/third.log'"
check "and the server that was there still answers" port_answers

if ((failures)); then
  for name in first second third; do
    echo "--- run.sh's terminal, $name start"
    cat "$work/$name.log" 2>/dev/null
  done
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
