#!/usr/bin/env bash
# The launcher's main job, shown end to end on this machine: installs what
# is missing, builds the programs, generates a sample game, publishes it
# signed with morvane-publish and serves it with nginx on a free loopback
# port, beside a sample news feed and game-server status. The demo's
# launcher trusts only the demo's signing key.
#
# With a display (DISPLAY or WAYLAND_DISPLAY set), it opens the launcher's
# window on release 1.0.0: install it from the window, and once it is
# installed the demo publishes 1.0.1 for the window to offer; play and
# repair from the window too, and close it to end the demo. Without a
# display (or with --terminal), the `morvane` command line shows the news
# and server status, installs 1.0.0, updates to 1.0.1, repairs a damaged
# installation and starts the game.
#
# Everything happens in a fresh temporary folder (settings, logs and the
# game folder included); it is removed at the end unless --keep is given.
# Nothing is left running.
set -euo pipefail

keep=0
window=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then window=1; fi
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    --terminal) window=0 ;;
    -h | --help)
      echo "usage: bash scripts/demo.sh [--keep] [--terminal]"
      echo "  --keep      leave the demo folder for inspection"
      echo "  --terminal  the command-line demo even where a display is available"
      exit 0
      ;;
    *)
      echo "demo: unknown argument $arg" >&2
      exit 64
      ;;
  esac
done

repo="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=serve_folder.sh
source "$repo/scripts/serve_folder.sh"
build="$repo/build/demo"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
run() {
  printf '\033[2m$ %s\033[0m\n' "$*"
  "$@"
}

work=""
nginx_pid=""
launcher_pid=""
stop_process() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  local status=$?
  # The window runs in the background, where Ctrl-C does not reach it; it
  # is ended before nginx, which it may still be talking to.
  stop_process "$launcher_pid"
  stop_process "$nginx_pid"
  if [ -n "$work" ] && [ -d "$work" ]; then
    if [ "$keep" = 1 ]; then
      echo "demo: the demo folder stays at $work"
    else
      rm -rf "$work"
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Installing what is missing"
bash "$repo/scripts/setup.sh"

step "Building the launcher, morvane and morvane-publish (Release, $build)"
launcher_flags=()
if command -v ccache >/dev/null; then launcher_flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF \
  -DMORVANE_BUILD_UI=ON "${launcher_flags[@]}" >/dev/null
targets=(morvane morvane-publish)
if [ "$window" = 1 ]; then targets+=(morvane-launcher); fi
cmake --build "$build" --target "${targets[@]}"
morvane="$build/morvane"
publish="$build/morvane-publish"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-demo.XXXXXX")"
site="$work/site"
mkdir -p "$site"

step "Generating the sample game, releases 1.0.0 and 1.0.1"
bash "$repo/scripts/demo_game.sh" "$work/game-1.0.0" 1.0.0
bash "$repo/scripts/demo_game.sh" "$work/game-1.0.1" 1.0.1

step "Making the publisher's signing key"
# Unprotected for the demo; a real key is protected by a password.
run "$publish" keygen --out "$work/keys" --unprotected
signing_key="$work/keys/morvane.key"

# The demo's programs trust that key through launcher.local.json beside
# them, so they install only releases it signed.
mkdir -p "$work/bin"
for program in morvane morvane-launcher; do
  if [ -f "$build/$program" ]; then cp "$build/$program" "$work/bin/"; fi
done
# It publishes on its own channel, so its launchers follow that one.
printf '{"releaseKeys": ["%s"], "releaseChannel": "demo"}\n' "$(tail -n 1 "$work/keys/morvane.pub")" \
  >"$work/bin/launcher.local.json"
morvane="$work/bin/morvane"

port="$(free_loopback_port)"
origin="http://127.0.0.1:$port"

step "Publishing release 1.0.0, signed"
run "$publish" build --from "$work/game-1.0.0" --out "$site" --version 1.0.0 --channel demo --public-url "$origin/" \
  --sign "$signing_key"
publish_1_0_1() {
  run "$publish" build --from "$work/game-1.0.1" --out "$site" --version 1.0.1 --channel demo --public-url "$origin/" \
    --sign "$signing_key"
}

