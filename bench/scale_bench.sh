#!/usr/bin/env bash
# A release of 200,000 small files (the tree state_bench makes, published by
# morvane-publish) served by nginx on loopback: the wall time and peak
# resident memory of `morvane install` into an empty folder beside `curl
# --parallel --parallel-max 6` fetching the same files, and of a no-change
# `morvane check` beside `find -printf` walking the installed folder.
#
#   bench/scale_bench.sh                 # programs of build/bench
#   MORVANE_BIN_DIR=build/release bench/scale_bench.sh
#   BENCH_FILES=20000 bench/scale_bench.sh
#
# Goals: install at most 1.5x curl and 256 MiB; check at most 1.2x find and
# 64 MiB. Best of RUNS (default 3) of each, taking turns with the reference.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=../scripts/serve_folder.sh
source "$repo/scripts/serve_folder.sh"
bin="${MORVANE_BIN_DIR:-$repo/build/bench}"
files="${BENCH_FILES:-200000}"
runs="${RUNS:-3}"
results="$repo/bench/results"
tree="$results/state-$files"
scale="$results/scale-$files"
for program in morvane morvane-publish bench/state_bench; do
  if [ ! -x "$bin/$program" ]; then
    echo "scale_bench: $bin/$program is missing (cmake --preset bench && cmake --build --preset bench)" >&2
    exit 1
  fi
done
command -v curl >/dev/null && [ -x /usr/bin/time ] || { echo "scale_bench: needs curl and /usr/bin/time" >&2; exit 1; }

# The game and its release, made once: the tree without state_bench's own
# files, published unsigned.
if [ ! -f "$scale/.ready" ]; then
  [ -f "$tree/.bench-ready" ] || "$bin/bench/state_bench" "$results" --files "$files" --runs 1 >/dev/null
  rm -rf "$scale"
  mkdir -p "$scale"
  (cd "$tree" && find . -path ./.launcher -prune -o -name .bench-ready -o -type f -print0 |
    cpio --null -pdm --quiet "$scale/game")
  launch="$(cd "$scale/game" && find bin -type f -print -quit)"
  "$bin/morvane-publish" build --from "$scale/game" --out "$scale/site" --version 1.0.0 --launch-exe "$launch" \
    --min-launcher 0.0.3 >/dev/null
  touch "$scale/.ready"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-scale.XXXXXX")"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
port="$(free_loopback_port)"
serve_folder "$scale/site" "$port" "$work/nginx"
origin="http://127.0.0.1:$port"
point_launchers_at "$origin" "$work/data"

# curl's part: one URL and output a file, as the manifest lists them.
python3 - "$scale/site/manifest.json" "$origin" "$work/curl" > "$work/curl.cfg" <<'PY'
import json, sys
manifest, origin, out = sys.argv[1:]
for f in json.load(open(manifest))["files"]:
    print(f'url = "{origin}/{f["url"]}"\noutput = "{out}/{f["path"]}"')
PY

# Runs a command, prints "seconds peak-MiB".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  awk '{printf "%.2f %.1f\n", $1, $2 / 1024}' "$work/time"
}
best() { sort -n | head -n 1; }

"$bin/morvane" set-install-dir "$work/game" >/dev/null
ours_install=() theirs_install=() ours_check=() theirs_check=()
for _ in $(seq "$runs"); do
  rm -rf "$work/game" "$work/curl"
  ours_install+=("$(measure "$bin/morvane" install)")
  theirs_install+=("$(measure curl -s --create-dirs --parallel --parallel-max 6 -K "$work/curl.cfg")")
  ours_check+=("$(measure "$bin/morvane" check)")
  theirs_check+=("$(measure find "$work/game" -printf '%s %T@\n')")
done
report() { # what, goal ratio, goal MiB, ours lines, theirs lines
  local what=$1 goal=$2 memory=$3 ours=$4 theirs=$5
  local o t
  o=$(printf '%s\n' "$ours" | best) t=$(printf '%s\n' "$theirs" | best)
  python3 -c "
o_s, o_m = map(float, '$o'.split()); t_s, t_m = map(float, '$t'.split())
print(f'  {\"$what\":<44} {o_s:8.2f} s {o_m:8.1f} MiB')
print(f'  {\"   reference\":<44} {t_s:8.2f} s {t_m:8.1f} MiB')
print(f'  {\"   ours/reference\":<44} {o_s / t_s:8.2f}     (goal: at most $goal, and at most $memory MiB)')"
}
echo "$files files ($(du -sh "$scale/site" | cut -f1) published), best of $runs runs, wall time and peak RSS"
report "morvane install (reference: curl --parallel 6)" 1.5 256 "$(printf '%s\n' "${ours_install[@]}")" \
  "$(printf '%s\n' "${theirs_install[@]}")"
report "morvane check, no change (reference: find -printf)" 1.2 64 "$(printf '%s\n' "${ours_check[@]}")" \
  "$(printf '%s\n' "${theirs_check[@]}")"
