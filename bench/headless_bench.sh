#!/usr/bin/env bash
# Time and peak memory of the kavrin program (GNU time -v) on two headless
# mock runs: the built-in mock gate set with --export, and a generated claim
# export of 100,000 admissions ($KAVRIN_BENCH_ADMISSIONS). Targets: the
# large run under 20 s and under 3 GB peak memory. The export is the
# generator's lean one (the columns the program reads, fewer rows per
# admission): at 100,000 admissions the full one is far over the default
# ingest limits, and the run would refuse it. Even the lean export is over
# the whole-set limit on record data (512 MiB of estimated data, about 19 KB
# per lean admission): about 27,000 admissions are built and analysed, the
# others are refused one by one and counted below. The generated export is
# made once under the build folder ($KAVRIN_BENCH_DIR) and reused; every run
# gets a fresh per-user folder there, never the user's own.
#
# usage: bench/headless_bench.sh [<build folder>]   (default build/release)
set -euo pipefail
build=${1:-build/release}
kavrin="$build/src/kavrin/kavrin"
synth="$build/tools/synth-claims/synth-claims"
admissions=${KAVRIN_BENCH_ADMISSIONS:-100000}
data=$(realpath -m "${KAVRIN_BENCH_DIR:-$build/bench/data}/headless")
export_dir="$data/lean-export-$admissions"
for program in "$kavrin" "$synth"; do
  [ -x "$program" ] || { echo "headless_bench: $program is not built" >&2; exit 1; }
done
if [ ! -f "$export_dir/.complete" ]; then
  rm -rf "$export_dir"
  "$synth" --admissions "$admissions" --format txt --out "$export_dir" --seed 42 --lean
  touch "$export_dir/.complete"
fi

# Runs kavrin under GNU time with a fresh per-user folder; prints the exit
# code, the wall time, the peak memory and the run's last log line.
measure() {
  local label=$1
  shift
  local user="$data/user"
  rm -rf "$user"
  mkdir -p "$user"
  local rc=0
  env -u LOCALAPPDATA XDG_DATA_HOME="$user/data" XDG_CONFIG_HOME="$user/config" \
    /usr/bin/time -v -o "$data/time.txt" "$kavrin" "$@" >"$data/stdout.json" 2>"$data/log.txt" || rc=$?
  local wall peak
  wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$data/time.txt")
  peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$data/time.txt")
  echo "== $label"
  echo "exit $rc, wall $wall, peak $((peak / 1024)) MiB"
  # The records of the admissions that fit the whole-set data limit are
  # analysed; the others are refused one by one (and counted here).
  grep -m 1 '^loaded ' "$data/log.txt" || true
  echo "admissions refused: $(grep -c ': admission refused: ' "$data/log.txt" || true)"
  tail -n 1 "$data/log.txt"
}

measure "mock gate set, --export" --mock --headless --export
measure "generated export of $admissions admissions" --mock --headless "$export_dir"
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) threads"
