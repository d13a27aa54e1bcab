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

for tool in Xvfb xdpyinfo xwininfo xprop xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

if [ "${5:-}" != inner ] && [ "$case_name" != no-display ]; then
  # Re-run this script inside a fresh X server. Other cases start servers
  # at the same time: the server picks a free display number itself
  # (-displayfd), under its lock file, so two cases never share a display.
  # Without -noreset the server starts over each time its last client
  # leaves (here xdpyinfo, just below), and a program connecting in those
  # moments, on a busy machine, is refused the display.
  xvfb_dir=$(mktemp -d)
  Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$xvfb_dir/display" >"$xvfb_dir/log" 2>&1 &
  xvfb_pid=$!
  display=''
  for _ in $(seq 300); do
    n=$(head -n 1 "$xvfb_dir/display" 2>/dev/null)
    if [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      display=":$n"
      break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$display" ]; then
    log=$(cat "$xvfb_dir/log" 2>/dev/null)
    kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$xvfb_dir"
    fail "no X server could be started (log: $log)"
  fi
  code=0
  DISPLAY=$display "$0" "$case_name" "$kavrin" "$testhost" "$xdnd" inner || code=$?
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$xvfb_dir"
  exit "$code"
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

# The rectangle "x0 y0 x1 y1" of the last widget labelled $1 in the registry.
rect_of() { awk -F'\t' -v l="$1" '$2 == l { r = $1 } END { print r }' "$work/registry"; }
has_label() { grep -q $'\t'"$1"'$' "$work/registry" 2>/dev/null; }

# Takes a screenshot of the whole screen into $work/$1.ppm (and, with
# KAVRIN_SCREENSHOT_DIR, a PNG copy there) and prints, for the window
# `win`: the number of separate text lines holding #C62828 pixels, the
# number holding #2E7D32 pixels, the count of #C62828 pixels, and the count
# of black pixels inside the rectangle $3 (window coordinates).
shot() {
  local name=$1 win=$2 rect=$3 geo
  [ -n "$rect" ] || fail "no rectangle for the start button in the registry"
  import -window root -depth 8 "ppm:$work/$name.ppm" || fail "import failed"
  if [ -n "${KAVRIN_SCREENSHOT_DIR:-}" ]; then
    mkdir -p "$KAVRIN_SCREENSHOT_DIR" && convert "$work/$name.ppm" "$KAVRIN_SCREENSHOT_DIR/$name.png"
  fi
  geo=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
  python3 - "$work/$name.ppm" $geo $rect <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    start = pos
    while not data[pos:pos + 1].isspace():
        pos += 1
    fields.append(data[start:pos])
pos += 1
width, height = int(fields[1]), int(fields[2])
ox, oy = int(sys.argv[2]), int(sys.argv[3])
x0, y0, x1, y1 = (float(v) for v in sys.argv[4:8])
def rows_with(rgb):
    rows, total = set(), 0
    for y in range(height):
        line = data[pos + y * width * 3: pos + (y + 1) * width * 3]
        n, i = 0, line.find(rgb)
        while i != -1:
            if i % 3 == 0:
                n += 1
                i = line.find(rgb, i + 3)
            else:
                i = line.find(rgb, i + 1)
        if n:
            rows.add(y)
            total += n
    # One text row: marks above and below a line may leave a few empty
    # pixel rows inside it; checklist rows lie further apart.
    bands, last = 0, None
    for y in sorted(rows):
        if last is None or y - last > 6:
            bands += 1
        last = y
    return bands, total
red_bands, red_total = rows_with(bytes([0xC6, 0x28, 0x28]))
green_bands, _ = rows_with(bytes([0x2E, 0x7D, 0x32]))
black = 0
for y in range(int(oy + y0), int(oy + y1)):
    for x in range(int(ox + x0), int(ox + x1)):
        p = pos + (y * width + x) * 3
        if max(data[p:p + 3]) < 16:
            black += 1
print(red_bands, green_bands, red_total, black)
PY
}

# Closes the window like the window manager and expects exit code 0.
close_and_wait() {
  local pid=$1 win=$2 code=0
  "$xdnd" --close "$win" || fail "xdnd-drop --close failed"
  wait "$pid" || code=$?
  [ "$code" -eq 0 ] || fail "exit code $code after closing (log: $(cat "$work/err" 2>/dev/null))"
}

# --- Helpers of the cases below, which drive the test host through its
# widget registry ($work/registry) with real pointer clicks.
xv_has() { grep -qF -- $'\t'"$1" "$work/registry" 2>/dev/null; }
xv_has_exact() { grep -q -- $'\t'"$1"'$' "$work/registry" 2>/dev/null; }
# Waits up to $2 tenths of a second (default 1200) for a widget labelled $1.
xv_wait() {
  for _ in $(seq "${2:-1200}"); do xv_has_exact "$1" && return 0; sleep 0.1; done
  fail "not shown: $1 (registry: $(cut -f2 "$work/registry" 2>/dev/null | head -n 60 | paste -sd'|'))"
}
# Moves the pointer over the middle of widget $1 and clicks it.
xv_click() {
  local x0 y0 x1 y1
  read -r x0 y0 x1 y1 <<<"$(rect_of "$1")"
  [ -n "$y1" ] || fail "no rectangle for $1"
  xdotool mousemove --window "$win" "$(((${x0%.*} + ${x1%.*}) / 2))" "$(((${y0%.*} + ${y1%.*}) / 2))"
  sleep 0.2
  xdotool click 1
}
xv_screenshot() {
  [ -n "${KAVRIN_SCREENSHOT_DIR:-}" ] || return 0
  mkdir -p "$KAVRIN_SCREENSHOT_DIR"
  import -window "$win" "$KAVRIN_SCREENSHOT_DIR/$1.png" || fail "no screenshot $1"
}
# Starts the fake analysis service (plain HTTP on loopback) with options $@
# and sets $port; the fake is stopped when the case ends (or by
# xv_stop_fake). Fails when it does not start.
fake_pid=
trap 'if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
xv_start_fake() {
  [ -n "${KAVRIN_FAKE_SERVICE:-}" ] || fail "KAVRIN_FAKE_SERVICE names no fake-analysis-service"
  "$KAVRIN_FAKE_SERVICE" --http "$@" >"$work/fake.out" 2>"$work/fake.err" &
  fake_pid=$!
  port=
  for _ in $(seq 300); do
    port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$work/fake.out")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  fail "the fake analysis service did not start: $(cat "$work/fake.err")"
}
xv_stop_fake() { kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fake_pid=; }
# The built-in mock claim set, written by a headless mock run; prints its folder.
xv_mock_gates() {
  "$kavrin" --mock --headless --out "$work/gates.json" 2>"$work/headless-err" >/dev/null ||
    fail "headless mock run failed: $(cat "$work/headless-err")"
  rm -rf "$XDG_DATA_HOME/Kavrin/sessions" "$XDG_DATA_HOME/Kavrin/audit-history"
  ls -d "$XDG_DATA_HOME"/Kavrin/mock-gates/*/ | head -n1
}
# A generated claim set of $1 admissions; prints its folder.
xv_generated() {
  [ -n "${KAVRIN_SYNTH_CLAIMS:-}" ] || fail "KAVRIN_SYNTH_CLAIMS names no synth-claims"
  "$KAVRIN_SYNTH_CLAIMS" --admissions "$1" --format txt --seed 42 --out "$work/claims-$1" >/dev/null ||
    fail "synth-claims failed"
  echo "$work/claims-$1"
}
# The first line end in the registry's wrapped texts that splits a number
# ("" when none): a digit, point or comma on both sides of the end.
xv_number_split() {
  python3 - "$work/registry" <<'PY'
import re, sys
for line in open(sys.argv[1], encoding='utf-8'):
    label = line.rstrip('\n').split('\t', 1)[-1]
    if not label.startswith('wrapped: '):
        continue
    parts = label[len('wrapped: '):].split('\u23ce')
    for a, b in zip(parts, parts[1:]):
        if a and b and re.match(r'[0-9.,]', b) and re.search(r'[0-9.,+-]$', a) and \
           (re.search(r'[0-9]$', a) or re.match(r'[0-9]', b)):
            print(a[-20:] + ' | ' + b[:20])
            sys.exit(0)
PY
}

# A copy of the mock set in $work/$1 whose admission MOCK-LOWER the data
# limits refuse (5,000 more drug rows); prints its folder.
xv_refused_set() {
  local gates dir=$work/$1
  gates=$(xv_mock_gates)
  mkdir -p "$dir" && cp "$gates"*.TXT "$dir"/ || fail "no copy of the mock set"
  python3 - "$dir/DRU.TXT" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding='utf-8').read()
if not text.endswith('\n'):
    text += '\n'
row = 'MOCK-LOWER|MOCK-D09|PARACETAMOL|1||20260102|' + 'x' * 100 + '\n'
open(path, 'w', encoding='utf-8').write(text + row * 5000)
PY
  echo "$dir"
}
# A few pointer moves over the window, so that it draws the frames that
# follow a screen change before a screenshot is taken.
xv_settle() {
  local i
  for i in 1 2 3; do
    xdotool mousemove --window "$win" $((600 + i * 7)) $((500 + i * 5))
    sleep 0.3
  done
}
# Whether the text of the PDF $1 and of the workbook $2 both carry the
# incomplete mark.
xv_marked() {
  local mark="ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด" pdf xlsx
  pdf=$(pdftotext "$1" - 2>/dev/null) || return 1
  xlsx=$(unzip -p "$2" xl/sharedStrings.xml 2>/dev/null) || return 1
  [[ "$pdf" == *"$mark"* && "$xlsx" == *"$mark"* ]]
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
    # xprop's output is read whole first: under pipefail a grep -q that stops
    # at its match while xprop still writes fails the pipe (SIGPIPE).
    for _ in $(seq 100); do
      hints=$(xprop -id "$win" WM_NORMAL_HINTS)
      grep -q 'program specified minimum size: 1120 by 720' <<<"$hints" && break
      sleep 0.1
    done
    grep -q 'program specified minimum size: 1120 by 720' <<<"$hints" || fail "hints: $hints"
    class=$(xprop -id "$win" WM_CLASS)
    grep -q '"kavrin", "kavrin"' <<<"$class" || fail "class: $class"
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
    grep -q $'\tเริ่มวิเคราะห์$' "$work/registry" || fail "registry: $(cat "$work/registry" 2>/dev/null)"
    close_and_wait "$pid" "$win"
    ;;
  start-screen)
    # The built-in mock claim set: a headless mock run writes its folder.
    "$kavrin" --mock --headless --out "$work/gates.json" 2>"$work/headless-err" >/dev/null ||
      fail "headless mock run failed: $(cat "$work/headless-err")"
    gates=$(ls -d "$XDG_DATA_HOME"/Kavrin/mock-gates/*/ | head -n1)
    [ -n "$gates" ] || fail "no mock gate folder"
    # Without the run's saved work the set is new: the button reads "start".
    rm -rf "$XDG_DATA_HOME/Kavrin/sessions" "$XDG_DATA_HOME/Kavrin/audit-history"
    mkdir -p "$work/empty"
    KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" --mock --open "$work/empty" 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    for _ in $(seq 1200); do
      has_label "เริ่มวิเคราะห์" && ! has_label "กำลังเตรียมระบบจัดกลุ่ม DRG…" && break
      sleep 0.1
    done
    has_label "กำลังเตรียมระบบจัดกลุ่ม DRG…" && fail "the grouper was never ready"
    for l in "Kavrin ระบบตรวจสอบรหัสโรคผู้ป่วยใน" "โหมดทดสอบ" "ยังขาด (จำเป็น)" "ยังขาด (ไม่บังคับ)"; do
      has_label "$l" || fail "not drawn: $l"
    done
    sleep 0.5
    read -r red green red_px black <<<"$(shot start-empty "$win" "$(rect_of "เริ่มวิเคราะห์")")"
    [ "$red" -eq 9 ] || fail "empty screen: $red red rows, not 9"
    [ "$green" -eq 0 ] || fail "empty screen: $green green rows"
    [ "$black" -eq 0 ] || fail "empty screen: the start button is not disabled ($black black pixels)"

    "$xdnd" "$win" "$gates"*.TXT || fail "the drop did not finish"
    for _ in $(seq 600); do
      if has_label "ผู้ป่วย"; then
        read -r red green red_px black <<<"$(shot start-loaded "$win" "$(rect_of "เริ่มวิเคราะห์")")"
        [ "$black" -gt 0 ] && break
      fi
      sleep 0.2
    done
    [ "$green" -eq 16 ] || fail "loaded set: $green green rows, not 16"
    [ "$red_px" -eq 0 ] || fail "loaded set: $red_px #C62828 pixels"
    [ "$black" -gt 0 ] || fail "loaded set: the start button stays disabled"
    for l in "ผู้ป่วย" "การ Admit" "21 ครั้ง" "ค่ารักษารวม"; do
      has_label "$l" || fail "summary not drawn: $l"
    done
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
  service)
    # The account strip and the sign-in window of a real (not mock) window,
    # signed out with nothing stored: the sign-in button opens the window,
    # and a token of the wrong form is refused and leaves the field empty.
    # With KAVRIN_SCREENSHOT_DIR set the window is kept as signin.png.
    KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    wait_for_label() { xv_wait "$1" 600; }
    # Press and release the left button over the middle of widget $1.
    click_widget() { xv_click "$1"; sleep 0.3; }
    wait_for_label "ยังไม่ได้ตั้งค่าการเชื่อมต่อกับเซิร์ฟเวอร์"
    click_widget "เข้าสู่ระบบ"
    wait_for_label "รหัสโทเคนของโรงพยาบาล"
    click_widget "token field"
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    xdotool type --delay 60 abc
    sleep 0.3
    click_widget "บันทึกและเข้าสู่ระบบ"
    wait_for_label "รูปแบบโทเคนไม่ถูกต้อง"
    has_label "บันทึกและเข้าสู่ระบบ" || fail "the sign-in window closed"
    if [ -n "${KAVRIN_SCREENSHOT_DIR:-}" ]; then
      sleep 0.5
      import -window "$win" "$KAVRIN_SCREENSHOT_DIR/signin.png" || fail "no screenshot signin"
    fi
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
  open-during-sign-in)
    # --open while the start-up sign-in waits on an endpoint that answers
    # after 2 s: in 10 starts of 10 the folder is loaded, once the sign-in
    # has ended. Then tables dropped while a sign-in waits are read after it.
    [ -n "${KAVRIN_FAKE_SERVICE:-}" ] || fail "KAVRIN_FAKE_SERVICE names no fake-analysis-service"
    gates=$(xv_mock_gates)
    token=tok_7zzzzzzzzzzzzzzzzzzzzzzzzz.7zzzzzzzzzzzzzzzzzzzzzzzzz7zzzzzzzzzzzzzzzzzzzzzzzzz
    # A script answering every account request after $1 ms with the
    # account the fake gives (its envelope dropped: the reply gets a new one).
    xv_start_fake --time-limit 290
    python3 - "$port" "$token" "$work/slow-2000.json" 2000 "$work/slow-20000.json" 20000 <<'PY'
