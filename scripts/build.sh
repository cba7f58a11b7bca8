#!/usr/bin/env bash
# Configures and builds TackTrove into build/ (or $TT_BUILD_DIR). Extra CMake
# options may follow, e.g. -DTT_WERROR=ON. $TT_BUILD_TARGETS, when set, names
# the only targets to build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TT_BUILD_DIR:-$root/build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths inside the checkout are hashed relative to it, so that a clone in
# another folder (CI's) reuses what an earlier build compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TT_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
targets=()
for target in ${TT_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j"${TT_JOBS:-$(nproc)}" "${targets[@]}"
