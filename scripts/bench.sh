#!/usr/bin/env bash
# Measures the Assistant's start, memory and idle cost against a bare WebKitGTK window, and prints
# every figure as the median of several runs. It builds the release program and the helpers in
# bench/ into their own folder, and runs everything under a virtual display and a session bus
# against a stand-in server with a paired profile.
#
#   bash scripts/bench.sh [--short]
#
# --short takes fewer runs and shorter idle windows: it shows that every measurement still works,
# not what the figures are. The script prints figures and never judges them; it fails only when a
# figure could not be taken at all (a measuring tool is broken).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build-bench}"

short=0
for argument in "$@"; do
  case "$argument" in
    --short) short=1 ;;
    *) echo "usage: bench.sh [--short]" >&2; exit 2 ;;
  esac
done

if [[ -z "${VEXO_BENCH_INSIDE:-}" ]]; then
  if [[ -z "${VEXO_BENCH_NO_SETUP:-}" ]]; then
    bash "$root/scripts/install-deps.sh"
    bash "$root/scripts/build-web.sh"
  fi
  if [[ -z "${VEXO_BENCH_NO_BUILD:-}" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVEXO_TEST_HOOKS=ON -DVEXO_BUILD_BENCH=ON -DVEXO_BUILD_TESTS=ON \
      -DVEXO_SANITIZE=OFF >/dev/null
    cmake --build "$build" -j"${VEXO_BENCH_JOBS:-$(nproc)}" \
      --target morvantide-ro-assistant vexo-standin bare-webkit bench-probe
  fi
  export VEXO_BENCH_INSIDE=1
  # No window manager: the probe sees the program's top-level windows as children of the root.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$0" "$@"
fi

[[ -n "${VEXO_BENCH_TRACE:-}" ]] && set -x
# VEXO_BENCH_PARTS picks some of "paint bus idle bridge people assets" (all by default), for a
# quick look at one figure while working on it.
parts=" ${VEXO_BENCH_PARTS:-paint bus idle bridge people assets} "
part() { [[ "$parts" == *" $1 "* ]]; }
if ((short)); then
  runs=1 settle=3 idle=5 people=500
else
  runs=7 settle=30 idle=60 people=5000
fi
runs=${VEXO_BENCH_RUNS:-$runs} settle=${VEXO_BENCH_SETTLE:-$settle} idle=${VEXO_BENCH_IDLE:-$idle}

# VEXO_BENCH_PROGRAM measures another build of the program (an earlier version, for a before and
# after) with the same helpers and the same stand-in.
program="${VEXO_BENCH_PROGRAM:-$build/src/shell/morvantide-ro-assistant}"
standin_program="$build/tests/support/vexo-standin"
bare="$build/bench/bare-webkit"
probe="$build/bench/bench-probe"
title="Morvantide Ro Assistant"
bus_name="net.morvantide.ro.assistant"

work=$(mktemp -d)
standin=""
large_standin=""
cleanup() {
  [[ -n "$standin" ]] && kill "$standin" 2>/dev/null
  [[ -n "$large_standin" ]] && kill "$large_standin" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/Morvantide Ro" && chmod 700 "$XDG_RUNTIME_DIR"
profile="$XDG_DATA_HOME/Morvantide Ro"
unset WEBKIT_DISABLE_COMPOSITING_MODE

missing=()
declare -A figure

note() { echo "bench: $*" >&2; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
value_of() { awk -v key="$1" '$1 == key { print $2 }' | tail -1; }

# Waits up to $1 seconds for the command in the rest of the arguments to succeed.
wait_for() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 20; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# The process and every descendant, by parent links.
tree_of() {
  ps -e -o pid=,ppid= | awk -v top="$1" '
    { up[$1] = $2 }
    END {
      for (pid in up) {
        at = pid
        for (hops = 0; hops < 30 && at != "" && at > 1; hops++) {
          if (at == top) { print pid; break }
          at = up[at]
        }
      }
    }' | sort -n
}

process_name() { tr -d '\n' </proc/"$1"/comm 2>/dev/null || true; }

# Ends a program and waits until it and its web processes are gone, so that the next start is a
# first start again (the bus name is free).
stop_tree() {
  local top=$1 pids
  pids=$(tree_of "$top")
  kill $pids 2>/dev/null || true
  for pid in $pids; do
    wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid" 2>/dev/null || true
  done
  wait "$top" 2>/dev/null || true
}

# PSS of one process in KiB. Shared pages count in part only, so the figure shrinks while other
# programs map the same libraries (other WebKit programs, other runs): see also private_of.
pss_of() { awk '/^Pss:/ { print $2 }' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }
# Memory of one process that no other process shares (Private_Clean + Private_Dirty), in KiB.
private_of() { awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n + 0 }' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }

# The kind of a process of the program's tree: ui (the program), web, network or other.
kind_of() {  # pid, top
  case "$(process_name "$1")" in
    WebKitWebProces*) echo web ;;
    WebKitNetworkPr*) echo network ;;
    *) if [[ "$1" == "$2" ]]; then echo ui; else echo other; fi ;;
  esac
}

# CPU ticks the tree has used, as "total ui web network": each live process's own time plus that
# of the children it reaped (a systemctl run, for example, counts for the program).
tree_ticks() {
  local pid fields ticks
  declare -A sum=([ui]=0 [web]=0 [network]=0 [other]=0)
  for pid in $(tree_of "$1"); do
    fields=$(sed 's/.*) //' /proc/"$pid"/stat 2>/dev/null) || continue
    ticks=$(awk '{ print $12 + $13 + $14 + $15 }' <<<"$fields")
    local kind
    kind=$(kind_of "$pid" "$1")
    sum[$kind]=$((sum[$kind] + ticks))
  done
  echo "$((sum[ui] + sum[web] + sum[network] + sum[other])) ${sum[ui]} ${sum[web]} ${sum[network]}"
}

standin_counts() {
  local before
  before=$(grep -c '^requests ' "$work/standin.out" || true)
  kill -USR1 "$standin"
  wait_for 10 bash -c "(( \$(grep -c '^requests ' '$work/standin.out') > $before ))"
  grep '^requests ' "$work/standin.out" | tail -1
}

# Connections from the program to the stand-in that the server has closed but the program has
# not (CLOSE-WAIT, state 08 in /proc/net/tcp).
close_wait_count() {
  local hex
  hex=$(printf '%04X' "$port")
  awk -v port="$hex" 'NR > 1 && $4 == "08" { split($3, r, ":"); if (r[2] == port) n++ } END { print n + 0 }' /proc/net/tcp
}

# --- The stand-in server and a paired profile -------------------------------------------------
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 20000))
  "$standin_program" --port "$port" >"$work/standin.out" 2>"$work/standin.err" &
  standin=$!
  if wait_for 10 grep -q '^invite ' "$work/standin.out"; then break; fi
  kill "$standin" 2>/dev/null || true
  standin=""