import json, sys, urllib.request
req = urllib.request.Request('http://127.0.0.1:%s/v1/account' % sys.argv[1],
                             headers={'Authorization': 'Bearer ' + sys.argv[2]})
account = json.load(urllib.request.urlopen(req, timeout=30))
account.pop('request_id', None)
account.pop('server_time', None)
for path, delay in ((sys.argv[3], sys.argv[4]), (sys.argv[5], sys.argv[6])):
    reply = {'method': 'GET', 'path': '/v1/account', 'delay_ms': int(delay), 'body': json.dumps(account)}
    json.dump({'replies': [reply] * 60}, open(path, 'w'))
PY
    xv_stop_fake
    xv_start_fake --time-limit 290 --script "$work/slow-2000.json"
    signed_in_env=(KAVRIN_SERVICE_URL="http://127.0.0.1:$port/" KAVRIN_SERVICE_TOKEN="$token")
    late_grouper=0
    for i in $(seq 10); do
      u="$work/start-$i"
      mkdir -p "$u/home"
      env HOME="$u/home" XDG_DATA_HOME="$u/data" XDG_CONFIG_HOME="$u/config" "${signed_in_env[@]}" \
        KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" --open "$gates" --startup-timing "$u/timing" \
        2>"$work/err" & pid=$!
      win=$(window_of "$pid")
      for _ in $(seq 1200); do xv_has_exact "21 ครั้ง" && break; sleep 0.1; done
      xv_has_exact "21 ครั้ง" || fail "start $i: the opened folder was never loaded (timing: $(cut -f2 "$u/timing" | paste -sd,))"
      [ "$i" -eq 1 ] && xv_screenshot open-loaded-after-sign-in
      # The case of the fault: the grouper got ready after the sign-in began.
      if [ "$(grep -n $'\tgrouper prepared$' "$u/timing" | cut -d: -f1)" -gt \
           "$(grep -n $'\tcredentials start$' "$u/timing" | cut -d: -f1)" ]; then
        late_grouper=$((late_grouper + 1))
      fi
      close_and_wait "$pid" "$win"
      rm -f "$work/registry"
    done
    echo "open-during-sign-in: 10 of 10 starts loaded the folder; in $late_grouper the grouper was ready after the sign-in began" >&2
    xv_stop_fake

    # A drop while the sign-in waits (20 s) is read once the sign-in ends.
    xv_start_fake --time-limit 290 --script "$work/slow-20000.json"
    u="$work/drop"
    mkdir -p "$u/home"
    env HOME="$u/home" XDG_DATA_HOME="$u/data" XDG_CONFIG_HOME="$u/config" \
      KAVRIN_SERVICE_URL="http://127.0.0.1:$port/" KAVRIN_SERVICE_TOKEN="$token" \
      KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    for _ in $(seq 1200); do xv_has_exact "เริ่มวิเคราะห์" && ! xv_has_exact "กำลังเตรียมระบบจัดกลุ่ม DRG…" && break; sleep 0.1; done
    xv_has_exact "กำลังทำงาน โปรดรอสักครู่" || fail "the sign-in no longer waits when the grouper is ready"
    "$xdnd" "$win" "$gates"*.TXT || fail "the drop did not finish"
    xv_wait "จะอ่านไฟล์ที่วางเมื่องานที่ทำอยู่เสร็จ" 300
    xv_has_exact "21 ครั้ง" && fail "the drop was read while the sign-in waited"
    xv_screenshot drop-waits-for-sign-in
    xv_wait "21 ครั้ง" 1500
    xv_screenshot drop-loaded-after-sign-in
    close_and_wait "$pid" "$win"
    ;;
  mock-run-progress)
    # The progress view of a mock run of 5,000 admissions at the smallest
    # window: the count is the run's from its first frame and rises to
    # 5000/5000; the counters' labels are whole, clear of their values.
    claims=$(xv_generated 5000)
    KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" --mock --open "$claims" 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    xdotool windowsize "$win" 1120 720
    for _ in $(seq 1200); do
      xv_has_exact "5000 ครั้ง" && ! xv_has_exact "กำลังอ่านไฟล์…" && ! xv_has_exact "กำลังเตรียมระบบจัดกลุ่ม DRG…" && break
      sleep 0.1
    done
    xv_has_exact "5000 ครั้ง" || fail "the generated set was not loaded"
    sleep 0.5
    xv_click "เริ่มวิเคราะห์"
    : >"$work/counts"
    partial_shot=no
    for _ in $(seq 6000); do
      xv_has_exact "ต่อไป" && break
      count=$(awk -F'\t' '$2 ~ /^[0-9]+\/[0-9]+ ราย$/ { c = $2 } END { print c }' "$work/registry")
      if [ -n "$count" ]; then
        echo "$count" >>"$work/counts"
        n=${count%%/*}
        if [ "$partial_shot" = no ] && [ "$n" -gt 0 ] && [ "$n" -lt 5000 ]; then
          xv_screenshot progress-rising && partial_shot=yes
        fi
        if [ "$n" -eq 5000 ] && [ ! -f "$work/labels" ]; then
          cp "$work/registry" "$work/labels"
          xv_screenshot progress-done
        fi
      fi
      sleep 0.05
    done
    xv_has_exact "ต่อไป" || fail "the run did not reach the Review screen"
    [ -s "$work/counts" ] || fail "no count was drawn"
    grep -v '/5000 ราย$' "$work/counts" && fail "a count not of the run's 5000 admissions: $(sort -u "$work/counts" | paste -sd,)"
    cut -d/ -f1 "$work/counts" | sort -n -c || fail "the count went down: $(uniq "$work/counts" | paste -sd,)"
    grep -qx '5000/5000 ราย' "$work/counts" || fail "5000/5000 was never drawn: $(uniq "$work/counts" | paste -sd,)"
    python3 - "$work/labels" <<'PY' || fail "counter labels overlap their values"
import sys
rects = {}
for line in open(sys.argv[1], encoding='utf-8'):
    rect, _, label = line.rstrip('\n').partition('\t')
    rects[label] = [float(v) for v in rect.split()]
for label in ('ประมวลผลแล้ว', 'พบข้อเสนอ', 'ล้มเหลว', 'เวลาที่ใช้'):
    if label not in rects:
        sys.exit('no ' + label)
    row = [r for l, r in rects.items() if l != label and abs(r[1] - rects[label][1]) < 1 and r[0] > rects[label][0]]
    if not row or min(r[0] for r in row) < rects[label][2] + 31.5:
        sys.exit('label ' + label)
PY
    echo "mock-run-progress: counts drawn $(uniq "$work/counts" | paste -sd' ')" >&2
    close_and_wait "$pid" "$win"
    ;;
  numbers)
    # The mock set's Review screen at the first and at the smallest width,
    # every row selected in turn, then the Audit screen: no wrapped text of
    # the window breaks a number across two lines.
    KAVRIN_GUI_REGISTRY="$work/registry" KAVRIN_GUI_ACTIONS="$work/actions" "$testhost" --mock 2>"$work/err" &
    pid=$!
    win=$(window_of "$pid")
    xv_wait "ต่อไป"
    sleep 0.5
    ans=$(awk -F'\t' '$2 ~ /^MOCK-/ && $2 !~ /^MOCK-H[0-9]+$/ { print $2 }' "$work/registry" | sort -u)
    [ -n "$ans" ] || fail "no review rows"
    checked=0
    for width in 1500 1120; do
      [ "$width" = 1120 ] && { xdotool windowsize "$win" 1120 720; sleep 1; }
      for an in $ans; do
        xv_click "$an"
        sleep 0.5
        split=$(xv_number_split)
        [ -z "$split" ] || fail "a number broken at width $width, row $an: $split"
        checked=$((checked + $(grep -c $'\twrapped: ' "$work/registry" || true)))
        [ "$an" = MOCK-LOWER ] && xv_screenshot "numbers-review-$width"
      done
    done
    [ "$checked" -gt 0 ] || fail "no wrapped text was seen"
    for _ in $(seq 100); do
      xv_has_exact "ตรวจสอบข้อมูลส่งเบิก" && break
      echo review_next >"$work/actions"
      sleep 0.3
    done
    xv_wait "ข้อเสนอแก้ไข"
    sleep 0.5
    split=$(xv_number_split)
    [ -z "$split" ] || fail "a number broken on the Audit screen: $split"
    xv_screenshot numbers-audit-1120
    close_and_wait "$pid" "$win"
    ;;
  reanalyse-click)
    # Back from the Review screen of a generated set, the saved session is
    # looked up again; the first click on "วิเคราะห์ใหม่" opens the question,
    # 10 times of 10, also when it comes while the lookup still reads.
    claims=$(xv_generated 2000)
    KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" --mock --open "$claims" --autorun 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    during_lookup=0
    for i in $(seq 10); do
      xv_wait "ต่อไป"
      sleep 0.8  # past the screen guard
      xv_click "ย้อนกลับ"
      xv_wait "วิเคราะห์ใหม่" 300
      xv_has_exact "กำลังอ่านไฟล์…" && during_lookup=$((during_lookup + 1))
      xv_click "วิเคราะห์ใหม่"
      for _ in $(seq 600); do xv_has_exact "วิเคราะห์ข้อมูลชุดนี้ใหม่?" && break; sleep 0.05; done
      xv_has_exact "วิเคราะห์ข้อมูลชุดนี้ใหม่?" || fail "click $i: the first click on วิเคราะห์ใหม่ did not open the question"
      [ "$i" -eq 1 ] && { sleep 0.3; xv_screenshot reanalyse-question; }
      sleep 0.3
      xv_click "ยืนยันการวิเคราะห์ใหม่"
      for _ in $(seq 100); do xv_has_exact "วิเคราะห์ข้อมูลชุดนี้ใหม่?" || break; sleep 0.1; done
    done
    echo "reanalyse-click: 10 of 10 first clicks opened the question; $during_lookup came while the lookup read" >&2
    close_and_wait "$pid" "$win"
    ;;
  audit-large)
    # Review to Audit with a mock run of 5,000 admissions: the screen
    # appears with the busy line and frames keep coming while its rows are
    # built (the frame log of the test host), then the table is drawn.
    claims=$(xv_generated 5000)
    KAVRIN_GUI_REGISTRY="$work/registry" KAVRIN_GUI_ACTIONS="$work/actions" KAVRIN_GUI_FRAME_LOG="$work/frames" \
      "$testhost" --mock --open "$claims" --autorun 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    xv_wait "ต่อไป"
    sleep 1
    before=$(wc -l <"$work/frames")
    echo review_next >"$work/actions"
    busy_seen=no
    for _ in $(seq 3000); do
      if [ "$busy_seen" = no ] && xv_has_exact "กำลังทำงาน โปรดรอสักครู่" && xv_has_exact "ตรวจสอบข้อมูลส่งเบิก"; then
        busy_seen=yes
        xv_screenshot audit-building
      fi
      xv_has_exact "ข้อเสนอแก้ไข" && break
      sleep 0.02
    done
    xv_has_exact "ข้อเสนอแก้ไข" || fail "the Audit table was never drawn"
    sleep 0.5
    xv_screenshot audit-built
    read -r frames worst < <(tail -n +"$((before + 1))" "$work/frames" |
      awk -F'\t' '{ n++; if ($2 + 0 > w) w = $2 + 0 } END { print n, w }')
    echo "audit-large: busy line seen: $busy_seen; $frames frames from the click, the longest $worst ms" >&2
    [ "$frames" -ge 3 ] || fail "only $frames frames while the Audit screen was built"
    awk -v w="$worst" 'BEGIN { exit !(w < 400) }' || fail "a frame took $worst ms while the Audit screen was built"
    close_and_wait "$pid" "$win"
    ;;
  refused-admissions)
    # The mock set with one admission that the data limits refuse: run
    # headless with --export, then in the window: the banner counts it
    # (20 of 21), the incomplete banner shows, and the window's export
    # carries the incomplete mark in its workbook and report, as the
    # headless export does.
    claims=$(xv_refused_set refused)
    code=0
    "$kavrin" --mock --headless "$claims" --export --out "$work/refused.json" 2>"$work/headless-err" >/dev/null || code=$?
    [ "$code" -eq 5 ] || fail "headless exit $code: $(tail -n 3 "$work/headless-err")"
    grep -qx 'complete: 20/21' "$work/headless-err" || fail "headless: $(tail -n 3 "$work/headless-err")"
    h_pdf=$(sed -n 's/^pdf: //p' "$work/headless-err") h_xlsx=$(sed -n 's/^xlsx: //p' "$work/headless-err")
    xv_marked "$h_pdf" "$h_xlsx" || fail "the headless export lacks the incomplete mark"
    # The window analyses the set anew, without the headless run's session.
    rm -rf "$XDG_DATA_HOME/Kavrin/sessions" "$XDG_DATA_HOME/Kavrin/audit-history"
    KAVRIN_GUI_REGISTRY="$work/registry" KAVRIN_GUI_ACTIONS="$work/actions" \
      "$testhost" --mock --open "$claims" --autorun 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    xv_wait "ต่อไป"
    grep -qP '\tวิเคราะห์สมบูรณ์ 20/21 ราย • ' "$work/registry" ||
      fail "no 20/21 summary: $(cut -f2 "$work/registry" | grep 'วิเคราะห์สมบูรณ์')"
    xv_has_exact "ยกเลิกกลางคัน ผลนี้ไม่ครบทั้งชุด" || fail "no incomplete banner"
    xv_settle
    xv_screenshot refused-review
    for _ in $(seq 100); do xv_has_exact "ตรวจสอบข้อมูลส่งเบิก" && break; echo review_next >"$work/actions"; sleep 0.3; done
    xv_wait "ส่งออกไฟล์"
    sleep 0.7  # past the screen guard
    echo audit_export >"$work/actions"
    xv_wait "ส่งออกเรียบร้อย"
    xv_settle
    xv_screenshot refused-exported
    w_dir=$(ls -td "$XDG_DATA_HOME"/Kavrin/exports/*/ | head -n1)
    [ "$w_dir" != "$(dirname "$h_xlsx")/" ] || fail "the window wrote no export of its own"
    xv_marked "$(ls "$w_dir"chart_*.pdf | head -n1)" "${w_dir}summary.xlsx" ||
      fail "the window's export lacks the incomplete mark"
    close_and_wait "$pid" "$win"
    ;;
  run-limit)
    # 10,001 eligible admissions (one mock admission copied) in a window
    # signed in to the fake service: the start is refused with the Thai line
    # before any request, and nothing of a run is written.
    [ -n "${KAVRIN_FAKE_SERVICE:-}" ] || fail "KAVRIN_FAKE_SERVICE names no fake-analysis-service"
    gates=$(xv_mock_gates)
    claims=$work/claims-10001
    mkdir -p "$claims" && cp "$gates"*.TXT "$claims"/
    python3 - "$claims" MOCK-ADD 10001 <<'PY'
