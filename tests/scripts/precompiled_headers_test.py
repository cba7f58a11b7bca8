#!/usr/bin/env python3
"""Whether the configured build's precompiled headers are used.

    precompiled_headers_test.py <build-dir>

GCC ignores a precompiled header, with only a warning, when a file is
compiled with a definition, an optimisation level or -pthread that the
header was not made with; the file is then parsed from scratch and the
build is as slow as without one. This reads the build's compile commands:

- every file that includes a precompiled header is compiled with every
  definition the header was made with, the same optimisation level and
  the same thread option;
- every file of the tests built on the tests' helpers (all that use
  GoogleTest) includes the tests' one header, and is built with -Og;
- every file of the application's larger libraries includes its library's
  header.
"""

import json
import re
import shlex
import sys

LIBRARIES = ("tt_core", "tt_platform", "tt_cloud", "tt_backend", "tt_onboarding", "tt_app")
TESTS_HEADER_TARGET = "tt_test_headers"


def settings(arguments):
    """What GCC compares between a header and its user."""
    definitions = {a for a in arguments if a.startswith("-D")}
    levels = [a for a in arguments if re.fullmatch(r"-O[0-3sg]?", a)]
    threads = "-pthread" in arguments
    return definitions, (levels[-1] if levels else None), threads


def target_of(output):
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    return m.group(1) if m else None


def main():
    build = sys.argv[1]
    with open(f"{build}/compile_commands.json", encoding="utf-8") as f:
        commands = json.load(f)
    made = {}
    uses = []
    for entry in commands:
        arguments = shlex.split(entry["command"])
        output = arguments[arguments.index("-o") + 1] if "-o" in arguments else ""
        header = None
        for i, argument in enumerate(arguments[:-1]):
            if argument == "-include" and arguments[i + 1].endswith("cmake_pch.hxx"):
                header = arguments[i + 1]
        if header and "c++-header" in arguments:
            made[header] = settings(arguments)
        else:
            uses.append((entry["file"], output, header, arguments))

    failures = []
    if not made:
        failures.append("no precompiled header is made")
    for source, output, header, arguments in uses:
        if header is None or header not in made:
            continue
        definitions, level, threads = settings(arguments)
        made_definitions, made_level, made_threads = made[header]
        missing = sorted(made_definitions - definitions)
        if missing:
            failures.append(f"{source} lacks {' '.join(missing)} of its precompiled header")
        if level != made_level:
            failures.append(f"{source} is built with {level}, its precompiled header with {made_level}")
        if threads != made_threads:
            failures.append(f"{source} and its precompiled header differ in -pthread")

    tests_header = [h for h in made if f"/{TESTS_HEADER_TARGET}.dir/" in h]
    test_files = 0
    for source, output, header, arguments in uses:
        if "/tests/" in source and "-DGTEST_HAS_PTHREAD=1" in arguments and not source.endswith(".hxx.cxx"):
            test_files += 1
            if header not in tests_header:
                failures.append(f"{source} does not use the tests' precompiled header")
            elif settings(arguments)[1] != "-Og":
                failures.append(f"{source} is not built with -Og")
        target = target_of(output)
        if target in LIBRARIES and "/src/" in source and header is None:
            failures.append(f"{source} of {target} does not use its library's precompiled header")
    if test_files == 0:
        failures.append("no test file found among the compile commands")

    print(f"{len(made)} precompiled headers, {sum(1 for u in uses if u[2])} files using one, "
          f"{test_files} test files")
    for failure in failures[:50]:
        print("FAIL:", failure)
    if len(failures) > 50:
        print(f"... and {len(failures) - 50} more")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
