#!/usr/bin/env bash
# Installs the Debian 12 packages TackTrove needs. Two sets:
#
#   scripts/install-deps.sh           what building and running the program
#                                     needs (scripts/run.sh)
#   scripts/install-deps.sh --tests   that, and what the tests and benchmarks
#                                     add (scripts/test.sh)
#   scripts/install-deps.sh --list run|tests
#                                     prints one set, a package a line,
#                                     installing nothing
#
# A user who only runs the program gets no test desktop, application or
# profiler installed as root. Only what is missing is installed; safe to run
# again. tests/scripts/dependency_sets_test.py checks that the program's
# build finds everything it uses in the first set, and the tests' build in
# both.
set -euo pipefail

RUN_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-websockets-dev qt6-charts-dev qt6-multimedia-dev
  qcoro-qt6-dev qt6-svg-dev
  # the fonts the interface is drawn with (and pictures of it are taken with);
  # WenQuanYi Micro Hei (under 2 MB) draws Chinese, Japanese and Korean titles
  fonts-dejavu-core fonts-noto-color-emoji fonts-wqy-microhei
  # the desktop entry and the callback URL handler
  xdg-utils desktop-file-utils
  # platform: secret store, accessibility tree (the bus the selection is read
  # through, too), X11 key grab and synthetic input
  libsecret-1-dev libatspi2.0-dev at-spi2-core libx11-dev libxtst-dev libxi-dev libxres-dev libxfixes-dev
  # a Wayland compositor's primary selection, read through its data control
  libwayland-dev
  # the local backend: its PostgreSQL cluster, the client library, password hashing
  postgresql-15 libpq-dev libsodium-dev
)

TEST_PACKAGES=(
  # the test framework
  libgtest-dev libgmock-dev googletest
  # sanitizers and fuzzing: clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # the check that the sources with vector instructions compile for arm64:
  # clang's target, with Debian's arm64 C and C++ headers
  libstdc++-12-dev-arm64-cross
  # the tests' private session: a display, a session bus, an unlocked keyring;
  # curl talks to the agent API as an agent would
  xvfb xauth dbus dbus-x11 gnome-keyring curl
  # the running program under test: a window manager, a tray host, input and screenshots
  openbox trayer xdotool imagemagick x11-utils
  # the same on a Wayland desktop: a headless sway with XWayland, keys typed
  # through the compositor, its screenshots; xhost lets root's programs onto
  # XWayland when sway has to run as another user
  sway xwayland wtype grim x11-xserver-utils
  # a Wayland terminal that shares its text with no other program; GNOME's,
  # whose windows belong to a server the session bus starts
  foot gnome-terminal
  # KDE Plasma's own components as Debian ships them, for the shortcut tests:
  # a headless KWin with its global shortcuts, the real desktop portal with
  # its KDE backend (on Qt 5's Wayland plugin), and KWin's fake-input
  # protocol, through which the tests press keys
  kwin-wayland libkf5globalaccel-bin xdg-desktop-portal xdg-desktop-portal-kde qtwayland5
  plasma-wayland-protocols
  # GNOME as Debian 12 ships it, headless, for the test with the KDE portal beside it
  gnome-shell
  # real applications the selection tests read: GTK (through Python), xterm, a
  # GTK terminal (VTE), Chromium
  python3-gi gir1.2-gtk-3.0 xterm xfce4-terminal chromium
  # the agent hand-off tests: fake agent programs (Python) in xterm, and a
  # loopback HTTPS page for Chromium with a throw-away certificate
  python3 openssl
  # heavy applications the selection tests and bench/capture_latency read: Emacs,
  # LibreOffice Writer with its accessible GTK front end, vim's GTK build, a GTK 4 editor
  emacs-gtk libreoffice-writer libreoffice-gtk3 vim-gtk3 gnome-text-editor
  # the mail clients whose captures the mail tests read, over a local mailbox
  # or Maildir; Evolution is driven through the accessibility bus from Python
  thunderbird evolution gir1.2-atspi-2.0
  # benchmarks, run by hand: the reference server of bench/agent_api_load,
  # the reference program of bench/startup_time;
  # heap and processor profiles of the program; the code its start runs
  # (scripts/code-order.sh)
  nginx copyq heaptrack linux-perf valgrind
  # the load tool the agent API is measured with from another process, and the
  # JSON parser the store's load is compared with
  wrk rapidjson-dev
)

usage() {
  echo "usage: $0 [--tests | --list run|tests]" >&2
  exit 2
}

PACKAGES=("${RUN_PACKAGES[@]}")
case "${1:-}" in
  "") ;;
  --tests) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  --list)
    case "${2:-}" in
      run) printf '%s\n' "${RUN_PACKAGES[@]}" ;;
      tests) printf '%s\n' "${TEST_PACKAGES[@]}" ;;
      *) usage ;;
    esac
    exit 0
    ;;
  *) usage ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
