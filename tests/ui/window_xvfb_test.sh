#!/usr/bin/env bash
# The window under Xvfb, one case per call:
#   window_xvfb_test.sh CASE KAVRIN TESTHOST XDND_DROP
# Each case runs in a fresh temporary folder with a per-user folder of its
# own, and fails with a message on standard error.
set -euo pipefail
case_name=$1 kavrin=$2 testhost=$3 xdnd=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset LOCALAPPDATA KAVRIN_MOCK
cd "$work"

fail() { echo "window_xvfb_test $case_name: $*" >&2; exit 1; }

for tool in xvfb-run xwininfo xprop xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

if [ "${5:-}" != inner ] && [ "$case_name" != no-display ]; then
  # Re-run this script inside a fresh X server.
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$case_name" "$kavrin" "$testhost" "$xdnd" inner
fi

# The window id of the program `pid` (waits up to 60 s).
window_of() {
  local pid=$1 id
  for _ in $(seq 600); do
    id=$(xdotool search --pid "$pid" --class kavrin 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its window appeared (log: $(cat "$work/err" 2>/dev/null))"
    sleep 0.1
  done
  fail "no window appeared"
}

# Closes the window like the window manager and expects exit code 0.
close_and_wait() {
  local pid=$1 win=$2 code=0
  "$xdnd" --close "$win" || fail "xdnd-drop --close failed"
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || fail "exit code $code after closing (log: $(cat "$work/err" 2>/dev/null))"
}

case "$case_name" in
  no-display)
    code=0
    DISPLAY= "$kavrin" --mock 2>"$work/err" || code=$?
    [ "$code" -eq 1 ] || fail "exit code $code without a display"
    head -c 7 "$work/err" | grep -qx 'Error: ' || fail "standard error: $(cat "$work/err")"
    ;;
  geometry)
    "$kavrin" --mock 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    info=$(xwininfo -id "$win")
    grep -q 'Width: 1500$' <<<"$info" || fail "width: $info"
    grep -q 'Height: 940$' <<<"$info" || fail "height: $info"
    # The limits are set right after the window is created: wait for them.
    for _ in $(seq 100); do
      xprop -id "$win" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 1120 by 720' && break
      sleep 0.1
    done
    xprop -id "$win" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 1120 by 720' ||
      fail "hints: $(xprop -id "$win" WM_NORMAL_HINTS)"
    xprop -id "$win" WM_CLASS | grep -q '"kavrin", "kavrin"' || fail "class: $(xprop -id "$win" WM_CLASS)"
    close_and_wait "$pid" "$win"
    ;;
  mock-run)
    "$kavrin" --mock --startup-timing "$work/tm" 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    # Autorun: the mock gate set is opened, analysed and saved.
    for _ in $(seq 1200); do
      ls "$XDG_DATA_HOME"/Kavrin/sessions/*.json >/dev/null 2>&1 && break
      sleep 0.1
    done
    ls "$XDG_DATA_HOME"/Kavrin/sessions/*.json >/dev/null 2>&1 || fail "no session file was written"
    close_and_wait "$pid" "$win"
    grep -qvP '^[0-9]+\.[0-9]{3} ms\t.+$' "$work/tm" && fail "a malformed timing line: $(cat "$work/tm")"
    [ "$(head -n1 "$work/tm" | cut -f2)" = main ] || fail "first mark: $(cat "$work/tm")"
    [ "$(tail -n1 "$work/tm" | cut -f2)" = "startup ready" ] || fail "last mark: $(cat "$work/tm")"
    [ "$(cut -f2 "$work/tm" | grep -c '^startup ready$')" -eq 1 ] || fail "startup ready twice"
    marks=$(cut -f2 "$work/tm" | sort | paste -sd,)
    [ "$marks" = "app construction,first update,grouper prepared,main,startup ready" ] || fail "marks: $marks"
    found=$(find "$work" "$(dirname "$kavrin")" -maxdepth 3 -name imgui.ini 2>/dev/null | head -n1 || true)
    [ -z "$found" ] || fail "imgui.ini was written: $found"
    ;;
  drop)
    mkdir -p "$work/claims"
    : >"$work/claims/a b.dbf"
    : >"$work/claims/IPD.dbf"
    KAVRIN_GUI_DROPS="$work/drops" KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    "$xdnd" "$win" "$work/claims/a b.dbf" "$work/claims/IPD.dbf" || fail "the drop did not finish"
    for _ in $(seq 100); do [ -s "$work/drops" ] && break; sleep 0.1; done
    printf '%s\n' "$work/claims/a b.dbf" "$work/claims/IPD.dbf" | cmp -s - "$work/drops" ||
      fail "dropped: $(cat "$work/drops" 2>/dev/null)"
    grep -q $'\tStart$' "$work/registry" || fail "registry: $(cat "$work/registry" 2>/dev/null)"
    close_and_wait "$pid" "$win"
    ;;
  audit-export)
    # The mock gate set is analysed, then the script moves on to the Audit
    # screen and exports. With KAVRIN_SCREENSHOT_DIR set, each screen is
    # also saved there as a PNG.
    KAVRIN_GUI_REGISTRY="$work/registry" KAVRIN_GUI_ACTIONS="$work/actions" "$testhost" --mock 2>"$work/err" &
    pid=$!
    win=$(window_of "$pid")
    # Waits until every named widget is in the registry of one frame.
    wait_for_widgets() {
      local missing
      for _ in $(seq 1200); do
        missing=
        for w in "$@"; do grep -qF $'\t'"$w" "$work/registry" 2>/dev/null || missing="$w"; done
        [ -z "$missing" ] && return 0
        sleep 0.1
      done
      fail "not shown: $missing (registry: $(cat "$work/registry" 2>/dev/null))"
    }
    screenshot() {
      [ -n "${KAVRIN_SCREENSHOT_DIR:-}" ] || return 0
      sleep 0.5
      import -window "$win" "$KAVRIN_SCREENSHOT_DIR/$1.png" || fail "no screenshot $1"
    }
    for _ in $(seq 1200); do
      ls "$XDG_DATA_HOME"/Kavrin/sessions/*.json >/dev/null 2>&1 && break
      sleep 0.1
    done
    ls "$XDG_DATA_HOME"/Kavrin/sessions/*.json >/dev/null 2>&1 || fail "the mock run was not saved"
    for _ in $(seq 100); do
      grep -qF $'\tตรวจสอบข้อมูลส่งเบิก' "$work/registry" 2>/dev/null && break
      echo review_next >"$work/actions"
      sleep 0.3
    done
    wait_for_widgets "ตรวจสอบข้อมูลส่งเบิก" "ล้างทั้งหมด" "ส่งออกไฟล์" "ย้อนกลับ" "อนุมัติ" "ข้อเสนอแก้ไข" \
      "เหตุผลที่ไม่ผ่าน / เงื่อนไข"
    screenshot audit
    sleep 0.7  # past the screen guard
    echo audit_export >"$work/actions"
    wait_for_widgets "ส่งออกเรียบร้อย" "ไฟล์ ZIP" "ไฟล์สรุป (xlsx)" "เปิดโฟลเดอร์" "เริ่มงานใหม่"
    screenshot exported
    close_and_wait "$pid" "$win"
    ;;
  review)
    # The mock set analysed without a window gives the table's rows and
    # the first row's AN, for the same analysis in the window.
    [ -n "${KAVRIN_DEV:-}" ] || fail "KAVRIN_DEV names no kavrin-dev"
    printf '%s' '{"mock": true, "actions": [{"action": "drop", "mock_gates": true}, {"action": "start"}]}' >"$work/script.json"
    # Its own per-user folder: the window must not find this run's session.
    XDG_DATA_HOME="$work/dev-data" "$KAVRIN_DEV" app-run "$work/script.json" >"$work/app-run" 2>"$work/err" ||
      fail "app-run: $(cat "$work/err")"
    rows=$(sed -n 's/.* review rows: \([0-9]*\) .*/\1/p' "$work/app-run" | tail -n1)
    first_an=$(grep -E '^  0 ' "$work/app-run" | tail -n1 | awk '{print $3}')
    [ -n "$rows" ] && [ -n "$first_an" ] || fail "app-run printed: $(cat "$work/app-run")"
    KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" --mock 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    summary="วิเคราะห์สมบูรณ์ 21/21 ราย • พบข้อเสนอ $rows รายการ"
    for _ in $(seq 1200); do
      grep -qF $'\t'"$summary" "$work/registry" 2>/dev/null && break
      sleep 0.1
    done
    cp "$work/registry" "$work/seen"
    has() { grep -qxF -- "$1" <(cut -f2- "$work/seen"); }
    has "$summary" || fail "no summary '$summary' in: $(cut -f2- "$work/seen" | head -n 40)"
    mock_label="ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง"
    has "$mock_label" || fail "no mock label"
    has "Δ AdjRW ▼" || fail "no sorted Δ AdjRW header"
    has "ผู้ป่วยและการ Admit" || fail "no patient card"
    has "$first_an" || fail "the first row's AN $first_an is not drawn"
    selected=$(grep -P '\tselected row$' "$work/seen" | cut -f1)
    first=$(grep -P '\tapprove 0$' "$work/seen" | cut -f1)
    [ -n "$selected" ] && [ "$selected" = "$first" ] || fail "selected row at '$selected', first row at '$first'"
    # The mock label is drawn in orange (239, 108, 0).
    # (A loaded machine may show an older frame: a few tries.)
    read -r x0 y0 x1 y1 < <(grep -F $'\t'"$mock_label" "$work/seen" | head -n1 | cut -f1)
    orange=no
    for _ in $(seq 20); do
      sleep 0.5
      import -window "$win" "$work/review.png" || fail "no screenshot"
      if convert "$work/review.png" -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage -format %c histogram:info:- |
        grep -qi '#EF6C00'; then orange=yes; break; fi
    done
    [ "$orange" = yes ] || fail "the mock label is not orange"
    if [ -n "${KAVRIN_SCREENSHOT_DIR:-}" ]; then cp "$work/review.png" "$KAVRIN_SCREENSHOT_DIR/review.png"; fi
    close_and_wait "$pid" "$win"
    ;;
  repaint)
    "$testhost" --repaint-probe || fail "a repaint from another thread did not wake the loop"
    ;;
  *) fail "unknown case" ;;
esac
