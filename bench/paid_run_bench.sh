#!/usr/bin/env bash
# Paid headless runs of a large hospital's month against the fake analysis
# service (plain HTTP on loopback, in a process of its own): a lean claim
# export cut to exactly the eligible admissions asked for (default 10,000,
# the most one run holds), reserved with --accept-charges and analysed to
# its close. For each run it prints the program's exit code, wall and CPU
# time, peak memory, how long the evidence store took (from the quote line
# to the creation-key line), the requests and pass requests the service
# saw and the client's CPU per request and per pass request, the service's
# books, which must be clean (the run closed, each analysis debited at
# most once, debited plus released equal to reserved), and a digest of the
# results file with the run's random row references numbered in order of
# appearance, so that two runs of one set give the same digest exactly when
# their results are the same bytes. Then a summary of all runs: the
# smallest and largest peak and their ratio per eligible count and thread
# count, and the CPU per pass request of the largest eligible count over
# that of the smallest.
#
# The export is made once under $KAVRIN_BENCH_DIR (default the build
# folder's bench/data) from `synth-claims --seed 42 --lean` with
# $KAVRIN_BENCH_ADMISSIONS admissions (default 14,500), and its IPD table
# cut until the quote counts exactly the eligible admissions asked for;
# every run gets a fresh per-user folder there, never the user's own, and a
# fresh fake service.
#
#   KAVRIN_BENCH_ELIGIBLE   eligible counts, a list (default 10000)
#   KAVRIN_BENCH_THREADS    --threads values, a list (default 500)
#   KAVRIN_BENCH_RUNS       runs of each count and thread value (default 1)
#   KAVRIN_BENCH_CPUS       the program's cores, a taskset list (default 0-2)
#   KAVRIN_BENCH_FAKE_CPUS  the fake's cores (default 3)
#
# e.g. three runs at 500 and 30 threads, and 1,000 against 10,000:
#   KAVRIN_BENCH_RUNS=3 KAVRIN_BENCH_THREADS="500 30" bench/paid_run_bench.sh
#   KAVRIN_BENCH_ELIGIBLE="1000 10000" bench/paid_run_bench.sh
#
# usage: bench/paid_run_bench.sh [<build folder>]   (default build/release)
set -euo pipefail
build=${1:-build/release}
kavrin="$build/src/kavrin/kavrin"
synth="$build/tools/synth-claims/synth-claims"
fake="$build/tests/fake_service/fake-analysis-service"
eligible_counts=${KAVRIN_BENCH_ELIGIBLE:-10000}
admissions=${KAVRIN_BENCH_ADMISSIONS:-14500}
cpus=${KAVRIN_BENCH_CPUS:-0-2}
fake_cpus=${KAVRIN_BENCH_FAKE_CPUS:-3}
thread_counts=${KAVRIN_BENCH_THREADS:-500}
runs=${KAVRIN_BENCH_RUNS:-1}
data=$(realpath -m "${KAVRIN_BENCH_DIR:-$build/bench/data}/paid-run")
full="$data/lean-export-$admissions"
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

fake_pid=
stop_fake() {
  if [ -n "$fake_pid" ]; then
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
    fake_pid=
  fi
}
trap stop_fake EXIT

# A fresh fake service with credits for $1 admissions; sets $url.
start_fake() {
  stop_fake
  rm -f "$data/fake.out"
  taskset -c "$fake_cpus" "$fake" --http --credits $(($1 * 4)) --time-limit 86400 >"$data/fake.out" &
  fake_pid=$!
  for _ in $(seq 100); do
    grep -q '^port ' "$data/fake.out" 2>/dev/null && break
    sleep 0.1
  done
  local port
  port=$(sed -n 's/^port //p' "$data/fake.out")
  [ -n "$port" ] || { echo "paid_run_bench: the fake service did not start" >&2; exit 1; }
  url="http://127.0.0.1:$port/"
}

