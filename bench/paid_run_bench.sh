#!/usr/bin/env bash
# A paid headless run of a large hospital's month against the fake analysis
# service (plain HTTP on loopback, in a process of its own): a lean claim
# export cut to exactly $KAVRIN_BENCH_ELIGIBLE eligible admissions (default
# 10,000, the most one run holds), reserved with --accept-charges and
# analysed to its close. Prints the program's exit code, wall and CPU time
# and peak memory, how long the evidence store took (from the quote line to
# the creation-key line), the pass requests and the client CPU per pass,
# and the service's books, which must be clean: every run closed, each
# analysis debited at most once, debited plus released equal to reserved.
#
# The export is made once under the build folder ($KAVRIN_BENCH_DIR) from
# `synth-claims --seed 42 --lean` with $KAVRIN_BENCH_ADMISSIONS admissions
# (default 14,500), and its IPD table cut until the quote counts exactly the
# eligible admissions asked for; every run gets a fresh per-user folder
# there, never the user's own. KAVRIN_BENCH_CPUS (default 2) are the cores
# the program is pinned to, KAVRIN_BENCH_FAKE_CPUS (default 3) the fake's;
# KAVRIN_BENCH_THREADS (default 500) its --threads.
#
# usage: bench/paid_run_bench.sh [<build folder>]   (default build/release)
set -euo pipefail
build=${1:-build/release}
kavrin="$build/src/kavrin/kavrin"
synth="$build/tools/synth-claims/synth-claims"
fake="$build/tests/fake_service/fake-analysis-service"
eligible=${KAVRIN_BENCH_ELIGIBLE:-10000}
admissions=${KAVRIN_BENCH_ADMISSIONS:-14500}
cpus=${KAVRIN_BENCH_CPUS:-2}
fake_cpus=${KAVRIN_BENCH_FAKE_CPUS:-3}
threads=${KAVRIN_BENCH_THREADS:-500}
data=$(realpath -m "${KAVRIN_BENCH_DIR:-$build/bench/data}/paid-run")
full="$data/lean-export-$admissions"
cut="$data/cut-$eligible"
token="tok_$(printf '0%.0s' {1..26}).$(printf '0%.0s' {1..52})"
for program in "$kavrin" "$synth" "$fake"; do
  [ -x "$program" ] || { echo "paid_run_bench: $program is not built" >&2; exit 1; }
done
mkdir -p "$data"
if [ ! -f "$full/.complete" ]; then
  rm -rf "$full"
  "$synth" --admissions "$admissions" --format txt --out "$full" --seed 42 --lean
  touch "$full/.complete"
fi

taskset -c "$fake_cpus" "$fake" --http --credits $((eligible * 4)) --time-limit 86400 >"$data/fake.out" &
fake_pid=$!
trap 'kill "$fake_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^port ' "$data/fake.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$data/fake.out")
[ -n "$port" ] || { echo "paid_run_bench: the fake service did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/"

# kavrin with a fresh per-user folder, the fake's credentials and the
# export `$1`; the other arguments follow. With $timed set, under GNU time
# (its report written there).
run_kavrin() {
  local claims=$1
  shift
  local user="$data/user"
  rm -rf "$user"
  mkdir -p "$user"
  local timer=()
  [ -z "${timed:-}" ] || timer=(/usr/bin/time -v -o "$timed")
  env -u LOCALAPPDATA XDG_DATA_HOME="$user/data" XDG_CONFIG_HOME="$user/config" KAVRIN_SERVICE_URL="$url" \
    KAVRIN_SERVICE_TOKEN="$token" taskset -c "$cpus" "${timer[@]}" "$kavrin" --headless "$claims" "$@"
}

# The export cut to the first $1 admissions of IPD (the other tables linked):
# the eligible count its quote gives.
eligible_of() {
  rm -rf "$cut"
  mkdir -p "$cut"
  for table in "$full"/*.txt; do
    [ "$(basename "$table")" = IPD.txt ] || ln "$table" "$cut/"
  done
  head -n $(($1 + 1)) "$full/IPD.txt" >"$cut/IPD.txt"
  run_kavrin "$cut" 2>&1 >/dev/null | sed -n 's/^service quote: [A-Za-z]*, eligible=\([0-9]*\),.*/\1/p' || true
}

# Each step stays on one side of the target: one admission more or less
# changes the eligible count by at most one.
rows=$eligible
found=$(eligible_of "$rows")
while [ "$found" != "$eligible" ]; do
  [ -n "$found" ] || { echo "paid_run_bench: no quote for $rows admissions" >&2; exit 1; }
  rows=$((rows + eligible - found))
  [ "$rows" -le "$admissions" ] || {
    echo "paid_run_bench: $admissions admissions hold fewer than $eligible eligible ones" >&2
    exit 1
  }
  found=$(eligible_of "$rows")
done

# The paid run, its standard error timestamped line by line.
set +e
{ timed="$data/time.txt" run_kavrin "$cut" --accept-charges --threads "$threads" --out "$data/results.json" \
    2>&1 >/dev/null; } |
  python3 -u -c 'import sys, time
for line in sys.stdin: sys.stdout.write("%.3f %s" % (time.monotonic(), line))' >"$data/log.txt"
rc=${PIPESTATUS[0]}
set -e
curl -s "${url}__ledger" >"$data/ledger.json"

echo "== paid run: the first $rows admissions of a lean export of $admissions, $eligible eligible" \
  "(--threads $threads; program on cores $cpus, fake on $fake_cpus)"
python3 - "$data" "$rc" <<'PY'
import json, re, sys
data, rc = sys.argv[1], int(sys.argv[2])
times = {}
for line in open(f"{data}/time.txt", encoding="utf-8"):
    key, _, value = line.strip().partition(": ")
    times[key] = value
cpu = float(times["User time (seconds)"]) + float(times["System time (seconds)"])
log = [line.rstrip("\n").split(" ", 1) for line in open(f"{data}/log.txt", encoding="utf-8")]
def at(prefix):
    for t, text in log:
        if text.startswith(prefix):
            return float(t), text
    return None, None
quote, _ = at("service quote: ")
key, _ = at("saved run creation key: ")
_, complete = at("complete: ")
reply = json.load(open(f"{data}/ledger.json", encoding="utf-8"))
ledger = reply["ledger"]
passes = sum(r["count"] for r in ledger["requests"] if r["path"].endswith("/passes"))
requests = sum(r["count"] for r in ledger["requests"])
runs = ledger["runs"]
clean = (reply["invariants"] == "ok" and len(runs) == 1 and
         all(r["closed"] and r["debited"] + r["released"] == r["reserved"] for r in runs))
print(f"exit {rc}, {complete}; wall {times['Elapsed (wall clock) time (h:mm:ss or m:ss)']}, "
      f"CPU {cpu:.1f} s, peak {int(times['Maximum resident set size (kbytes)']) // 1024} MiB")
if quote is not None and key is not None:
    print(f"evidence store (quote line to creation-key line): {key - quote:.1f} s, then the analysis "
          f"{float(log[-1][0]) - key:.1f} s")
print(f"requests {requests}, pass requests {passes}, client CPU per pass {1000 * cpu / max(passes, 1):.2f} ms")
for r in runs:
    print(f"books: reserved {r['reserved']}, debited {r['debited']}, released {r['released']}, "
          f"closed {str(r['closed']).lower()}, invariants {reply['invariants']}")
print("ledger clean" if clean else "LEDGER NOT CLEAN")
sys.exit(0 if clean and rc == 0 else 1)
PY
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) threads"
