#!/usr/bin/env bash
# The demo end to end with a build's kavrin in a temporary folder, then
# check-demo against doctored copies of the output: each must be refused
# with a line that names what is wrong. Run from the checkout.
# usage: tests/app/demo_e2e_test.sh <build folder>
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
demo="$tmp/demo"

scripts/demo "$build" "$demo"

# Doctors one file of the output, expects check-demo to refuse it naming the
# fault, and puts the file back.
refuses() {
  local file=$1 expected=$2
  shift 2
  cp -p "$file" "$tmp/saved"
  "$@"
  local rc=0
  scripts/check-demo "$demo" >"$tmp/out" 2>"$tmp/err" || rc=$?
  cp -p "$tmp/saved" "$file"
  if [ "$rc" -ne 1 ] || ! grep -qF -- "$expected" "$tmp/err"; then
    echo "check-demo accepted a doctored $file (exit $rc), or did not say \"$expected\":" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
}

zip_path=$(sed -n 's/^zip: //p' "$demo/gates.log")
pdf_path=$(sed -n 's/^pdf: //p' "$demo/gates.log")

refuses "$demo/gates.log" "gates run: mock gate CLAIM-C01: NOT DETECTED" \
  sed -i 's/^mock gate CLAIM-C01: detected$/mock gate CLAIM-C01: NOT DETECTED/' "$demo/gates.log"
refuses "$demo/gates.rc" "gates run: kavrin exited with code 1" \
  sh -c "echo 1 >'$demo/gates.rc'"
cp -p "$demo/gates.stdout" "$tmp/stdout.saved"
refuses "$demo/gates.json" "gates.json holds 20 results, expected 21" \
  /usr/bin/python3 -c "
import json, sys
d = json.load(open(sys.argv[1]))[:20]
text = json.dumps(d, indent=2, ensure_ascii=False)
open(sys.argv[1], 'w').write(text)
open(sys.argv[2], 'w').write(text + '\n')" "$demo/gates.json" "$demo/gates.stdout"
cp -p "$tmp/stdout.saved" "$demo/gates.stdout"
refuses "$zip_path" "not a claim table: summary.xlsx" \
  /usr/bin/python3 -c "
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'a') as z:
    z.writestr('summary.xlsx', b'PK')" "$zip_path"
refuses "$pdf_path" "no PDF report" rm "$pdf_path"
echo "demo end to end: passed; check-demo refused every doctored copy"
