#!/usr/bin/env bash
# Installs a built package the way a player would and checks it: every
# program, the menu entry, the software-centre description and the icons
# are where the desktop looks for them, the entry is valid, and the
# installed launcher opens its window on a virtual display and the page
# shows in it (the web process runs).
#
#   scripts/package_check.sh build/package/morvane-launcher_<version>_<arch>.deb
#
# The package stays installed afterwards (apt-get remove morvane-launcher).
set -euo pipefail

deb="${1:?usage: scripts/package_check.sh PACKAGE.deb}"
[ -f "$deb" ] || { echo "package_check: no such file: $deb" >&2; exit 1; }
deb="$(realpath "$deb")"
app=com.brenikmorvane.launcher
title="Morvane Launcher"

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

fail() { echo "package_check: FAIL: $*" >&2; exit 1; }

# The tools of the check itself.
need=()
for tool in xvfb-run:xvfb xauth:xauth xdotool:xdotool import:imagemagick desktop-file-validate:desktop-file-utils; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if ((${#need[@]})); then $sudo apt-get install -y --no-install-recommends "${need[@]}"; fi

# apt-get (not dpkg -i) so that the package's dependencies come with it.
$sudo apt-get install -y "$deb"

echo "package_check: files"
listed="$(dpkg -L morvane-launcher)"
expected=(
  /usr/bin/morvane-launcher /usr/bin/morvane /usr/bin/morvane-publish
  "/usr/share/applications/$app.desktop"
  "/usr/share/metainfo/$app.metainfo.xml"
  "/usr/share/icons/hicolor/scalable/apps/$app.svg"
)
for n in 16 24 32 48 64 128 256 512; do
  expected+=("/usr/share/icons/hicolor/${n}x${n}/apps/$app.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$listed" || fail "dpkg -L morvane-launcher does not list $path"
  [ -e "$path" ] || fail "$path is listed but missing"
done
for program in morvane-launcher morvane morvane-publish; do
  [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done

echo "package_check: desktop entry and metadata"
desktop-file-validate "/usr/share/applications/$app.desktop" || fail "desktop-file-validate rejects the installed entry"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "/usr/share/metainfo/$app.metainfo.xml" >/dev/null ||
    fail "appstreamcli rejects the installed metadata"
fi

# The launcher with an empty home of its own, every endpoint on a closed
# loopback port: the window must open even when nothing can be reached.
home="$(mktemp -d)"
# The web engine's helper processes may still be writing their shader
# cache for a moment after the launcher ends: a folder left behind in /tmp
# is no failure of the package.
trap 'rm -rf "$home" 2>/dev/null || true' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
closed=http://127.0.0.1:9
export MORVANE_LATEST_URL="$closed/latest.json" MORVANE_MANIFEST_URL="$closed/manifest.json"
export MORVANE_NEWS_URL="$closed/news" MORVANE_STATUS_URL="$closed/status.json"
export MORVANE_WEBSITE_URL="$closed/" MORVANE_LAUNCHER_UPDATE_URL=off

echo "package_check: the installed programs run"
/usr/bin/morvane config >/dev/null || fail "morvane config failed"
/usr/bin/morvane-publish --help >/dev/null || fail "morvane-publish --help failed"

echo "package_check: the packaged programs never replace themselves"
# apt owns /usr/bin: whatever descriptor is configured, self-update stays off.
config="$(MORVANE_LAUNCHER_UPDATE_URL=$closed/launcher.json MORVANE_CLI_UPDATE_URL=$closed/cli.json \
  /usr/bin/morvane --quiet call get_launcher_config)"
grep -q '"selfUpdateEnabled":false' <<<"$config" || fail "the packaged morvane offers self-update: $config"

echo "package_check: the window opens and shows the page"
export TITLE="$title"
# The script runs inside the virtual display's session and reads TITLE there.
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  /usr/bin/morvane-launcher >"$HOME/launcher.out" 2>&1 &
  pid=$!
  found="" name="" colours=0
  while ((SECONDS < 60)); do
    found="$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -n 1 || true)"
    if [ -n "$found" ]; then
      name="$(xdotool getwindowname "$found")"
      # Until the page paints, the window is one plain colour.
      colours="$(import -window "$found" -format "%k" info: 2>/dev/null || echo 0)"
      ((colours > 1)) && break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$found" ] || ((colours <= 1)); then
    if [ -z "$found" ]; then what="no window titled \"$TITLE\""; else what="window $found shows no page"; fi
    echo "package_check: FAIL: $what within 60 s; the launcher printed:" >&2
    tail -n 30 "$HOME/launcher.out" >&2
    exit 1
  fi
  echo "package_check: window $found \"$name\" shows the page ($colours colours)"
'
echo "package_check: OK"