done
[[ -n "$standin" ]] || { echo "bench: the stand-in server did not start" >&2; exit 1; }
invite=$(value_of invite <"$work/standin.out")
printf '{\n  "port": %s\n}\n' "$port" >"$profile/settings.json"

note "pairing the profile with the stand-in on port $port"
"$program" --tray --invite "$invite" >"$work/pair.out" 2>"$work/pair.err" &
pairing=$!
if ! wait_for 60 test -s "$profile/station-node.bin"; then
  echo "bench: the profile did not pair with the stand-in" >&2
  cat "$work/pair.err" >&2
  exit 1
fi
sleep 1  # no condition to wait for: pairing writes nothing after station-node.bin, which lands whole
stop_tree "$pairing"

# --- First content paint: the Assistant and the bare web view, alternately --------------------
paint_run() {  # label, title, program...
  local label=$1 title=$2 out pid
  shift 2
  out=$("$probe" paint "$title" 60000 -- "$@" 2>>"$work/probe.err") || true
  pid=$(value_of pid <<<"$out")
  [[ -n "$pid" ]] && stop_tree "$pid"
  for key in map_ms content_ms dark_frames empty_frames; do
    local v
    v=$(value_of "$key" <<<"$out")
    [[ -n "$v" ]] && echo "$v" >>"$work/$label.$key"
  done
}
paint_runs=$runs
part paint || paint_runs=0
((paint_runs)) && note "first content paint, $paint_runs runs each"
for ((run = 0; run < paint_runs; run++)); do
  paint_run app "$title" "$program" >/dev/null
  paint_run bare "Bare WebKit" "$bare" >/dev/null
done
for label in app bare; do
  for key in map_ms content_ms; do
    figure[$label.$key]=$(median 2>/dev/null <"$work/$label.$key" || echo n/a)
  done
  for key in dark_frames empty_frames; do
    figure[$label.$key]=$(awk '{ s += $1 } END { print s + 0 }' "$work/$label.$key" 2>/dev/null || echo n/a)
  done
done

