#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Tests run inside a private D-Bus session with an unlocked keyring daemon and
# a private Xvfb display, all started here, so that no test touches the user's
# session. Arguments are passed on to ctest (e.g. -L model).
#
# With --sanitizers first, it builds the program with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs the tests that exercise
# parsing, the agent API, the stores, sync, the agents and the backend under
# them (leaks included); then it builds the fuzz targets with clang into
# build-fuzz/ and runs each for TT_FUZZ_SECONDS (20 by default).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode=plain
if [ "${1:-}" = "--sanitizers" ]; then
  mode=sanitizers
  shift
fi
"$root/scripts/install-deps.sh" --tests
# The tests' builds keep line tables only: sanitizer reports and backtraces
# still name the file and line, while the program, the shared library of the
# application's code the tests link, and the two hundred test programs take
# a fifth of the disk and of the link time that full debug information costs.
line_tables=-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake_opts=(-DTT_BUILD_TESTS=ON "$line_tables")
if [ "${CI:-}" = "true" ]; then cmake_opts+=(-DTT_WERROR=ON); fi

# The JSON scan's plain path, which processors without SSE2 (arm64) run, is
# built apart with only the tests of the JSON code and the stores, which the
# main build's ctest runs from there (label house). Only its two JSON files
# differ from the main build's compiles, so ccache has all the rest.
portable="${TT_PORTABLE_BUILD_DIR:-$root/build-portable}"

if [ "$mode" = plain ]; then
  TT_BUILD_DIR="$portable" TT_BUILD_TARGETS=portable_json_tests "$root/scripts/build.sh" "${cmake_opts[@]}" \
    -DTT_PORTABLE_JSON=ON -DTT_SHARED_TEST_LIBRARY=OFF
  "$root/scripts/build.sh" "${cmake_opts[@]}" -DTT_PORTABLE_JSON_BUILD="$portable"
  export TT_BUILD_DIR="${TT_BUILD_DIR:-$root/build}"
  exec dbus-run-session -- "$root/scripts/test-session.sh" "$@"
fi

asan="${TT_ASAN_BUILD_DIR:-$root/build-asan}"
# -O1, as the sanitizers' own guides advise: their checks are the same, and
# instrumented code costs a third less to compile than at -O2, most of the
# sanitized half's build on a small machine.
TT_BUILD_DIR="$asan" TT_BUILD_TYPE=RelWithDebInfo "$root/scripts/build.sh" "${cmake_opts[@]}" -DTT_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
TT_BUILD_DIR="$asan" dbus-run-session -- "$root/scripts/test-session.sh" "$@"

fuzz="${TT_FUZZ_BUILD_DIR:-$root/build-fuzz}"
CXX=clang++ TT_BUILD_DIR="$fuzz" TT_BUILD_TYPE=RelWithDebInfo "$root/scripts/build.sh" -DTT_FUZZ=ON "$line_tables" \
  $([ "${CI:-}" = "true" ] && echo -DTT_WERROR=ON)
"$root/scripts/fuzz.sh" "$fuzz" "${TT_FUZZ_SECONDS:-20}"
