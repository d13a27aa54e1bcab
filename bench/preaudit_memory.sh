#!/usr/bin/env bash
# Peak memory and time of a headless mock export (GNU time -v) whose stays
# of one patient all overlap, so that the pre-audit sheet's pair rows grow
# with the square of the stays: 600 stays with a blank HN (blank HNs pair
# with nothing), 600 stays of one placeholder HN (179,700 pair rows, written),
# 1,448 stays of it (1,047,628 pair rows, the most the sheet holds: memory
# in proportion to the rows) and 1,449 stays of it (1,049,076 pair rows,
# past the sheet's 1,048,575: the export ends with its error before any
# pair is built); then the claim sets of 4,000, 6,000 and 13,811 stays
# shared out over 12 placeholder HNs (664,668, 1,497,000 and 7,940,750 pair
# rows: written, refused, refused). Target: under 500 MB peak memory for
# the 600-stay runs and the refused ones. The claim folders are made under the build
# folder ($KAVRIN_BENCH_DIR) and every run gets a fresh per-user folder
# there, never the user's own.
#
# usage: bench/preaudit_memory.sh [<build folder>]   (default build/release;
# run from the checkout)
set -euo pipefail
build=${1:-build/release}
kavrin="$build/src/kavrin/kavrin"
[ -x "$kavrin" ] || { echo "preaudit_memory: $kavrin is not built" >&2; exit 1; }
data=$(realpath -m "${KAVRIN_BENCH_DIR:-$build/bench/data}/preaudit")
mkdir -p "$data"

# make_claims <folder> <HN> <stays> [<patients>]: IPD, IDX, CHA and PAT
# tables of <stays> admissions, admitted a day apart from 1 January 2020 and
# all discharged on 31 December 2099, of one patient <HN> or, with
# <patients>, taken in turn by the patients <HN>0, <HN>1, ...; the other
# tables of the bundled demo export with their header rows alone.
make_claims() {
  local folder=$1 hn=$2 stays=$3 patients=${4:-0}
  rm -rf "$folder"
  mkdir -p "$folder"
  local table
  for table in samples/demo-claims/*.txt; do head -n 1 "$table" >"$folder/$(basename "$table")"; done
  awk -v hn="$hn" -v n="$stays" -v patients="$patients" -v dir="$folder" 'BEGIN {
    split("31 29 31 30 31 30 31 31 30 31 30 31", days_in, " ")
    ipd = dir "/IPD.txt"; idx = dir "/IDX.txt"; cha = dir "/CHA.txt"
    print "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|DISCHS|DISCHT|WARDDSC" > ipd
    print "AN|DIAG|DXTYPE" > idx
    print "HN|AN|DATE|CHRGITEM|AMOUNT" > cha
    y = 2020; m = 1; d = 1
    for (i = 1; i <= n; i++) {
      date = sprintf("%04d%02d%02d", y, m, d)
      who = patients > 0 ? hn (i % patients) : hn
      printf "%s|%d|%s|0800|20991231|1200|1|1|W1\n", who, i, date > ipd
      printf "%d|J18.9|1\n%d|E11.9|2\n", i, i > idx
      printf "%s|%d|%s|11|300.00\n", who, i, date > cha
      leap = (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))
      last = days_in[m] - (m == 2 && !leap ? 1 : 0)
      if (++d > last) { d = 1; if (++m > 12) { m = 1; y++ } }
    }
  }'
  {
    echo 'HCODE|HN|DOB|SEX'
    if [ "$patients" -gt 0 ]; then
      local p
      for ((p = 0; p < patients; p++)); do echo "10670|$hn$p|19600101|1"; done
    else
      echo "10670|$hn|19600101|1"
    fi
  } >"$folder/PAT.txt"
}

measure() {
  local label=$1 folder=$2
  local user="$data/user"
  rm -rf "$user"
  mkdir -p "$user"
  local rc=0
  env -u LOCALAPPDATA XDG_DATA_HOME="$user/data" XDG_CONFIG_HOME="$user/config" \
    /usr/bin/time -v -o "$data/time.txt" "$kavrin" --mock --headless "$folder" --export \
    >"$data/stdout.json" 2>"$data/log.txt" || rc=$?
  local wall peak
  wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$data/time.txt")
  peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$data/time.txt")
  echo "== $label"
  echo "exit $rc, wall $wall, peak $((peak / 1024)) MiB"
  grep -m 1 -E '^(export: |exported )' "$data/log.txt" || tail -n 1 "$data/log.txt"
}

make_claims "$data/blank-600" "" 600
make_claims "$data/placeholder-600" "0000000" 600
make_claims "$data/placeholder-1448" "0000000" 1448
make_claims "$data/placeholder-1449" "0000000" 1449
measure "600 overlapping stays, blank HN" "$data/blank-600"
measure "600 overlapping stays of one placeholder HN (179,700 pair rows)" "$data/placeholder-600"
measure "1,448 overlapping stays of one placeholder HN (1,047,628 pair rows, the most that fit)" \
  "$data/placeholder-1448"
measure "1,449 overlapping stays of one placeholder HN (past the sheet's rows)" "$data/placeholder-1449"
for stays in 4000 6000 13811; do
  make_claims "$data/twelve-$stays" "000000" "$stays" 12
  measure "$stays overlapping stays of 12 placeholder HNs" "$data/twelve-$stays"
done
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) threads"
