#!/usr/bin/env python3
"""How the configured build links the program and the tests.

    test_link_layout_test.py <build-dir>

- The program and the backend link the application's static libraries and
  no shared library of ours: what ships is what a build without tests makes.
- Every program under tests/ and bench/ that uses the application's code
  links it once, through the shared test library, and names none of the
  static libraries as well: a test holding a second copy of a static object
  (a registry, a logging category) would test something the program is not.
"""

import re
import sys


def links(build_ninja):
    """output -> the LINK_LIBRARIES of its link step."""
    result = {}
    for block in re.split(r"\n(?=build )", build_ninja):
        m = re.match(r"build ([^:|]+?)(?: \|[^:]*)?: CXX_(?:EXECUTABLE|SHARED_LIBRARY)_LINKER__", block)
        if m:
            libraries = re.search(r"\n\s*LINK_LIBRARIES = (.*)", block)
            result[m.group(1).strip()] = libraries.group(1) if libraries else ""
    return result


def main():
    build = sys.argv[1]
    with open(f"{build}/build.ninja", encoding="utf-8") as f:
        steps = links(f.read())
    archive = re.compile(r"(?:^|\s)src/[\w/.-]*lib(tt_[\w-]+)\.a\b")
    shared = "libtacktrove-tests.so"
    failures = []
    # The archives the shared library holds whole; others (the backend's)
    # stay archives for the tests too.
    inside = set()
    for output, libraries in steps.items():
        if output.endswith(shared):
            whole = re.search(r"--whole-archive(.*?)--no-whole-archive", libraries)
            inside = set(archive.findall(whole.group(1))) if whole else set()
    if not inside:
        failures.append("the shared test library holds none of the application's archives")
    for program in ("src/app/tacktrove", "src/app/tacktrove-backend"):
        if program not in steps:
            failures.append(f"no link step for {program}")
        elif shared in steps[program]:
            failures.append(f"{program} links the shared test library")
        elif not archive.search(steps[program]):
            failures.append(f"{program} links none of the application's static libraries")
    users = 0
    for output, libraries in sorted(steps.items()):
        if not output.startswith(("tests/", "bench/")) or output.endswith(shared):
            continue
        named = sorted(set(archive.findall(libraries)) & inside)
        if named:
            failures.append(f"{output} links the static {', '.join(named)}"
                            + (" beside the shared test library" if shared in libraries else ""))
        if shared in libraries:
            users += 1
    if users == 0:
        failures.append("no test links the shared test library")
    print(f"{users} test and benchmark programs link the shared test library")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