# --- --tray: exec to the single-instance name on the session bus ------------------------------
idle_pid=""
bus_runs=$runs
part bus || bus_runs=1  # one start for the idle figures
part bus || part idle || bus_runs=0
((bus_runs)) && note "--tray to the bus name, $bus_runs runs"
for ((run = 0; run < bus_runs; run++)); do
  out=$("$probe" busname "$bus_name" 30000 -- "$program" --tray 2>>"$work/probe.err") || true
  pid=$(value_of pid <<<"$out")
  v=$(value_of bus_ms <<<"$out")
  [[ -n "$v" ]] && echo "$v" >>"$work/bus_ms"
  if ((run == bus_runs - 1)) && [[ -n "$v" ]] && part idle; then
    idle_pid=$pid  # the last one stays for the idle figures
  elif [[ -n "$pid" ]]; then
    stop_tree "$pid"
  fi
done
figure[bus_ms]=$(median 2>/dev/null <"$work/bus_ms" || echo n/a)

# --- Idle, --tray: memory, CPU, requests and connections --------------------------------------
# PSS per kind of process, in MiB, as the median of three readings a second apart.
pss_figures() {  # pid, prefix
  local top=$1 prefix=$2 reading pid kind
  for reading in 1 2 3; do
    declare -A sum=([ui]=0 [web]=0 [network]=0 [other]=0)
    local private=0
    for pid in $(tree_of "$top"); do
      kind=$(kind_of "$pid" "$top")
      sum[$kind]=$((sum[$kind] + $(pss_of "$pid")))
      private=$((private + $(private_of "$pid")))
    done
    for kind in ui web network other; do echo "${sum[$kind]}" >>"$work/$prefix.pss.$kind"; done
    echo $((sum[ui] + sum[web] + sum[network] + sum[other])) >>"$work/$prefix.pss.total"
    echo "$private" >>"$work/$prefix.pss.private"
    sleep 1
  done
  for kind in ui web network other total private; do
    figure[$prefix.pss.$kind]=$(median <"$work/$prefix.pss.$kind" | awk '{ printf "%.1f", $1 / 1024 }')
  done
}

# CPU seconds per hour over the idle window, from two tree_ticks readings: the whole tree and the
# UI, web and network processes, as figure[$prefix.cpu], [$prefix.cpu_ui] and so on.
hz=$(getconf CLK_TCK)
cpu_figures() {  # prefix, ticks before, ticks after
  local prefix=$1 key index=0 before after
  read -r -a before <<<"$2"
  read -r -a after <<<"$3"
  for key in cpu cpu_ui cpu_web cpu_network; do
    figure[$prefix.$key]=$(awk -v t=$((after[index] - before[index])) -v hz="$hz" -v s="$idle" \
      'BEGIN { printf "%.1f", t / hz * 3600 / s }')
    index=$((index + 1))
  done
}

# A count over the idle window, per hour.
per_hour() { awk -v n="$1" -v s="$idle" 'BEGIN { printf "%.0f", n * 3600 / s }'; }

if [[ -n "$idle_pid" ]]; then
  note "idle --tray: ${settle} s to settle, then ${idle} s measured"
  sleep "$settle"
  pss_figures "$idle_pid" app
  ticks_before=$(tree_ticks "$idle_pid")
  counts_before=$(standin_counts)
  sleep "$idle"
  ticks_after=$(tree_ticks "$idle_pid")
  counts_after=$(standin_counts)
  cpu_figures app "$ticks_before" "$ticks_after"
  read -r _ requests_before _ connections_before <<<"$counts_before"
  read -r _ requests_after _ connections_after <<<"$counts_after"
  figure[requests_per_hour]=$(per_hour $((requests_after - requests_before)))
  figure[connections_per_hour]=$(per_hour $((connections_after - connections_before)))
  figure[close_wait]=$(close_wait_count)
  stop_tree "$idle_pid"
fi

if part idle; then
  note "idle bare web view: ${settle} s to settle"
  "$bare" >/dev/null 2>&1 &
  bare_pid=$!
  sleep "$settle"
  pss_figures "$bare_pid" bare
  stop_tree "$bare_pid"

  # What a web view costs by itself behind a window never shown: the bare view with its page
  # loaded, beside the --tray figures (whose page also does its own polling).
  note "idle bare web view, hidden: ${settle} s to settle, then ${idle} s measured"
  "$bare" --hidden >/dev/null 2>&1 &
  bare_pid=$!
  sleep "$settle"
  pss_figures "$bare_pid" hidden
  ticks_before=$(tree_ticks "$bare_pid")
  sleep "$idle"
  ticks_after=$(tree_ticks "$bare_pid")
  cpu_figures hidden "$ticks_before" "$ticks_after"
  stop_tree "$bare_pid"
fi

