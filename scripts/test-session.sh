#!/usr/bin/env bash
# Runs inside the private D-Bus session of scripts/test.sh: starts the
# services the tests need, runs ctest, stops them again.
set -euo pipefail
pids=()
# What the session bus started on demand (the desktop portal, its document
# store) would outlive it: the bus names itself in each such service's
# environment, and those are stopped by their ids too.
bus_children() {
  local environ
  for environ in /proc/[0-9]*/environ; do
    if grep -qzxF "DBUS_STARTER_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-none}" "$environ" 2>/dev/null; then
      environ="${environ%/environ}"
      echo "${environ#/proc/}"
    fi
  done
}
cleanup() {
  for p in "${pids[@]}" $(bus_children); do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# A throw-away home so that keyring files and settings never reach the real one.
TT_TEST_HOME="$(mktemp -d)"
export HOME="$TT_TEST_HOME" XDG_DATA_HOME="$TT_TEST_HOME/data" XDG_CONFIG_HOME="$TT_TEST_HOME/config" \
       XDG_CACHE_HOME="$TT_TEST_HOME/cache" XDG_RUNTIME_DIR="$TT_TEST_HOME/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The desktop portal, where something starts it, finds no backend: no test
# changes with the portal backends the machine has installed. Tests that
# model a desktop's portals choose their own folder.
mkdir -p "$TT_TEST_HOME/portals"
export XDG_DESKTOP_PORTAL_DIR="$TT_TEST_HOME/portals"
dbus-update-activation-environment XDG_DESKTOP_PORTAL_DIR 2>/dev/null || true

# Secret Service: an unlocked login keyring (empty password).
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export TT_SECRET_SERVICE=1
fi

# X server for tests that need a real one (key grab, synthetic input, screenshots).
# Xvfb picks a free display itself and names it once it answers: two test
# sessions at once (or a desktop) never share one, and the first tests never
# start before it takes connections.
if command -v Xvfb >/dev/null; then
  exec 4<> "$TT_TEST_HOME/xvfb-display"
  Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp >"$TT_TEST_HOME/xvfb.log" 2>&1 &
  pids+=($!)
  xvfb=$!
  for _ in $(seq 1 1200); do
    [ -s "$TT_TEST_HOME/xvfb-display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  n="$(head -n1 "$TT_TEST_HOME/xvfb-display" 2>/dev/null)"
  if [ -n "$n" ]; then
    export DISPLAY=":$n"
  else
    echo "test-session: Xvfb did not start:" >&2
    cat "$TT_TEST_HOME/xvfb.log" >&2
  fi
  exec 4>&-
fi

# The accessibility bus with its registry (at-spi2-core): the selection tests
# read real applications through it. Started as D-Bus activation would start
# it, without the X root window property that makes Qt switch accessibility
# on by itself, so that applications go by the desktop's accessibility switch.
# The registry is started by the accessibility bus when first asked. The
# switch is kept in memory: it never reaches the user's desktop settings.
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  env -u DISPLAY GSETTINGS_BACKEND=memory /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 600); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true && break
    sleep 0.1
  done
fi

cd "$TT_BUILD_DIR"
ctest --output-on-failure -j"${TT_JOBS:-$(nproc)}" "$@"