# kavrin with a fresh per-user folder, the fake's credentials and the
# export `$1`; the other arguments follow. With $timed set, under GNU time
# (its report written there), and its resident memory sampled each second
# into $timed.rss.
run_kavrin() {
  local claims=$1
  shift
  local user="$data/user"
  rm -rf "$user"
  mkdir -p "$user"
  local timer=()
  [ -z "${timed:-}" ] || timer=(/usr/bin/time -v -o "$timed")
  env -u LOCALAPPDATA XDG_DATA_HOME="$user/data" XDG_CONFIG_HOME="$user/config" KAVRIN_SERVICE_URL="$url" \
    KAVRIN_SERVICE_TOKEN="$token" taskset -c "$cpus" "${timer[@]}" "$kavrin" --headless "$claims" "$@" &
  local pid=$!
  if [ -n "${timed:-}" ]; then
    # GNU time's child is the program.
    local child=
    for _ in $(seq 50); do
      child=$(pgrep -P "$pid" | head -1 || true)
      [ -n "$child" ] && break
      sleep 0.1
    done
    while [ -n "$child" ] && kill -0 "$child" 2>/dev/null; do
      echo "$(date +%s.%N) $(sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$child/status" 2>/dev/null)"
      sleep 1
    done >"$timed.rss" &
  fi
  local rc=0
  wait "$pid" || rc=$?
  return "$rc"
}

# The export cut to the first $1 admissions of IPD (the other tables
# linked) in folder $2: the eligible count its quote gives.
eligible_of() {
  local cut=$2
  rm -rf "$cut"
  mkdir -p "$cut"
  for table in "$full"/*.txt; do
    [ "$(basename "$table")" = IPD.txt ] || ln "$table" "$cut/"
  done
  head -n $(($1 + 1)) "$full/IPD.txt" >"$cut/IPD.txt"
  run_kavrin "$cut" 2>&1 >/dev/null | sed -n 's/^service quote: [A-Za-z]*, eligible=\([0-9]*\),.*/\1/p' || true
}

# Cuts the export to exactly $1 eligible admissions in folder $2 (kept for
# the next time); sets $rows to the admissions kept. Each step stays on one
# side of the target: one admission more or less changes the eligible
# count by at most one.
cut_export() {
  local eligible=$1 cut=$2
  if [ -f "$cut/.eligible" ] && [ "$(cat "$cut/.eligible")" = "$eligible" ]; then
    rows=$(cat "$cut/.rows")
    return
  fi
  start_fake "$eligible"
  local found
  rows=$eligible
  found=$(eligible_of "$rows" "$cut")
  while [ "$found" != "$eligible" ]; do
    [ -n "$found" ] || { echo "paid_run_bench: no quote for $rows admissions" >&2; exit 1; }
    rows=$((rows + eligible - found))
    [ "$rows" -le "$admissions" ] || {
      echo "paid_run_bench: $admissions admissions hold fewer than $eligible eligible ones" >&2
      exit 1
    }
    found=$(eligible_of "$rows" "$cut")
  done
  echo "$rows" >"$cut/.rows"
  echo "$eligible" >"$cut/.eligible"
  stop_fake
}

summary="$data/summary.txt"
: >"$summary"
status=0
for eligible in $eligible_counts; do
  cut="$data/cut-$eligible"
  cut_export "$eligible" "$cut"
  for threads in $thread_counts; do
    for run in $(seq "$runs"); do
      label="$eligible-$threads-$run"
      start_fake "$eligible"
      # The paid run, its standard error timestamped line by line.
      set +e
      { timed="$data/time-$label.txt" run_kavrin "$cut" --accept-charges --threads "$threads" \
          --out "$data/results.json" 2>&1 >/dev/null; } |
        python3 -u -c 'import sys, time
for line in sys.stdin: sys.stdout.write("%.3f %s" % (time.monotonic(), line))' >"$data/log-$label.txt"
      rc=${PIPESTATUS[0]}
      set -e
      curl -s "${url}__ledger" >"$data/ledger.json"
      stop_fake
      echo "== paid run $run of $runs: the first $rows admissions of a lean export of $admissions, $eligible" \
        "eligible (--threads $threads; program on cores $cpus, fake on $fake_cpus)"
      python3 - "$data" "$label" "$rc" "$summary" "$eligible" "$threads" <<'PY' || status=1
