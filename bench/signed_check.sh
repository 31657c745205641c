#!/usr/bin/env bash
# What signed releases cost an update check that finds nothing to do:
# `morvane check` on an installed, current game, by a launcher that trusts
# the publisher's key (latest.json, its signature, the check of both) and
# by one that trusts none (latest.json alone), against nginx on loopback.
# Reference in the same run: curl fetching latest.json alone and with its
# signature, each as a new process like the launcher.
#
#   bench/signed_check.sh            # 30 runs each
#   RUNS=100 bench/signed_check.sh
#
# Uses the programs of the bench build (build/bench), or those of
# MORVANE_BIN_DIR.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=../scripts/serve_folder.sh
source "$repo/scripts/serve_folder.sh"
bin="${MORVANE_BIN_DIR:-$repo/build/bench}"
runs="${RUNS:-30}"
for program in morvane morvane-publish; do
  if [ ! -x "$bin/$program" ]; then
    echo "signed_check: $bin/$program is missing (cmake --preset bench && cmake --build --preset bench)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-signed-check.XXXXXX")"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

bash "$repo/scripts/demo_game.sh" "$work/game" 1.0.0 >/dev/null
"$bin/morvane-publish" keygen --out "$work/keys" --unprotected >/dev/null
"$bin/morvane-publish" build --from "$work/game" --out "$work/site" --version 1.0.0 --sign "$work/keys/morvane.key" \
  >/dev/null

port="$(free_loopback_port)"
serve_folder "$work/site" "$port" "$work/nginx"

origin="http://127.0.0.1:$port"
point_launchers_at "$origin" "$work/data"

# Two launchers, the same program: one trusts the key, one trusts none.
for who in signed unsigned; do
  mkdir -p "$work/$who"
  cp "$bin/morvane" "$work/$who/"
done
printf '{"releaseKeys": ["%s"]}\n' "$(tail -n 1 "$work/keys/morvane.pub")" >"$work/signed/launcher.local.json"
"$work/signed/morvane" set-install-dir "$work/installed" >/dev/null
"$work/signed/morvane" install >/dev/null

# Median wall time in milliseconds of `runs` runs of a command.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2) / 1000}'
}

# Alternated rounds so that a slow moment of the machine hits both alike.
signed=() unsigned=() curl_one=() curl_two=()
for round in 1 2 3; do
  signed+=("$(median_ms "$work/signed/morvane" check)")
  unsigned+=("$(median_ms "$work/unsigned/morvane" check)")
  curl_one+=("$(median_ms curl -s "$origin/latest.json")")
  curl_two+=("$(median_ms curl -s "$origin/latest.json" "$origin/latest.json.minisig")")
done
echo "morvane check, nothing to do, median of $runs runs, 3 rounds (ms):"
echo "  trusting the key (latest.json + signature):  ${signed[*]}"
echo "  trusting no key (latest.json):               ${unsigned[*]}"
echo "  curl latest.json:                            ${curl_one[*]}"
echo "  curl latest.json + latest.json.minisig:      ${curl_two[*]}"
