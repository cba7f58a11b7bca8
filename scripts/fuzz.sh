#!/usr/bin/env bash
# Runs every fuzz target of a -DTT_FUZZ=ON build for a while:
#
#   scripts/fuzz.sh <fuzz-build-dir> <seconds-per-target>
#
# Each target starts from its seed corpus (fuzz/corpus/<target>/), copied
# into a working corpus under the build folder so that the repository is
# never written; what the run adds stays there for the next run. As many
# targets run at once as there are processors and memory for each target's
# limit (TT_FUZZ_JOBS=N for N). Prints one line per target,
# the reproducer and the sanitizer's report of every finding, then
# "N passed, M failed"; exits non-zero when any target found a crash, a
# leak, a time-out or an out-of-memory.
set -uo pipefail

if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <fuzz-build-dir> <seconds-per-target>" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)" || exit 2
seconds="$2"
# Each target is held to 2 GB (-rss_limit_mb below) and works one processor.
cores="$(nproc 2>/dev/null || echo 2)"
available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null)"
by_memory=$(( ${available_kb:-4194304} / (2560 * 1024) ))
jobs="${TT_FUZZ_JOBS:-$(( cores < by_memory ? cores : by_memory ))}"
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || [ "$jobs" -lt 1 ]; then
  jobs=1
fi
list="$build/fuzz/targets.txt"
if [ ! -f "$list" ]; then
  echo "$list is missing: configure and build $build with -DTT_FUZZ=ON first" >&2
  exit 2
fi
work="$build/fuzz-work"
mkdir -p "$work"

# Runs one target; its log, artifacts and corpus go to $work/<name>/.
run_target() {
  local name="$1" dict="$2"
  local dir="$work/$name"
  local binary="$build/fuzz/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  rm -f "$dir/artifacts/"* "$dir/status"
  if [ -d "$root/fuzz/corpus/$name" ]; then
    cp -n "$root/fuzz/corpus/$name/"* "$dir/corpus/" 2>/dev/null || true
  fi
  local options=(-max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=10
                 -artifact_prefix="$dir/artifacts/")
  # CI repeats the same mutations from the seeds on every run; by hand each
  # run explores anew.
  if [ "${CI:-}" = "true" ]; then
    options+=(-seed=1)
  fi
  if [ "$dict" != "-" ]; then
    options+=(-dict="$root/fuzz/dict/$dict.dict")
  fi
  if [ ! -x "$binary" ]; then
    echo "no executable $binary" > "$dir/log"
    echo 1 > "$dir/status"
    return
  fi
  (cd "$dir" && "$binary" "${options[@]}" "$dir/corpus" > "$dir/log" 2>&1)
  echo $? > "$dir/status"
}

names=()
running=0
while read -r name dict; do
  [ -n "$name" ] || continue
  names+=("$name")
  run_target "$name" "${dict:--}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done < "$list"
wait

# The last value libFuzzer printed after `key` ("cov: 123"), or "?".
last_value() {
  local key="$1" log="$2" value
  value="$(grep -oE "$key [0-9]+" "$log" | tail -n 1 | grep -oE '[0-9]+$')"
  echo "${value:-?}"
}

passed=0
failed=0
for name in "${names[@]}"; do
  dir="$work/$name"
  log="$dir/log"
  status="$(cat "$dir/status" 2>/dev/null || echo 1)"
  runs="$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$')"
  cov="$(last_value 'cov:' "$log")"
  ft="$(last_value 'ft:' "$log")"
  corpus="$(last_value 'corp:' "$log")"
  artifacts=("$dir/artifacts/"*)
  if [ "$status" = 0 ] && [ ! -e "${artifacts[0]}" ]; then
    verdict=ok
    passed=$((passed + 1))
  else
    verdict=FINDING
    failed=$((failed + 1))
  fi
  echo "fuzz $name: ${runs:-?} runs, cov $cov, ft $ft, corpus $corpus, $verdict"
  if [ "$verdict" = FINDING ]; then
    for artifact in "${artifacts[@]}"; do
      [ -e "$artifact" ] && echo "  reproducer: $artifact (run: $build/fuzz/$name $artifact)"
    done
    # The report: from the first line of a finding on, without libFuzzer's
    # own statistics.
    report="$(sed -n '/^FINDING:\|ERROR: \(AddressSanitizer\|LeakSanitizer\|libFuzzer\|UndefinedBehaviorSanitizer\)\|runtime error:\|==[0-9]*==ERROR/,$p' "$log" \
      | grep -v '^stat::' | head -n 80)"
    if [ -z "$report" ]; then
      report="$(tail -n 40 "$log")"
    fi
    echo "$report" | sed 's/^/  | /'
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