step "Publishing the news and the game-server status"
bash "$repo/scripts/demo_feeds.sh" "$site" "$origin"

step "Serving $site with nginx at $origin"
serve_folder "$site" "$port" "$work/nginx"

# The launcher talks to this machine only: the release pointer, manifest,
# news and status come from nginx, self-update is off. Settings,
# logs and the game folder live in the demo folder.
export MORVANE_LATEST_URL="$origin/latest.json"
export MORVANE_MANIFEST_URL="$origin/manifest.json"
export MORVANE_NEWS_URL="$origin/news.json"
export MORVANE_STATUS_URL="$origin/status.json"
export MORVANE_LAUNCHER_UPDATE_URL=off
export MORVANE_WEBSITE_URL="$origin/"
export XDG_DATA_HOME="$work/data"
game_dir="$work/Brenik Morvane"

# The manifest id a release pointer or installed.json names.
manifest_id_of() {
  perl -MJSON::PP -0777 -ne 'print decode_json($_)->{manifestId} // ""' "$1" 2>/dev/null || true
}

# True once the game folder records release $1 as installed and no
# installation is under way: the record is read before the marker, which an
# installation sets before it writes the record and clears after.
installed_release_is() {
  [ "$(manifest_id_of "$game_dir/.launcher/installed.json")" = "$1" ] && [ ! -e "$game_dir/.launcher/applying" ]
}

if [ "$window" = 1 ]; then
  step "Opening the launcher window on release 1.0.0"
  echo "Install the game from the window (the game folder defaults to $game_dir)."
  echo "Once 1.0.0 is installed, the demo publishes 1.0.1; close the window to end the demo."
  run "$morvane" set-install-dir "$game_dir" >/dev/null
  first_release="$(manifest_id_of "$site/latest.json")"
  "$work/bin/morvane-launcher" &
  launcher_pid=$!
  # The window learns of a new release when it checks again, so 1.0.1 is
  # published only after 1.0.0 is in place: the player then sees the update
  # offered instead of getting 1.0.1 at once.
  while kill -0 "$launcher_pid" 2>/dev/null && ! installed_release_is "$first_release"; do sleep 1; done
  published_update=0
  if kill -0 "$launcher_pid" 2>/dev/null; then
    published_update=1
    step "Release 1.0.0 is installed: publishing release 1.0.1, signed (changed, added and deleted files)"
    publish_1_0_1
    echo "To see it in the window, open Settings and press \"Check for updates\": the button then reads Update."
  fi
  status=0
  wait "$launcher_pid" || status=$?
  launcher_pid=""
  if [ "$status" = 0 ]; then
    step "Done"
    exit 0
  fi
  # Once the window has installed a release, the command-line demo would
  # no longer start from an empty folder.
  if [ "$published_update" = 1 ]; then
    echo "demo: the window ended with status $status" >&2
    exit "$status"
  fi
  echo "demo: the window could not be shown (status $status); the command-line demo follows"
fi

step "Choosing the game folder"
run "$morvane" set-install-dir "$game_dir"
"$morvane" config | grep "Release signatures"
run "$morvane" status

step "The news and the game-server status, as the launcher fetches them for its window"
run "$morvane" news
run "$morvane" server-status

step "Installing release 1.0.0"
run "$morvane" install
run "$morvane" status

step "Publishing release 1.0.1, signed (changed, added and deleted files) while 1.0.0 is served"
publish_1_0_1

step "Updating to 1.0.1: only what changed is downloaded"
run "$morvane" check
run "$morvane" update
run "$morvane" check

step "Damaging the installation: one file overwritten in place, one deleted"
damaged="data/paks/world-2.pak"
printf 'damaged by the demo' | dd of="$game_dir/$damaged" bs=1 seek=4096 conv=notrunc status=none
rm "$game_dir/data/maps/region-007.map"
echo "overwrote 19 bytes of $damaged, deleted data/maps/region-007.map"

step "Repairing: every file is checked against the release"
run "$morvane" repair

step "Starting the game (it checks its own files, then exits)"
run "$morvane" launch --wait

step "Done"
echo "The launcher installed 1.0.0, updated to 1.0.1, repaired the damage and started the game,"
echo "each release checked against the publisher's signature."
