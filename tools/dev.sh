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

cmake -S "$root" -B "$build" -G Ninja -DKEMLIN_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" --parallel "$jobs"

case "$command" in
  build) ;;
  test)
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
    ;;
  run)
    echo "dev: the game program is not built yet; this command builds only" >&2
    ;;
esac
