#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Tests run inside a private D-Bus session with an unlocked keyring daemon and
# a private Xvfb display, all started here, so that no test touches the user's
# session. Arguments are passed on to ctest (e.g. -L model).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake_opts=(-DTT_BUILD_TESTS=ON)
if [ "${CI:-}" = "true" ]; then cmake_opts+=(-DTT_WERROR=ON); fi
"$root/scripts/build.sh" "${cmake_opts[@]}"
export TT_BUILD_DIR="${TT_BUILD_DIR:-$root/build}"
exec dbus-run-session -- "$root/scripts/test-session.sh" "$@"
