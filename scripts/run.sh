#!/usr/bin/env bash
# Installs what is missing, builds and starts TackTrove.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
TT_BUILD_TESTS=OFF "$root/scripts/build.sh" -DTT_BUILD_TESTS=OFF
exec "${TT_BUILD_DIR:-$root/build}/src/app/tacktrove" "$@"
