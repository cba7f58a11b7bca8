#!/usr/bin/env bash
# Runs a program on a private X screen of 1280x800 (or TT_SCREEN_SIZE, such
# as 1920x1080) with openbox as its window manager and no desktop
# environment. Usage: on_private_screen.sh PROGRAM [ARGS...]
set -uo pipefail
work="$(mktemp -d)"
cleanup() {
  if [[ -n "${wm_pid:-}" ]]; then
    local openbox
    openbox="$(pgrep -P "$wm_pid")"
    kill "$wm_pid" 2>/dev/null
    [[ -n "$openbox" ]] && kill $openbox 2>/dev/null
  fi
  [[ -n "${x_pid:-}" ]] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
  # A window manager that went away mid-test explains a test that saw no
  # window in front: say so where the test's output is read.
  if grep -q "^openbox ended" "$work/openbox.log" 2>/dev/null; then
    echo "openbox ended while the test ran; its output:" >&2
    cat "$work/openbox.log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 "${TT_SCREEN_SIZE:-1280x800}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pid=$!
display=""
for _ in $(seq 600); do
  display="$(head -n1 "$work/displayfd" 2>/dev/null)"
  [[ -n "$display" ]] && break
  kill -0 "$x_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$display" ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION WAYLAND_DISPLAY
export DISPLAY=":$display"
# Settings of its own where asked: runs of one program side by side would
# otherwise share a window's saved place (one maximised, the next opening
# maximised too).
if [[ -n "${TT_PRIVATE_SETTINGS:-}" ]]; then
  export XDG_CONFIG_HOME="$work/config"
  mkdir -p "$XDG_CONFIG_HOME"
fi
# Kept running for the whole test: without a window manager no window is
# ever in front and clicks give no focus, so a capture reads nothing.
keep_window_manager() {
  while :; do
    openbox --sm-disable
    echo "openbox ended (exit $?); started again"
    sleep 0.2
  done >>"$work/openbox.log" 2>&1
}
keep_window_manager &
wm_pid=$!
announced=""
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && { announced=1; break; }
  sleep 0.1
done
[[ -n "$announced" ]] || { echo "openbox did not come up on $DISPLAY"; cat "$work/openbox.log"; exit 1; }
# It announces itself before it has taken over the screen.
sleep 1
"$@"
