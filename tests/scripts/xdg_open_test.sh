#!/usr/bin/env bash
# Registers a stand-in program with register-desktop-entry.sh and follows a
# sign-in link with xdg-open under Xvfb and openbox, where xdg-open finds no
# desktop environment and reads the entry's Exec key itself. Usage:
# xdg_open_test.sh REGISTER_SCRIPT
set -uo pipefail
register="$1"
work="$(mktemp -d)"
failures=0
cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null
  [[ -n "${x_pid:-}" ]] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A private display with a plain window manager; no desktop environment
# variable survives, so xdg-open takes its generic path.
exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
x_pid=$!
for _ in $(seq 100); do
  display="$(head -n1 "$work/displayfd" 2>/dev/null)"
  [[ -n "$display" ]] && break
  sleep 0.1
done
[[ -n "$display" ]] || { echo "FAIL: Xvfb did not start"; exit 1; }
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION GNOME_DESKTOP_SESSION_ID \
  MATE_DESKTOP_SESSION_ID XDG_SESSION_DESKTOP BROWSER WAYLAND_DISPLAY
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
sleep 0.5

# One home per case: the entry, the scheme handler and the program.
# Columns: case name | folder the program sits in (under the case's home) |
# expected Exec value (@ is the program's full path) | whether a plain
# xdg-open can start it.
cases=(
  "plain path|opt/tacktrove/bin|@|yes"
  "dots and dashes|apps/tack-trove_2.0/bin|@|yes"
  "space in a folder|my apps/bin|\"@\"|no"
  "dollar and quote|odd\$dir/a\"b|quoted-escaped|no"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name folder expected startable <<<"$row"
  home="$work/home-${name// /-}"
  bin="$home/$folder"
  mkdir -p "$bin" "$home/.config"
  program="$bin/tacktrove"
  received="$home/received"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s"\n' "$received" >"$program"
  chmod +x "$program"
  log="$home/register.log"
  if ! HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
      bash "$register" "$program" >"$log" 2>&1; then
    fail "$name: registration failed: $(cat "$log")"
    continue
  fi
  entry="$home/.local/share/applications/com.orlin.app.desktop"
  exec_line="$(grep -m1 '^Exec=' "$entry")"
  case "$expected" in
    @) want="Exec=$program %u" ;;
    \"@\") want="Exec=\"$program\" %u" ;;
    quoted-escaped)
      escaped="${program//\$/\\\\\$}"
      escaped="${escaped//\"/\\\\\"}"
      want="Exec=\"$escaped\" %u"
      ;;
  esac
  [[ "$exec_line" == "$want" ]] || fail "$name: $exec_line, expected $want"
  # Debian's validator predates format 1.5 (and its SingleMainWindow key);
  # only what it says of the Exec keys counts here.
  desktop-file-validate "$entry" >"$home/validate.log" 2>&1
  if grep -q 'Exec' "$home/validate.log"; then
    fail "$name: the Exec key is not valid: $(cat "$home/validate.log")"
  fi
  if [[ "$startable" == no ]]; then
    grep -q "need quoting" "$log" || fail "$name: no warning that plain launchers cannot start it"
    continue
  fi
  [[ -s "$log" ]] && fail "$name: registration complained: $(cat "$log")"
  link='orlin-commercial://auth/callback?code=abc&state=x%20y'
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_DIRS="$home/.local/share" xdg-open "$link" >"$home/open.log" 2>&1 \
    || fail "$name: xdg-open failed: $(cat "$home/open.log")"
  for _ in $(seq 50); do
    [[ -s "$received" ]] && break
    sleep 0.1
  done
  if [[ "$(cat "$received" 2>/dev/null)" != "$link" ]]; then
    fail "$name: the program received '$(cat "$received" 2>/dev/null)' ($(cat "$home/open.log"))"
  fi
done

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all cases passed"