import os, sys
folder, an, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
def rows(name):
    return [l.rstrip('\r\n').split('|') for l in open(os.path.join(folder, name), encoding='utf-8')]
ipd = rows('IPD.TXT')
hn = next(r[ipd[0].index('HN')] for r in ipd[1:] if r[ipd[0].index('AN')] == an)
for name in os.listdir(folder):
    if not name.endswith('.TXT'):
        continue
    table = rows(name)
    head = table[0]
    a = head.index('AN') if 'AN' in head else -1
    h = head.index('HN') if 'HN' in head else -1
    if a < 0 and h < 0:
        continue
    out = ['|'.join(head)]
    for r in table[1:]:
        if (a >= 0 and r[a] != an) or (a < 0 and r[h] != hn):
            if a < 0:
                out.append('|'.join(r))
            continue
        for i in range(count):
            c = list(r)
            if a >= 0:
                c[a] = '%s-%d' % (an, i)
            if h >= 0:
                c[h] = '%s-%d' % (hn, i)
            out.append('|'.join(c))
    open(os.path.join(folder, name), 'w', encoding='utf-8').write('\n'.join(out) + '\n')
PY
    token=tok_7zzzzzzzzzzzzzzzzzzzzzzzzz.7zzzzzzzzzzzzzzzzzzzzzzzzz7zzzzzzzzzzzzzzzzzzzzzzzzz
    xv_start_fake --time-limit 290
    KAVRIN_SERVICE_URL="http://127.0.0.1:$port/" KAVRIN_SERVICE_TOKEN="$token" KAVRIN_GUI_REGISTRY="$work/registry" \
      "$testhost" --open "$claims" 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    for _ in $(seq 1800); do
      xv_has_exact "10001 ครั้ง" && xv_has_exact "เริ่มวิเคราะห์" && ! xv_has_exact "กำลังอ่านไฟล์…" &&
        ! xv_has_exact "กำลังทำงาน โปรดรอสักครู่" && break
      sleep 0.1
    done
    xv_has_exact "10001 ครั้ง" || fail "the set of 10,001 admissions was not loaded"
    sleep 0.5
    xv_click "เริ่มวิเคราะห์"
    line="ข้อมูลชุดนี้มีผู้ป่วยในที่ส่งวิเคราะห์ได้ 10001 ราย เกินจำนวนที่วิเคราะห์ได้ในครั้งเดียว (10000 ราย) กรุณาแบ่งข้อมูลเป็นชุดละไม่เกิน 10000 ราย แล้ววิเคราะห์ทีละชุด"
    xv_wait "$line" 1800
    xv_has_exact "เริ่มวิเคราะห์" || fail "the window left the Start screen"
    xv_settle
    xv_screenshot run-limit
    journals=$XDG_DATA_HOME/Kavrin/request-journals
    written=$(find "$journals" -type f 2>/dev/null | head -n 5 || true)
    [ -z "$written" ] || fail "written for a refused run: $written"
    close_and_wait "$pid" "$win"
    ;;
  table-layout)
    # At the smallest window (1120 x 720): the Review headers stand clear
    # of the table's left edge and the last column comes into view by
    # scrolling sideways; Audit rows of a generated set are as tall as
    # their text, one line in at most two lines' height, each approve box
    # on its row's first line.
    KAVRIN_GUI_REGISTRY="$work/registry" "$testhost" --mock 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    xdotool windowsize "$win" 1120 720
    xv_wait "ต่อไป"
    xv_settle
    xv_screenshot layout-review
    import -window "$win" "$work/review.ppm" || fail "no screenshot"
    read -r x0 y0 x1 y1 <<<"$(rect_of "อนุมัติ")"
    [ -n "$y1" ] || fail "no approve header"
    # The header's fill begins where the table does; its title must not
    # touch that edge (a glyph reaching left of it was cut there).
    python3 - "$work/review.ppm" "${x0%.*}" "$(((${y0%.*} + ${y1%.*}) / 2))" <<'PY' || fail "the approve header touches the table's edge"
