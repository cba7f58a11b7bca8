#!/usr/bin/env bash
# Writes src/app/code.order: the functions of ours a start runs until the
# program is idle (a first start, which pulls the account's records, and a
# later one, which reads them from the store file), then those that opening
# every window adds. The program's link lays them out together in that
# order, so that a start maps the pages of the code it runs and not the
# rest: the kernel maps a file's pages around each one a process touches,
# and code spread over the whole binary kept nearly all of it resident while
# idle.
#
# Run by hand after changes that move much of what a start runs; a stale
# file costs only resident memory, never correctness. It runs the memory
# benchmark three times with the program under Callgrind (several minutes).
#
#   scripts/code-order.sh          (build folder: $TT_BUILD_DIR or ./build)
#
# With --prune it runs nothing: it checks the file against the program's
# objects as built and drops the lines that name no section of them (code
# renamed or deleted since the file was written), saying how many; with
# --check it only lists them and fails when there are any.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TT_BUILD_DIR:-$root/build}"
order="$root/src/app/code.order"

# The section of every function of our objects: a constructor's or a
# destructor's symbols are aliases in one section named after one of them.
program_sections() {
  find "$build/src" -name '*.o' -print0 | xargs -0 objdump -t 2>/dev/null \
    | awk '$3 == "F" && $4 ~ /^\.text/ { print $NF, $4 }'
}

if [ "${1:-}" = --prune ] || [ "${1:-}" = --check ]; then
  [ -d "$build/src" ] || { echo "no build in $build: build the program first" >&2; exit 1; }
  sections="$(mktemp)"
  trap 'rm -f "$sections"' EXIT
  program_sections | awk '{ print $2 }' | sort -u > "$sections"
  stale="$(grep -v '^#' "$order" | grep -vxFf "$sections" || true)"
  count="$(printf '%s' "$stale" | grep -c . || true)"
  if [ "$1" = --check ]; then
    [ "$count" -eq 0 ] && { echo "code.order: every line names a section of the program"; exit 0; }
    printf '%s\n' "$stale"
    echo "code.order: $count lines name no section of the program (scripts/code-order.sh --prune)" >&2
    exit 1
  fi
  { grep '^#' "$order"; grep -v '^#' "$order" | grep -xFf "$sections" || true; } > "$order.new"
  mv "$order.new" "$order"
  echo "code.order: dropped $count lines that named no section of the program"
  exit 0
fi

"$root/scripts/install-deps.sh" --tests
"$root/scripts/build.sh"
bench="$build/bench/idle_memory/idle_memory"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/wrapper" <<EOF
#!/bin/sh
echo \$\$ >> "$work/\$CODE_ORDER_RUN.pids"
exec valgrind --tool=callgrind --demangle=no --dump-instr=no \
  --callgrind-out-file="$work/\$CODE_ORDER_RUN.%p" "\$@"
EOF
chmod +x "$work/wrapper"

# Runs the benchmark with these arguments until it prints a line holding
# $2, then has Callgrind write what the program ran so far and ends it. $3
# says which program the run started is profiled: the first (later ones are
# second starts that hand a request over) or the last (the program started
# again).
profile() {
  local run="$1" line="$2" which="$3"
  shift 3
  CODE_ORDER_RUN="$run" TT_PROGRAM_WRAPPER="$work/wrapper" "$bench" 10000 --realistic "$@" > "$work/$run.log" 2>&1 &
  local bench_pid=$!
  # Ends the programs under Callgrind, so that the benchmark takes its
  # private desktop down as it does when its program ends.
  fail() {
    echo "$1" >&2
    [ -e "$work/$run.pids" ] && xargs kill -KILL < "$work/$run.pids" 2>/dev/null
    wait "$bench_pid" || true
    exit 1
  }
  for _ in $(seq 1 900); do
    grep -q "$line" "$work/$run.log" && break
    kill -0 "$bench_pid" 2>/dev/null || fail "$(cat "$work/$run.log")"
    sleep 1
  done
  grep -q "$line" "$work/$run.log" || fail "the benchmark did not reach \"$line\""
  local pid
  if [ "$which" = first ]; then pid="$(head -n 1 "$work/$run.pids")"; else pid="$(tail -n 1 "$work/$run.pids")"; fi
  # A dump waits for the program to run; an idle one wakes within seconds.
  callgrind_control -d "$pid" > /dev/null
  for _ in $(seq 1 120); do
    [ -s "$work/$run.$pid.1" ] && break
    sleep 1
  done
  kill -KILL "$pid"
  wait "$bench_pid" || true
  [ -s "$work/$run.$pid.1" ] || { echo "Callgrind wrote nothing for $run" >&2; exit 1; }
  mv "$work/$run.$pid.1" "$work/$run.profile"
}

profile start "idle after start-up" first --hold
profile restart "idle after a second start" last --restart --hold
profile windows "after opening and closing every window" first --hold-at-end

program_sections > "$work/sections"

python3 - "$work" "$order" <<'EOF'
import re
import sys

work, out = sys.argv[1], sys.argv[2]

def ran(profile):
    # Functions of the program itself, from Callgrind's compressed names.
    objects, functions, current, names = {}, {}, '', set()
    for line in open(profile, errors='replace'):
        m = re.match(r'^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?', line)
        if not m:
            continue
        kind, number, name = m.groups()
        table = objects if kind in ('ob', 'cob') else functions
        if name:
            table[number] = name.rstrip('\n')
        if kind == 'ob':
            current = objects[number]
        elif kind == 'fn' and current.endswith('/tacktrove'):
            names.add(re.sub(r"'\d+$", '', functions[number]))
    return names

sections = {}
for line in open(work + '/sections'):
    name, section = line.split()
    sections.setdefault(name, section)
start = ran(work + '/start.profile') | ran(work + '/restart.profile')
windows = ran(work + '/windows.profile') - start

# Each section once, in the first group that ran it. A function's cold part
# (".cold", in ".text.unlikely") would only dilute the code that runs.
ordered = dict.fromkeys(sections[name] for group in (start, windows) for name in sorted(group)
                        if name in sections and not name.endswith('.cold'))

with open(out, 'w') as f:
    f.write('# Written by scripts/code-order.sh: the code a start runs, then what opening\n')
    f.write('# every window adds. Lines that name no section are ignored.\n')
    for line in ordered:
        f.write(line + '\n')
print(f'{len(start)} functions at start, {len(windows)} more with the windows: {out}')
EOF
