#!/usr/bin/env bash
# Builds the Debian package of the launcher: a Release build with the page
# embedded and self-update switched off (apt updates an installed package),
# installed under /usr, in build/package. Prints the .deb's path last.
#
#   scripts/package.sh                 then: scripts/package_check.sh <that path>
#
# Needs what scripts/setup.sh installs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/package"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DMORVANE_BUILD_TESTS=OFF \
  -DMORVANE_BUILD_UI=ON \
  -DMORVANE_SELF_UPDATE=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build"

# CPack names the file it wrote on a line of its own; older packages of
# other versions may lie beside it. Its output is copied to standard error
# through the descriptor, never by reopening /dev/stderr: that would
# truncate a log file the caller sends standard error to.
(cd "$build" && cpack -G DEB) | tee "$build/cpack.log" >&2
deb="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$build/cpack.log" | tail -n 1)"
[ -f "$deb" ] || { echo "package: cpack did not report a .deb" >&2; exit 1; }
echo "$deb"