# --- The bridge's round trip ------------------------------------------------------------------
bridge_line=""
if part bridge; then
  note "bridge round trip"
  VEXO_SHELL_PROBE="$(cat "$root/tests/e2e/page_bridge.js" "$root/bench/bridge_probe.js")" "$program" >"$work/bridge.out" 2>"$work/bridge.err" &
  bridge_pid=$!
  wait_for 60 grep -qs '^vexo-probe' "$work/bridge.out" || true
  stop_tree "$bridge_pid"
  bridge_line=$(grep '^vexo-probe: ' "$work/bridge.out" | head -1 | sed 's/^vexo-probe: //')
fi
bridge_value() { awk -v key="$1" '{ for (i = 1; i < NF; i++) if ($i == key) print $(i + 1) }' <<<"$bridge_line"; }
# Times of calls that failed are no round trips: the figures stay empty and count as not taken.
bridge_failed=$(bridge_value bridge_failed)
if [[ -n "$bridge_failed" && "$bridge_failed" != 0 ]]; then
  note "bridge round trip: $bridge_failed calls failed"
  bridge_line=""
fi
figure[bridge_median]=$(bridge_value bridge_median_ms)
figure[bridge_p90]=$(bridge_value bridge_p90_ms)

# --- A large plant: the people list and the People view ---------------------------------------
# A stand-in of its own, whose saved world gets $people people with a phone and a browser each,
# and a profile of its own paired with it, so that the figures above stay those of a new plant.
people_runs=$((short ? 1 : 3))
if part people; then
  note "a plant of $people people: list_people and the People view, $people_runs runs"
  large="$work/large"
  large_data="$large/share"
  mkdir -p "$large/standin" "$large_data/Morvantide Ro"
  "$standin_program" --port 0 --data "$large/standin" >"$large/first.out" 2>>"$large/standin.err" &
  large_standin=$!
  wait_for 10 grep -q '^invite ' "$large/first.out" || { echo "bench: the large stand-in did not start" >&2; exit 1; }
  large_port=$(value_of port <"$large/first.out")
  # Stopped by a signal, it saves its world once more and ends.
  kill "$large_standin" && wait "$large_standin" || true
  node "$root/bench/large_plant.mjs" "$large/standin/standin-world.json" "$people"
  "$standin_program" --port "$large_port" --data "$large/standin" >"$large/standin.out" 2>>"$large/standin.err" &
  large_standin=$!
  wait_for 30 grep -q '^invite ' "$large/standin.out" || { echo "bench: the large stand-in did not restart" >&2; exit 1; }
  printf '{\n  "port": %s\n}\n' "$large_port" >"$large_data/Morvantide Ro/settings.json"
  XDG_DATA_HOME="$large_data" "$program" --tray --invite "$(value_of invite <"$large/standin.out")" \
    >"$large/pair.out" 2>"$large/pair.err" &
  pairing=$!
  if wait_for 60 test -s "$large_data/Morvantide Ro/station-node.bin"; then
    sleep 1  # as above: nothing to wait for after station-node.bin
    stop_tree "$pairing"
    # The stand-in's own answer is the floor; it saves the paired PC's token within a second.
    wait_for 10 bash -c "node '$root/bench/people_floor.mjs' '$large/standin/standin-world.json' '$large_port' \
      >'$large/floor.out' 2>/dev/null" || true
    value_of standin_people_ms <"$large/floor.out" >>"$work/standin_people_ms" || true
    for ((run = 0; run < people_runs; run++)); do
      out="$large/probe.$run.out"
      XDG_DATA_HOME="$large_data" VEXO_SHELL_PROBE="const expectedPeople = $((people + 1)), settleMs = $((settle * 1000));
$(cat "$root/tests/e2e/page_bridge.js" "$root/bench/people_probe.js")" "$program" >"$out" 2>"$large/probe.$run.err" &
      probe_pid=$!
      wait_for 180 grep -qs '^vexo-probe' "$out" || true
      stop_tree "$probe_pid"
      line=$(grep '^vexo-probe: ' "$out" | head -1 | sed 's/^vexo-probe: //' || true)
      if [[ "$line" == people_list_ms* ]]; then
        for key in people_list_ms people_view_ms people_bytes; do
          awk -v key="$key" '{ for (i = 1; i < NF; i++) if ($i == key) print $(i + 1) }' <<<"$line" >>"$work/$key"
        done
      else
        note "People view: ${line:-no answer} $(grep -h '^vexo-probe-error' "$out" || true)"
      fi
    done
  else
    note "the large plant's profile did not pair"
    stop_tree "$pairing"
  fi
  kill "$large_standin" 2>/dev/null && wait "$large_standin" 2>/dev/null || true
  large_standin=""
  for key in people_list_ms people_view_ms people_bytes standin_people_ms; do
    figure[$key]=$(median 2>/dev/null <"$work/$key" || echo n/a)
  done
