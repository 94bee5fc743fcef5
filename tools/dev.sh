#!/usr/bin/env bash
# The project's entry point on a fresh Debian 12 machine.
#   tools/dev.sh run     installs packages, builds, runs the game headless on its defaults
#   tools/dev.sh test    installs packages, builds everything, runs every test
#   tools/dev.sh build   installs packages and builds everything
# KEMLIN_SANITIZE=1 builds into build-asan/ with AddressSanitizer and
# UndefinedBehaviorSanitizer; KEMLIN_BUILD_DIR overrides the build folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command="${1:-}"
case "$command" in
  run|test|build) shift ;;
  *) echo "usage: tools/dev.sh run|test|build" >&2; exit 2 ;;
esac

bash "$root/tools/setup/install-packages.sh"

jobs="$(nproc)"
sanitize=OFF
build="${KEMLIN_BUILD_DIR:-$root/build}"
if [[ "${KEMLIN_SANITIZE:-0}" == 1 ]]; then
  sanitize=ON
  build="${KEMLIN_BUILD_DIR:-$root/build-asan}"
fi

# Let clones in other folders share compiled objects.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# The clang fuzz sub-build, driven from the main build, takes as many jobs.
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"

cmake -S "$root" -B "$build" -G Ninja -DKEMLIN_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" --parallel "$jobs"

case "$command" in
  build) ;;
  test)
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
    ;;
  run)
    # Linux desktops leave LOCALAPPDATA unset; the game keeps its per-user data there.
    export LOCALAPPDATA="${LOCALAPPDATA-${XDG_DATA_HOME:-$HOME/.local/share}}"
    program="$build/game/app/internal/kemlin"
    status=0
    "$program" --manifest=headless --headless --ticks="${KEMLIN_RUN_TICKS:-640}" "$@" || status=$?
    echo "dev: the game's log is $(dirname "$program")/kemlin.log (exit code $status)" >&2
    exit "$status"
    ;;
esac
