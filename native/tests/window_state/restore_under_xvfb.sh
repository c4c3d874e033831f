#!/usr/bin/env bash
# The real application under Xvfb: a moved and resized main window is saved at
# exit and comes back at the same place and size on the next start. Then a
# start whose log folder cannot be made says so once and runs on without logs,
# and one without a display ends with status 101.
set -euo pipefail
app=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  display=$(cat "$work/display")
  [ -n "$display" ] && break
  sleep 0.1
done
export DISPLAY=":$display" GDK_BACKEND=x11 HOME="$work/home" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

main_window() {
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name '^VELTO Finder$' 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  echo "no main window" >&2
  return 1
}

geometry() {
  xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr '\n' ' '
}

"$app" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)
window=$(main_window)
named=$(cat /proc/"$first"/task/*/comm | grep -cx 'velto-finder-rt' || true)
[ "$named" -eq 2 ] || { echo "expected the two runtime workers, found $named"; exit 1; }
xdotool windowsize "$window" 1000 700
xdotool windowmove "$window" 210 140
for _ in $(seq 50); do
  [ "$(geometry "$window")" = "X=210 Y=140 WIDTH=1000 HEIGHT=700 " ] && break
  sleep 0.1
done
sleep 0.5
kill -TERM "$first"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || { echo "first run ended with $status"; cat "$work/first.log"; exit 1; }

settings="$XDG_DATA_HOME/com.velto.finder/settings.json"
show_logs() { cat "$work/first.log" "$work/second.log" "$XDG_STATE_HOME"/com.velto.finder/logs/* 2>/dev/null || true; }
grep -q '"window.main"' "$settings" || { echo "nothing saved"; cat "$settings" 2>/dev/null; show_logs; exit 1; }
echo "saved: $(tr -d ' \n' <"$settings")"
log_file=$(ls "$XDG_STATE_HOME"/com.velto.finder/logs/velto-finder.[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9].log | head -1)
first_line='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z  INFO ThreadId\(01\) velto_finder_lib::logging: VELTO Finder logging initialized$'
head -1 "$log_file" | grep -qE "$first_line" || { echo "first log line:"; head -1 "$log_file"; exit 1; }
! grep -q 'Log directory' "$log_file" || { echo "a DEBUG line reached the file"; exit 1; }
[ "$(stat -c %a "$log_file")" = 600 ] || { echo "log file mode $(stat -c %a "$log_file")"; exit 1; }

"$app" >"$work/second.log" 2>&1 &
second=$!
pids+=($second)
window=$(main_window)
for _ in $(seq 50); do
  now=$(geometry "$window")
  [ "$now" = "X=210 Y=140 WIDTH=1000 HEIGHT=700 " ] && break
  sleep 0.1
done
echo "restored: $now"
[ "$now" = "X=210 Y=140 WIDTH=1000 HEIGHT=700 " ] || { show_logs; exit 1; }
kill -TERM "$second"
wait "$second" || true

echo "not a folder" >"$work/state-file"
XDG_STATE_HOME="$work/state-file" "$app" >"$work/third.out" 2>"$work/third.err" &
third=$!
pids+=($third)
main_window >/dev/null
expected="Failed to initialize logging: cannot create $work/state-file/com.velto.finder/logs: Not a directory"
grep -qxF "$expected" "$work/third.err" || { echo "stderr was:"; cat "$work/third.err"; exit 1; }
[ "$(grep -c 'Failed to initialize logging' "$work/third.err")" -eq 1 ]
kill -TERM "$third"
status=0
wait "$third" || status=$?
[ "$status" -eq 0 ] || { echo "run without logs ended with $status"; exit 1; }
echo "ran without logs"

# A shell that cannot be built is fatal: its message on stderr, status 101.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$app" >"$work/fourth.out" 2>"$work/fourth.err" || status=$?
[ "$status" -eq 101 ] || { echo "start without a display ended with $status"; cat "$work/fourth.err"; exit 1; }
grep -q 'cannot open the display' "$work/fourth.err" || { echo "stderr was:"; cat "$work/fourth.err"; exit 1; }
echo "fatal start-up ends with 101"