import sys
data = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    start = pos
    while not data[pos:pos + 1].isspace():
        pos += 1
    fields.append(data[start:pos])
pos += 1
width = int(fields[1])
x0, y = int(sys.argv[2]), int(sys.argv[3])
px = lambda x: data[pos + (y * width + x) * 3: pos + (y * width + x) * 3 + 3]
fill = px(x0 + 60)  # the header's fill, right of the title
edge = x0
while edge > 0 and px(edge - 1) == fill:
    edge -= 1
sys.exit(0 if x0 - edge >= 2 else 1)
PY
    [ "$(rect_of "ความมั่นใจ" | awk '{ print ($1 > 600) }')" = 1 ] || fail "the last column is in view unscrolled"
    read -r x0 y0 x1 y1 <<<"$(rect_of "approve 0")"
    xdotool mousemove --window "$win" $((${x1%.*} + 150)) $(((${y0%.*} + ${y1%.*}) / 2))
    for _ in $(seq 30); do xdotool click 7; sleep 0.05; done
    sleep 0.5
    [ "$(rect_of "ความมั่นใจ" | awk '{ print ($3 <= 600) }')" = 1 ] ||
      fail "the last column was not reached by scrolling: $(rect_of "ความมั่นใจ")"
    xv_screenshot layout-review-scrolled
    close_and_wait "$pid" "$win"
    rm -f "$work/registry"

    claims=$(xv_generated 300)
    KAVRIN_GUI_REGISTRY="$work/registry" KAVRIN_GUI_ACTIONS="$work/actions" \
      "$testhost" --mock --open "$claims" --autorun 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    xdotool windowsize "$win" 1120 720
    xv_wait "ต่อไป"
    for _ in $(seq 100); do xv_has_exact "ข้อเสนอแก้ไข" && break; echo review_next >"$work/actions"; sleep 0.3; done
    xv_wait "ข้อเสนอแก้ไข"
    xv_settle
    xv_screenshot layout-audit
    python3 - "$work/registry" <<'PY' || fail "audit rows"