fi

# --- Embedded assets ----------------------------------------------------------------------------
sizes=""
part assets && sizes=$(node "$root/bench/asset_sizes.mjs" "$root/web/dist")
figure[assets_plain]=$(value_of asset_plain_bytes <<<"$sizes")
figure[assets_brotli]=$(value_of asset_brotli_bytes <<<"$sizes")

# --- The figures --------------------------------------------------------------------------------
show() {  # label, key[, unit]
  local v=${figure[$2]:-}
  if [[ -n "${VEXO_BENCH_PARTS:-}" && ( -z "$v" || "$v" == n/a ) ]]; then
    v="-"  # not asked for
  elif [[ -z "$v" || "$v" == n/a ]]; then
    v=n/a
    missing+=("$1")
  fi
  printf '  %-58s %10s %s\n' "$1" "$v" "${3:-}"
}
ratio=n/a
if [[ "${figure[app.content_ms]:-n/a}" != n/a && "${figure[bare.content_ms]:-n/a}" != n/a ]]; then
  ratio=$(awk -v a="${figure[app.content_ms]}" -v b="${figure[bare.content_ms]}" 'BEGIN { printf "%.2f", a / b }')
fi
figure[ratio]=$ratio

echo
echo "Morvantide Ro Assistant benchmark ($( ((short)) && echo short || echo full ): $runs runs, medians; idle: ${settle} s settle, ${idle} s window)"
show "exec -> first content paint, Assistant" app.content_ms ms
show "exec -> first content paint, bare WebKitGTK" bare.content_ms ms
show "ratio Assistant / bare" ratio ×
show "exec -> window mapped, Assistant" app.map_ms ms
show "exec -> window mapped, bare WebKitGTK" bare.map_ms ms
show "black frames before content, Assistant (all runs)" app.dark_frames frames
show "empty frames before content, Assistant (all runs)" app.empty_frames frames
show "black frames before content, bare (all runs)" bare.dark_frames frames
show "empty frames before content, bare (all runs)" bare.empty_frames frames
show "--tray exec -> bus name owned" bus_ms ms
show "idle PSS --tray, UI process" app.pss.ui MiB
show "idle PSS --tray, WebKitWebProcess" app.pss.web MiB
show "idle PSS --tray, WebKitNetworkProcess" app.pss.network MiB
show "idle PSS --tray, other children" app.pss.other MiB
show "idle PSS --tray, sum" app.pss.total MiB
show "idle private memory --tray, sum (shared with nobody)" app.pss.private MiB
show "idle PSS bare WebKitGTK window, sum" bare.pss.total MiB
show "idle private memory bare WebKitGTK window, sum" bare.pss.private MiB
show "idle CPU --tray, whole tree" app.cpu "s per hour"
show "idle CPU --tray, UI process (and what it ran)" app.cpu_ui "s per hour"
show "idle CPU --tray, WebKitWebProcess" app.cpu_web "s per hour"
show "idle CPU --tray, WebKitNetworkProcess" app.cpu_network "s per hour"
show "idle PSS bare web view in a hidden window, sum" hidden.pss.total MiB
show "idle CPU bare web view in a hidden window, whole tree" hidden.cpu "s per hour"
show "idle CPU bare web view in a hidden window, UI process" hidden.cpu_ui "s per hour"
show "idle CPU bare web view in a hidden window, WebKitWebProcess" hidden.cpu_web "s per hour"
show "requests to the server per idle hour, --tray" requests_per_hour
show "new connections to the server per idle hour, --tray" connections_per_hour
show "connections left in CLOSE-WAIT after the idle window" close_wait
show "bridge round trip, sync command (median)" bridge_median ms
show "bridge round trip, sync command (90th percentile of batches)" bridge_p90 ms
show "list_people round trip, $people people with 2 devices each" people_list_ms ms
show "  the stand-in's own answer to it (the floor)" standin_people_ms ms
show "People view drawn after its tab (list read again), $people people" people_view_ms ms
show "people list as the page receives it, $people people" people_bytes B
show "embedded assets, plain" assets_plain B
show "embedded assets, brotli" assets_brotli B

if ((${#missing[@]})); then
  echo
  echo "bench: could not measure: ${missing[*]}" >&2
  echo "--- probe errors" >&2
  tail -20 "$work/probe.err" >&2 || true
  exit 1
fi
