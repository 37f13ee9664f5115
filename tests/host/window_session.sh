#!/usr/bin/env bash
# One session of the real window under a virtual display and a private bus:
# usage: window_session.sh <test host> <output folder>. Every step leaves its
# result in the output folder for the test to check; nothing keeps running.
set -u
app=$1
out=$2
mkdir -p "$out/bin" "$out/home"
cat > "$out/bin/xdg-open" <<'STANDIN'
#!/bin/sh
printf '%s\n' "$1" >> "$VELMORA_REPORT"
STANDIN
chmod +x "$out/bin/xdg-open"
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache"
export PATH="$out/bin:$PATH" VELMORA_REPORT="$out/report.txt" NO_AT_BRIDGE=1
: > "$out/report.txt"

wait_for() {  # <count> <label>: until the report holds that many lines of the label
  for _ in $(seq 1 300); do
    [ "$(grep -c "report.invalid/$2" "$out/report.txt")" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "timed out waiting for $2" >> "$out/steps.txt"
  return 1
}

"$app" 'velmora-studio://auth-callback#launch=1' > "$out/app.out" 2> "$out/app.err" &
pid=$!
wait_for 1 ready

timeout 20 "$app" 'velmora-studio://auth-callback#access_token=x&n=2' > "$out/second.out" 2>&1
echo $? > "$out/second.rc"
wait_for 2 deep-link

win=$(xwininfo -root -tree | awk '/"Velmora Studio"/ {print $1; exit}')
xwininfo -id "$win" > "$out/xwininfo.txt" 2>&1
xprop -id "$win" WM_NAME WM_NORMAL_HINTS > "$out/xprop.txt" 2>&1

# With no window manager the pin is seen as the request sent to one.
timeout 10 xev -root -event substructure > "$out/xev.txt" 2>&1 &
watcher=$!
sleep 0.5
timeout 20 "$app" 'velmora-studio://auth-callback#pin' > /dev/null 2>&1
wait_for 1 pinned
sleep 0.5
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null

sleep 1
import -window "$win" "$out/shot.png" 2>> "$out/steps.txt"

timeout 20 "$app" 'velmora-studio://auth-callback#restart' > /dev/null 2>&1
wait_for 2 ready

timeout 20 "$app" 'velmora-studio://auth-callback#quit' > /dev/null 2>&1
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "still running" >> "$out/steps.txt"
  kill "$pid"
fi
wait "$pid"
echo $? > "$out/app.rc"
