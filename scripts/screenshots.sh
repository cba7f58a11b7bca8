#!/usr/bin/env bash
# Takes pictures of the library window, its sheets and dialogs, the capture
# panel, recent captures, the dashboard and the focus timer under a private
# Xvfb screen of 1280x800, with only the fonts the dependency script
# installs. Builds tools/library-screenshots first. Pictures go to
# build/test-output/library/ (or the folder given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TT_BUILD_DIR:-$root/build}"
out="${1:-$build/test-output/library}"
cmake --build "$build" -j"${TT_JOBS:-4}" --target library-screenshots >/dev/null
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
read -r display <&3
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
FONTCONFIG_FILE="$root/share/fontconfig/tacktrove-fonts.conf" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
  "$build/tools/library-screenshots/library-screenshots" "$out"