import re, sys
rows, boxes = [], []
for line in open(sys.argv[1], encoding='utf-8'):
    rect, _, label = line.rstrip('\n').partition('\t')
    r = [float(v) for v in rect.split()]
    if re.match(r'AN \S+ สิทธิ ', label):
        rows.append(r)
    elif label.startswith('approve '):
        boxes.append((label, r))
rows.sort(key=lambda r: r[1])
if len(rows) < 4 or not boxes:
    sys.exit('rows %d, boxes %d' % (len(rows), len(boxes)))
line = rows[0][3] - rows[0][1]
pitches = [b[1] - a[1] for a, b in zip(rows, rows[1:])]
if min(pitches) > 2 * line:
    sys.exit('the shortest row is %.1f high, lines are %.1f' % (min(pitches), line))
for label, b in boxes:
    mid = (b[1] + b[3]) / 2
    row = [r for r in rows if r[1] - 20 < mid < r[3] + 20]
    if not row or abs(mid - (row[0][1] + row[0][3]) / 2) > 1:
        sys.exit('%s is not on its row\'s first line' % label)
print('audit rows: %d drawn, shortest %.0f, %d boxes on their first lines' % (len(rows), min(pitches), len(boxes)),
      file=sys.stderr)
PY
    close_and_wait "$pid" "$win"
    ;;
  lease-lapsed)
    # A paid run whose lease lapses at its first pass (the fake lets it):
    # the Review screen says in Thai that the lease lapsed, that the service
    # released the credits it had not debited and that "วิเคราะห์ต่อ"
    # reserves them again; "วิเคราะห์ต่อ" then finishes the run, and the
    # fake's books are clean. With KAVRIN_SCREENSHOT_DIR set the screen of
    # the lapsed run is kept as lease-lapsed.png.
    [ -n "${KAVRIN_FAKE_SERVICE:-}" ] || fail "KAVRIN_FAKE_SERVICE names no fake-analysis-service"
    gates=$(xv_mock_gates)
    token=tok_7zzzzzzzzzzzzzzzzzzzzzzzzz.7zzzzzzzzzzzzzzzzzzzzzzzzz7zzzzzzzzzzzzzzzzzzzzzzzzz
    xv_start_fake --time-limit 280 --credits 200 --lapse-at-first-pass
    KAVRIN_SERVICE_URL="http://127.0.0.1:$port/" KAVRIN_SERVICE_TOKEN="$token" KAVRIN_GUI_REGISTRY="$work/registry" \
      "$testhost" --open "$gates" 2>"$work/err" & pid=$!
    win=$(window_of "$pid")
    for _ in $(seq 1200); do
      xv_has_exact "21 ครั้ง" && xv_has_exact "เริ่มวิเคราะห์" && ! xv_has_exact "กำลังทำงาน โปรดรอสักครู่" && break
      sleep 0.1
    done
    xv_has_exact "21 ครั้ง" || fail "the mock claim set was not loaded"
    sleep 0.5
    xv_click "เริ่มวิเคราะห์"
    lapsed_text="งานหยุดกลางคัน เพราะเวลาจองงานกับเซิร์ฟเวอร์หมดลง"
    for _ in $(seq 1800); do grep -qF -- "$lapsed_text" "$work/registry" 2>/dev/null && break; sleep 0.1; done
    grep -qF -- "$lapsed_text" "$work/registry" || fail "the lapsed lease was never said (registry: $(cut -f2 "$work/registry" | head -n 60 | paste -sd'|'))"
    grep -qF -- "กด วิเคราะห์ต่อ เพื่อจองเครดิตเหล่านั้นอีกครั้งและทำต่อ" "$work/registry" || fail "what วิเคราะห์ต่อ does was not said"
    xv_wait "วิเคราะห์ต่อ"
    sleep 0.5
    xv_screenshot lease-lapsed
    # Back on the Start screen the saved run is offered to continue (the
    # button names when it was saved).
    xv_click "ย้อนกลับ"
    continue_label=
    for _ in $(seq 600); do
      continue_label=$(awk -F'\t' 'index($2, "วิเคราะห์ต่อ (") == 1 { l = $2 } END { print l }' "$work/registry" 2>/dev/null)
      [ -n "$continue_label" ] && break
      sleep 0.1
    done
    [ -n "$continue_label" ] || fail "the lapsed run was not offered to continue"
    sleep 0.5
    xv_click "$continue_label"
    ledger_clean() {
      python3 - "$port" 2>/dev/null <<'PY'
import json, sys, urllib.request
books = json.load(urllib.request.urlopen('http://127.0.0.1:%s/__ledger' % sys.argv[1], timeout=30))
runs = books['ledger']['runs']
ok = books['invariants'] == 'ok' and len(runs) == 1 and \
    all(r['closed'] and r['debited'] + r['released'] == r['reserved'] for r in runs)
sys.exit(0 if ok else 1)
PY
    }
    for _ in $(seq 1800); do ledger_clean && break; sleep 0.1; done
    ledger_clean || fail "the continued run did not end with clean books"
    xv_wait "ต่อไป"
    grep -qF -- "$lapsed_text" "$work/registry" && fail "the lapsed lease is still said after the run was finished"
    close_and_wait "$pid" "$win"
    kill "$fake_pid" 2>/dev/null || true
    ;;
  repaint)
    "$testhost" --repaint-probe || fail "a repaint from another thread did not wake the loop"
    ;;
  *) fail "unknown case" ;;
esac
