#!/usr/bin/env python3
"""The two package sets of scripts/install-deps.sh against what the builds use.

    dependency_sets_test.py <source-dir> <tests-build-dir>

- The set the run command installs and the one the test command adds share
  no package, and neither names a package twice.
- The program's build alone (TT_BUILD_TESTS=OFF, configured here into a
  folder of its own) finds every tool, library, CMake package and pkg-config
  module it uses in a package the run set installs, directly or through the
  packages those depend on. A user who runs ./scripts/run.sh on a machine
  with nothing else installed gets a build that configures.
- The tests' build (the folder these tests run from) finds everything in
  the two sets together.

What is looked at is what the configured build uses: every system library
its link lines name, every file path in its cache (compilers, tools; a
library only when something links it), every package configuration folder
(<Package>_DIR), and the .pc file of every module pkg_check_modules asked for.
Each is traced to the Debian package that owns it (dpkg -S), and that
package must be among the packages the set pulls in: its own, or, through
Depends and Pre-Depends of the installed packages (every installed
alternative, and packages that provide a virtual name), what apt installs
with them when recommendations are left out, as install-deps.sh does.
"""

import os
import re
import subprocess
import sys
import tempfile


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def package_set(source, which):
    return run(["bash", os.path.join(source, "scripts", "install-deps.sh"), "--list", which]).split()


def installed_packages():
    """name -> (depends, provides) for every installed package."""
    fields = "${Package}\t${Status}\t${Depends}\t${Pre-Depends}\t${Provides}\n"
    packages = {}
    for line in run(["dpkg-query", "-W", "-f", fields]).splitlines():
        name, status, depends, pre_depends, provides = (line.split("\t") + [""] * 5)[:5]
        if not status.endswith(" installed"):
            continue
        alternatives = []
        for clause in filter(None, (c.strip() for c in f"{depends},{pre_depends}".split(","))):
            alternatives.append([re.split(r"[\s(:]", a.strip())[0] for a in clause.split("|")])
        packages[name] = (alternatives, [re.split(r"[\s(:]", p.strip())[0] for p in provides.split(",") if p.strip()])
    return packages


def closure(roots, packages):
    providers = {}
    for name, (_, provides) in packages.items():
        for virtual in provides:
            providers.setdefault(virtual, []).append(name)
    seen = set()
    pending = list(roots)
    while pending:
        name = pending.pop()
        if name in seen:
            continue
        seen.add(name)
        for clause in packages.get(name, ([], []))[0]:
            for alternative in clause:
                if alternative in packages:
                    pending.append(alternative)
                pending.extend(providers.get(alternative, []))
    return seen


def owners(paths):
    """path -> the package that installed it (None when none did), in one dpkg call."""
    candidates = {}
    for path in paths:
        names = [path, os.path.realpath(path)]
        # Debian 12 is half-way through moving /lib and /bin into /usr:
        # dpkg may know a file under either name.
        for p in list(names):
            for a, b in (("/usr/lib/", "/lib/"), ("/lib/", "/usr/lib/"), ("/usr/bin/", "/bin/"), ("/bin/", "/usr/bin/")):
                if p.startswith(a):
                    names.append(b + p[len(a):])
        candidates[path] = names
    every = sorted({n for names in candidates.values() for n in names})
    known = {}
    result = subprocess.run(["dpkg", "-S"] + every, capture_output=True, text=True)
    for line in result.stdout.splitlines():
        # "pkg:arch, other: /path" for a path several packages share
        packages, _, name = line.partition(": ")
        known.setdefault(name.strip(), packages.split(",")[0].split(":")[0].strip())
    return {path: next((known[n] for n in names if n in known), None) for path, names in candidates.items()}


def found_files(build):
    """(what, path) of everything the configured build uses from the system."""
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as ninja:
        rules = ninja.read()
    # What the link lines name from the system: the libraries really used.
    linked = set(re.findall(r"(?<![\w/.-])(/(?:usr/)?lib/[\w/.+-]+\.(?:so[.0-9]*|a))(?=[\s\"]|$)", rules))
    found = [("linked", path) for path in sorted(linked) if os.path.isfile(path)]
    modules = []
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            m = re.match(r"^([^/#][^:]*):(FILEPATH|PATH|INTERNAL)=(.*)$", line.rstrip("\n"))
            if not m:
                continue
            key, kind, value = m.groups()
            if kind == "INTERNAL":
                if key.startswith("__pkg_config_arguments_"):
                    modules += [v for v in value.split(";") if v not in ("REQUIRED", "QUIET", "IMPORTED_TARGET")]
                continue
            if not value.startswith("/") or not os.path.exists(value):
                continue
            if key.endswith("_DIR") and os.path.isdir(value):
                configs = [f for f in os.listdir(value) if f.endswith("Config.cmake") or f.endswith("-config.cmake")]
                if configs:
                    found.append((key, os.path.join(value, sorted(configs)[0])))
            elif os.path.isfile(value):
                # A library a module looked for but the build does not link
                # (FindOpenGL's GLU and EGL, for one) is optional.
                if re.search(r"\.(so[.0-9]*|a)$", value) and value not in linked:
                    continue
                found.append((key, value))
    for module in sorted(set(modules)):
        result = subprocess.run(["pkg-config", "--path", module], capture_output=True, text=True)
        if result.returncode == 0 and result.stdout.strip():
            found.append((f"pkg-config {module}", result.stdout.strip()))
    return found


def check(label, build, roots, packages, failures):
    pulled = closure(roots, packages)
    items = found_files(build)
    if not items:
        failures.append(f"{label}: nothing found in {build}")
    owner = owners([path for _, path in items])
    for what, path in items:
        package = owner[path]
        if package is None:
            failures.append(f"{label}: {what} = {path} belongs to no Debian package")
        elif package not in pulled:
            failures.append(f"{label}: {what} = {path} comes from {package}, which the set does not install")
    print(f"{label}: {len(items)} things found by CMake, {len(pulled)} packages in the set with what they pull in")


def main():
    source, tests_build = sys.argv[1], sys.argv[2]
    failures = []

    run_set, test_set = package_set(source, "run"), package_set(source, "tests")
    for name, listed in (("run", run_set), ("tests", test_set)):
        twice = sorted({p for p in listed if listed.count(p) > 1})
        if twice:
            failures.append(f"the {name} set names {', '.join(twice)} more than once")
    both = sorted(set(run_set) & set(test_set))
    if both:
        failures.append(f"in both sets (the run command would install test packages): {', '.join(both)}")

    packages = installed_packages()
    missing = sorted(p for p in run_set + test_set if p not in packages)
    if missing:
        failures.append(f"not installed here, so nothing can be checked of them: {', '.join(missing)}")

    with tempfile.TemporaryDirectory(prefix="tt-program-only-") as build:
        configure = subprocess.run(
            ["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DTT_BUILD_TESTS=OFF"],
            capture_output=True, text=True)
        if configure.returncode != 0:
            failures.append("the program's build (TT_BUILD_TESTS=OFF) does not configure:\n" + configure.stdout + configure.stderr)
        else:
            check("program build, run set", build, run_set, packages, failures)

    check("tests build, both sets", tests_build, run_set + test_set, packages, failures)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
