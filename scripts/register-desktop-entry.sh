#!/usr/bin/env bash
# Registers TackTrove with the user's desktop: a desktop entry that starts the
# given binary (so that the desktop's menu finds it) and makes it the handler
# of its sign-in callback URLs, and the icon. Usage: register-desktop-entry.sh BINARY
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
# The callback's scheme: the configured callback URL's, else the default.
callback="${ORLIN_AUTH_CALLBACK_URL:-orlin-commercial://auth/callback}"
scheme="${callback%%:*}"

mkdir -p "$data/applications" "$data/icons/hicolor/scalable/apps"
# The Exec key names the path bare when no character in it is reserved:
# simple launchers (xdg-open of xdg-utils 1.1.3, used when no desktop
# environment is detected) take the first word of the key as the program and
# fail on a quoted one. A path with reserved characters is quoted as the
# desktop entry format asks (inside the quotes a backslash, a quote, a
# backquote and a dollar sign are escaped, and the key's own escaping doubles
# each backslash again); such launchers cannot start it, so we say so.
case "$binary" in
  *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`%=]*)
    escaped="$binary"
    escaped="${escaped//\\/\\\\\\\\}"
    escaped="${escaped//\"/\\\\\"}"
    escaped="${escaped//\`/\\\\\`}"
    escaped="${escaped//\$/\\\\\$}"
    escaped="${escaped//%/%%}"
    exec_value="\"$escaped\""
    echo "register-desktop-entry: $binary holds characters that need quoting;" \
      "links opened through a plain xdg-open will not reach it. Install it under a simpler path." >&2
    ;;
  *)
    exec_value="$binary"
    ;;
esac
template="$(<"$root/share/applications/com.orlin.app.desktop.in")"
template="${template//@TT_DESKTOP_EXEC@/"$exec_value"}"
template="${template//@TT_CALLBACK_SCHEME@/"$scheme"}"
printf '%s\n' "$template" > "$data/applications/com.orlin.app.desktop"
cp "$root/share/icons/hicolor/scalable/apps/com.orlin.app.svg" "$data/icons/hicolor/scalable/apps/"

if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$data/applications" || true
fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default com.orlin.app.desktop "x-scheme-handler/${scheme}" || true
fi