import hashlib, json, re, sys
data, label, rc, summary, eligible, threads = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
times = {}
for line in open(f"{data}/time-{label}.txt", encoding="utf-8"):
    key, _, value = line.strip().partition(": ")
    times[key] = value
cpu = float(times["User time (seconds)"]) + float(times["System time (seconds)"])
peak_mib = int(times["Maximum resident set size (kbytes)"]) / 1024
log = [line.rstrip("\n").split(" ", 1) for line in open(f"{data}/log-{label}.txt", encoding="utf-8")]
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
# Row references are drawn afresh by every run; numbered in order of first
# appearance they make the digest of two runs of one set comparable.
seen = {}
def number(m):
    return seen.setdefault(m.group(0), "row#%d" % len(seen))
try:
    text = open(f"{data}/results.json", encoding="utf-8").read()
    digest = hashlib.sha256(re.sub(r"\brow_[0-9a-z]{26}\b", number, text).encode()).hexdigest()[:16]
except OSError:
    digest = "none"
print(f"exit {rc}, {complete}; wall {times['Elapsed (wall clock) time (h:mm:ss or m:ss)']}, "
      f"CPU {cpu:.1f} s, peak {peak_mib:.0f} MiB")
if quote is not None and key is not None:
    print(f"evidence store (quote line to creation-key line): {key - quote:.1f} s, then the analysis "
          f"{float(log[-1][0]) - key:.1f} s")
per_request = 1000 * cpu / max(requests, 1)
per_pass = 1000 * cpu / max(passes, 1)
print(f"requests {requests}, pass requests {passes}; client CPU per request {per_request:.2f} ms, "
      f"per pass request {per_pass:.2f} ms")
for r in runs:
    print(f"books: reserved {r['reserved']}, debited {r['debited']}, released {r['released']}, "
          f"closed {str(r['closed']).lower()}, invariants {reply['invariants']}")
print("ledger clean" if clean else "LEDGER NOT CLEAN")
print(f"results digest (row references numbered): {digest}")
with open(summary, "a", encoding="utf-8") as f:
    f.write(f"{eligible} {threads} {peak_mib:.0f} {per_request:.3f} {per_pass:.3f} {digest} {rc} {int(clean)}\n")
sys.exit(0 if clean and rc == 0 else 1)
PY
      echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) threads"
    done
  done
done

echo "== summary (peak MiB; client CPU ms per request and per pass request)"
python3 - "$summary" <<'PY'
import collections, sys
rows = [line.split() for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
groups = collections.OrderedDict()
for eligible, threads, peak, per_request, per_pass, digest, rc, clean in rows:
    groups.setdefault((int(eligible), int(threads)), []).append(
        (float(peak), float(per_request), float(per_pass), digest))
for (eligible, threads), runs in groups.items():
    peaks = [r[0] for r in runs]
    digests = sorted({r[3] for r in runs})
    print(f"{eligible} eligible, --threads {threads}, {len(runs)} run(s): peak {min(peaks):.0f} to {max(peaks):.0f} "
          f"MiB (largest/smallest {max(peaks) / min(peaks):.2f}); CPU per request "
          f"{', '.join(f'{r[1]:.2f}' for r in runs)} ms; per pass request {', '.join(f'{r[2]:.2f}' for r in runs)} ms; "
          f"results {'the same in every run' if len(digests) == 1 else 'DIFFER'} ({', '.join(digests)})")
by_count = collections.defaultdict(list)
for (eligible, threads), runs in groups.items():
    by_count[eligible] += [r[2] for r in runs]
if len(by_count) > 1:
    low, high = min(by_count), max(by_count)
    mean = lambda xs: sum(xs) / len(xs)
    print(f"CPU per pass request at {high} eligible over {low}: {mean(by_count[high]):.2f} / "
          f"{mean(by_count[low]):.2f} ms = {mean(by_count[high]) / mean(by_count[low]):.2f}")
PY
exit "$status"
