#!/usr/bin/env bash
# The whole window path under an X server of its own:
#   gui_scenario.sh KAVRIN TESTHOST XDND_DROP KAVRIN_DEV ARTIFACTS
# The mock gate set is dropped on an empty window, analysed, one proposal
# ticked, the audit passed and the export written; a new job brings back the
# empty start screen. A second start on the same tables asks before
# analysing them again, and the program without a display refuses to start.
# The window runs in the test host (the product's window with the widget
# registry), from which every click takes its position. Every wait is
# bounded and waits for something the program writes: the timing file, the
# session, the export folder, a frame of the registry or a screenshot.
# Screenshots of every step are kept in ARTIFACTS (emptied first).
set -euo pipefail
kavrin=$1 testhost=$2 xdnd=$3 kavrin_dev=$4 artifacts=$5

fail() { echo "gui_scenario: $*" >&2; exit 1; }

for tool in Xvfb xdpyinfo xwininfo xdotool import convert compare unzip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

work=$(mktemp -d)
xvfb_pid='' app_pid=''
cleanup() {
  # Only the processes this script started, by their ids.
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset LOCALAPPDATA KAVRIN_MOCK
rm -rf "$artifacts"
mkdir -p "$artifacts"
cd "$work"

# --- the X server -----------------------------------------------------------
# Other test runs start X servers at the same time: the server picks a free
# display number itself (-displayfd), taking it under its lock file, so two
# runs never share one display. -noreset: else the server starts over each
# time its last client leaves (xdpyinfo, just below, or a program between
# two steps), and a program connecting in those moments is refused.
start_xvfb() {
  : >"$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local n=''
  for _ in $(seq 200); do
    n=$(head -n 1 "$work/display" 2>/dev/null)
    if [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      export DISPLAY=":$n"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "no X server could be started (last log: $(cat "$work/xvfb.log" 2>/dev/null))"
}

# --- waits ------------------------------------------------------------------
# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 0.1 s.
wait_for() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      fail "the window ended while waiting for $what (log: $(cat "$work/err" 2>/dev/null))"
    fi
    sleep 0.1
  done
  fail "timed out after $seconds s waiting for $what"
}

registry="$work/registry"
has_label() { awk -F'\t' -v l="$1" '$2 == l { found = 1 } END { exit !found }' "$registry" 2>/dev/null; }
lacks_label() { ! has_label "$1"; }
has_all() { local l; for l in "$@"; do has_label "$l" || return 1; done; }
# The rectangle "x0 y0 x1 y1" (window points) of the widget labelled $1.
rect_of() { awk -F'\t' -v l="$1" '$2 == l { r = $1 } END { print r }' "$registry"; }

# The registry is replaced by a rename after each frame: a new inode is a
# newer frame. An idle window still draws a frame every second.
frame_id() { stat -c %i "$registry" 2>/dev/null || echo none; }
frame_after() { [ "$(frame_id)" != "$1" ]; }
# next_frames N: waits until N more frames were drawn.
next_frames() {
  local n
  for ((n = $1; n > 0; n--)); do wait_for 30 "a new frame" frame_after "$(frame_id)"; done
}

# --- the window ---------------------------------------------------------------
window_of() {
  local pid=$1 id=
  find_window() {
    id=$(xdotool search --pid "$pid" --class kavrin 2>/dev/null | head -n1 || true)
    [ -n "$id" ]
  }
  wait_for 60 "the window" find_window
  echo "$id"
}

# Starts the test host with the given arguments; sets app_pid and win.
launch() {
  rm -f "$registry"
  KAVRIN_GUI_REGISTRY="$registry" "$testhost" "$@" 2>"$work/err" &
  app_pid=$!
  win=$(window_of "$app_pid")
  wait_for 60 "the first frame" test -s "$registry"
  read -r win_x win_y < <(xwininfo -id "$win" |
    awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
}

# Closes the window like the window manager and expects exit code 0.
close_window() {
  local code=0
  "$xdnd" --close "$win" || fail "xdnd-drop --close failed"
  wait "$app_pid" || code=$?
  app_pid=
  [ "$code" -eq 0 ] || fail "exit code $code after closing (log: $(cat "$work/err"))"
}

# Keeps the pointer off the window so that no widget is drawn hovered, then
# saves the window as ARTIFACTS/$1.png once two more frames are shown.
shot() {
  xdotool mousemove 1590 990
  next_frames 2
  import -window "$win" "$artifacts/$1.png" || fail "no screenshot $1"
}

# Clicks the middle of the widget labelled $1.
click() {
  local r x0 y0 x1 y1
  r=$(rect_of "$1")
  [ -n "$r" ] || fail "no widget '$1' to click (registry: $(cut -f2 "$registry" | paste -sd'|'))"
  read -r x0 y0 x1 y1 <<<"$r"
  xdotool mousemove "$(awk -v a="$win_x" -v b="$x0" -v c="$x1" 'BEGIN { printf "%d", a + (b + c) / 2 }')" \
    "$(awk -v a="$win_y" -v b="$y0" -v c="$y1" 'BEGIN { printf "%d", a + (b + c) / 2 }')" click 1
}

# An action within 0.6 s of a screen change is ignored by the window: after
# each change the script lets this guard pass before the next click.
guard() { sleep 0.7; }

# The number of pixels of the widget $1 close to the colour $2 in a fresh
# screenshot of the window.
pixels_near() {
  local x0 y0 x1 y1
  read -r x0 y0 x1 y1 <<<"$(rect_of "$1")"
  import -window "$win" "$work/probe.png" 2>/dev/null || return 1
  convert "$work/probe.png" -crop "$(awk -v a="$x0" -v b="$y0" -v c="$x1" -v d="$y1" \
    'BEGIN { printf "%dx%d+%d+%d", c - a, d - b, a, b }')" +repage \
    -alpha off -fuzz 6% -fill '#FF00FF' -opaque "$2" -fill black +opaque '#FF00FF' -fill white -opaque '#FF00FF' \
    -format '%[fx:round(mean * w * h)]' info:
}
# The check mark of a ticked box.
ticked() { [ "$(pixels_near "$1" '#4296FA')" -gt 5 ]; }
# An enabled button's text is black; a disabled one's is grey.
enabled() { [ "$(pixels_near "$1" '#000000')" -gt 5 ]; }

session_saved() { compgen -G "$XDG_DATA_HOME/Kavrin/sessions/*.json" >/dev/null; }
export_zip() { compgen -G "$XDG_DATA_HOME/Kavrin/exports/export_*/export_*.zip" | head -n1; }
exported() { [ -n "$(export_zip)" ]; }

# --- the scenario ---------------------------------------------------------------
gates=$("$kavrin_dev" mock gates 2>"$work/dev-err") || fail "kavrin-dev mock gates: $(cat "$work/dev-err")"
[ -d "$gates" ] || fail "no gate folder: $gates"
mapfile -t tables < <(find "$gates" -maxdepth 1 -name '*.TXT' | sort)
[ "${#tables[@]}" -eq 16 ] || fail "the gate folder holds ${#tables[@]} tables, not 16"

start_xvfb
mkdir -p "$work/empty"

launch --mock --open "$work/empty" --startup-timing "$work/tm"
startup_ready() { grep -q $'\tstartup ready$' "$work/tm" 2>/dev/null; }
wait_for 180 '"startup ready" in the timing file' startup_ready
wait_for 60 "the empty start screen" has_all "เริ่มวิเคราะห์" "ยังขาด (จำเป็น)"
shot 1-start

"$xdnd" "$win" "${tables[@]}" || fail "the drop did not finish"
wait_for 120 "the filled checklist" has_all "ผู้ป่วย" "21 ครั้ง"
wait_for 60 "the start button enabled" enabled "เริ่มวิเคราะห์"
shot 2-checklist

click "เริ่มวิเคราะห์"
wait_for 300 "the session file" session_saved
mock_banner="ข้อเสนอทั้งหมดมาจากโหมดทดสอบ ไม่ใช่ AI จริง"
wait_for 60 "the Review screen" has_all "$mock_banner" "ต่อไป" "approve 0"
shot 3-review

guard
click "approve 0"
wait_for 30 "the first proposal ticked" ticked "approve 0"
shot 4-ticked

guard
click "ต่อไป"
wait_for 60 "the Audit screen" has_all "ตรวจสอบข้อมูลส่งเบิก" "ส่งออกไฟล์"
shot 5-audit

guard
click "ส่งออกไฟล์"
wait_for 300 "the export folder" exported
wait_for 60 "the Exported screen" has_all "ส่งออกเรียบร้อย" "ไฟล์ ZIP" "เริ่มงานใหม่"
shot 6-exported
# The archive the screen lists is the one written, and it holds the tables.
listed=$(cut -f2 "$registry" | grep '\.zip$' | head -n1)
[ "$listed" = "$(export_zip)" ] || fail "the screen lists '$listed', the export wrote '$(export_zip)'"
# The names are read once: under pipefail, a grep -q that stops at its match
# while unzip still writes fails the pipe (SIGPIPE), on a busy machine.
names=$(unzip -Z1 "$listed")
for t in "${tables[@]}"; do
  grep -qxF "$(basename "$t")" <<<"$names" || fail "$(basename "$t") is not in $listed: $names"
done

guard
click "เริ่มงานใหม่"
start_again() { has_label "เริ่มวิเคราะห์" && lacks_label "ส่งออกเรียบร้อย" && lacks_label "ผู้ป่วย"; }
wait_for 60 "the start screen after a new job" start_again
shot 7-start-again
# The same empty start screen as at first, but for a few pixels.
diff_px=$(compare -metric AE "$artifacts/1-start.png" "$artifacts/7-start-again.png" null: 2>&1 || true)
[[ "$diff_px" =~ ^[0-9]+$ ]] || fail "compare: $diff_px"
[ "$diff_px" -le 200 ] || fail "the start screen after a new job differs from the first in $diff_px pixels"
close_window

# The same tables again, analysed by themselves: their saved result makes
# the window ask first; Escape closes the question.
launch --mock --open "$gates" --autorun
wait_for 180 "the re-analysis question" has_label "วิเคราะห์ข้อมูลชุดนี้ใหม่?"
shot 8-reanalysis
# The key is held over a few frames: ImGui reads whether a key is down at
# each frame, so a press and release within one frame would go unseen.
xdotool mousemove "$((win_x + 5))" "$((win_y + 5))"
xdotool windowfocus "$win" 2>/dev/null || true
xdotool keydown Escape
next_frames 2
xdotool keyup Escape
wait_for 30 "the question closed" lacks_label "วิเคราะห์ข้อมูลชุดนี้ใหม่?"
shot 9-reanalysis-closed
close_window

# Without a display the program refuses to start.
code=0
DISPLAY='' "$kavrin" --mock 2>"$work/nodisplay" || code=$?
[ "$code" -eq 1 ] || fail "exit code $code without a display"
[ "$(head -c 7 "$work/nodisplay")" = "Error: " ] || fail "standard error without a display: $(cat "$work/nodisplay")"
echo "gui_scenario: passed; screenshots in $artifacts"
