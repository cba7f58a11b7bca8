#!/usr/bin/env bash
# Installs what is missing, builds, registers TackTrove with the desktop and
# starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
TT_BUILD_TESTS=OFF "$root/scripts/build.sh" -DTT_BUILD_TESTS=OFF
binary="${TT_BUILD_DIR:-$root/build}/src/app/tacktrove"
"$root/scripts/register-desktop-entry.sh" "$binary"
exec "$binary" "$@"
