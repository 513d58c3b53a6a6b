#!/usr/bin/env bash
# Exec to exit 0 of a launch handed to a running instance, against a bare C
# program that only connects and sends the same message, in one hyperfine run.
#   run.sh SI_INSTANCE SI_FLOOR [TARVO]
# SI_INSTANCE is the test program that runs the plugin (it listens and it
# hands over); TARVO, when given, is measured as well, handing over to a
# listener on its own socket path.
set -euo pipefail
instance="$1" floor="$2" tarvo="${3:-}"
runs="${SI_BENCH_RUNS:-300}"
id="bench.si-$$"
path="/tmp/bench_si_$$_si.sock"
tarvo_path="/tmp/com_tarvo_si.sock"
work=$(mktemp -d)
pids=()
made=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -f "${made[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

listen() {  # identifier, socket path
  # Its standard input stays open (and silent) until it is killed.
  mkfifo "$work/hold-$1"
  "$instance" "$1" >"$work/out-$1" 2>/dev/null <>"$work/hold-$1" &
  pids+=($!)
  # "ready" only comes from an instance that listens, not from one that
  # handed itself over to somebody else's.
  for _ in $(seq 250); do
    if grep -qx ready "$work/out-$1" 2>/dev/null && [ -S "$2" ]; then made+=("$2"); return 0; fi
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.02
  done
  echo "the listener for $1 did not start" >&2; exit 1
}
listen "$id" "$path"

commands=(-n "C floor" "$floor $path" -n "handed-over launch (plugin test program)" "$instance $id")
if [ -n "$tarvo" ]; then
  if [ -S "$tarvo_path" ] && python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])" "$tarvo_path" 2>/dev/null; then
    echo "something already listens on $tarvo_path: leaving tarvo out" >&2
  else
    listen com.tarvo "$tarvo_path"
    commands+=(-n "handed-over launch (tarvo)" "$tarvo")
  fi
fi

# A HOME of its own for every command, rather than an `env` in front of
# tarvo that would add a second exec to its time alone: a launch that failed
# to hand over would leave a log folder there.
mkdir -p "$work/home"
HOME="$work/home" hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/result.json" "${commands[@]}"

python3 - "$work/result.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
floor = results[0]["mean"]
print()
for r in results:
    print(f"{r['command']:45s} mean {r['mean'] * 1e3:7.3f} ms  median {r['median'] * 1e3:7.3f} ms  "
          f"ratio to floor {r['mean'] / floor:6.2f}x")
PY
if [ -n "$tarvo" ] && [ -d "$work/home/Library" ]; then
  echo "tarvo did not hand over: it prepared a log folder" >&2; exit 1
fi
