#!/usr/bin/env bash
# The real kavrin against the fake analysis service running as another
# process: a whole billed headless run over loopback HTTP through
# KAVRIN_SERVICE_URL and KAVRIN_SERVICE_TOKEN, then the fake's HTTPS, whose
# test authority kavrin does not trust. Every wait is bounded and the fake
# is stopped by its own pid.
# usage: tests/app/service_e2e_test.sh <kavrin> <fake-analysis-service> <claims folder>
set -euo pipefail
kavrin=$1
fake=$2
claims=$3
token=tok_7zzzzzzzzzzzzzzzzzzzzzzzzz.7zzzzzzzzzzzzzzzzzzzzzzzzz7zzzzzzzzzzzzzzzzzzzzzzzzz
tmp=$(mktemp -d)
fake_pid=

stop_fake() {
  if [ -n "$fake_pid" ]; then
    kill -TERM "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
    fake_pid=
  fi
}
trap 'stop_fake; rm -rf "$tmp"' EXIT

fail() {
  echo "$1" >&2
  for f in "$tmp"/kavrin.err "$tmp"/fake.err; do
    [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

# Starts the fake with the given options and sets $port from its first line.
start_fake() {
  : >"$tmp/fake.out"
  "$fake" "$@" --time-limit 600 >"$tmp/fake.out" 2>"$tmp/fake.err" &
  fake_pid=$!
  port=
  for _ in $(seq 1 300); do
    port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$tmp/fake.out")
    [ -n "$port" ] && return 0
    kill -0 "$fake_pid" 2>/dev/null || fail "the fake analysis service did not start"
    sleep 0.1
  done
  fail "the fake analysis service printed no port within 30 s"
}

# Runs kavrin headless with a per-user folder of its own; sets $rc.
run_kavrin() {
  local url=$1
  shift
  local home="$tmp/user-$RANDOM"
  mkdir -p "$home"
  rc=0
  env -u XDG_DATA_HOME HOME="$home" LOCALAPPDATA="$home/local" XDG_CONFIG_HOME="$home/config" \
    KAVRIN_SERVICE_URL="$url" KAVRIN_SERVICE_TOKEN="$token" \
    timeout 600 "$kavrin" --headless "$claims" "$@" >"$tmp/kavrin.out" 2>"$tmp/kavrin.err" || rc=$?
  if grep -qF -- "$token" "$tmp/kavrin.out" "$tmp/kavrin.err"; then
    fail "the bearer token appeared in kavrin's output"
  fi
}

start_fake --http
run_kavrin "http://127.0.0.1:$port/" --accept-charges --out "$tmp/results.json"
[ "$rc" -eq 0 ] || fail "kavrin against the fake over HTTP exited $rc, expected 0"
grep -qE '^service quote: Billable, eligible=[0-9]+, affordable=[0-9]+, available=[0-9]+\. ' "$tmp/kavrin.err" ||
  fail "no quote line"
grep -qE '^saved run creation key: idk_[0-9a-z]{26}; reuse --resume-run idk_[0-9a-z]{26} after an interrupted response$' \
  "$tmp/kavrin.err" || fail "no creation key line"
grep -qE '^complete: ([0-9]+)/\1$' "$tmp/kavrin.err" || fail "the run did not complete every admission"
[ -s "$tmp/results.json" ] || fail "no results file"
stop_fake

start_fake
run_kavrin "https://127.0.0.1:$port/" --accept-charges
[ "$rc" -eq 4 ] || fail "kavrin against the fake's HTTPS exited $rc, expected 4"
last=$(tail -n 1 "$tmp/kavrin.err")
case "$last" in
  "service: "*"เชื่อมต่อเซิร์ฟเวอร์ไม่ได้"*) ;;
  *) fail "last line \"$last\" is not the unreachable service line" ;;
esac
[ ! -s "$tmp/kavrin.out" ] || fail "kavrin wrote results after refusing"
stop_fake
echo "ok"
