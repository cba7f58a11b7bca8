#!/usr/bin/env bash
# Runs a program on a private X screen of 1280x800 (or TT_SCREEN_SIZE, such
# as 1920x1080) with openbox as its window manager and no desktop
# environment. Usage: on_private_screen.sh PROGRAM [ARGS...]
set -uo pipefail
work="$(mktemp -d)"
cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null
  [[ -n "${x_pid:-}" ]] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 "${TT_SCREEN_SIZE:-1280x800}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pid=$!
display=""
for _ in $(seq 100); do
  display="$(head -n1 "$work/displayfd" 2>/dev/null)"
  [[ -n "$display" ]] && break
  sleep 0.1
done
[[ -n "$display" ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION WAYLAND_DISPLAY
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
  sleep 0.1
done
# It announces itself before it has taken over the screen.
sleep 1
"$@"
