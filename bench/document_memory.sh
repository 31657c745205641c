#!/usr/bin/env bash
# Peak resident memory of reading the two large documents, a game manifest and
# an installed state of 200,000 files, beside nlohmann::json::parse of the same
# text: each operation alone in a process of its own (manifest_bench --once,
# state_bench --once) under /usr/bin/time, with the program that only reads
# the text as the floor.
#
#   bench/document_memory.sh                 # programs of build/bench
#   BENCH_FILES=20000 bench/document_memory.sh
#   MORVANE_BIN_DIR=build/release bench/document_memory.sh
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
bin="${MORVANE_BIN_DIR:-$repo/build/bench}/bench"
files="${BENCH_FILES:-200000}"
results="$repo/bench/results"
for program in manifest_bench state_bench; do
  if [ ! -x "$bin/$program" ]; then
    echo "document_memory: $bin/$program is missing (cmake --preset bench && cmake --build --preset bench)" >&2
    exit 1
  fi
done
[ -x /usr/bin/time ] || { echo "document_memory: needs /usr/bin/time" >&2; exit 1; }

# The inputs, made once.
mkdir -p "$results"
manifest="$results/manifest-$files.json"
[ -f "$manifest" ] || "$bin/manifest_bench" --write "$files" "$manifest"
[ -f "$results/state-$files/.bench-ready" ] || "$bin/state_bench" "$results" --files "$files" --runs 1 >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/morvane-memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Runs a command, prints its peak resident memory in MiB.
peak() {
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  awk '{printf "%8.1f MiB", $1 / 1024}' "$work/time"
}
row() { printf '    %-46s %s\n' "$1" "$2"; }

echo "peak resident memory, one operation per process"
echo "  manifest of $files files ($(du -h "$manifest" | cut -f1))"
row "the text read, nothing else" "$(peak "$bin/manifest_bench" --once read "$manifest")"
row "reference: nlohmann::json::parse" "$(peak "$bin/manifest_bench" --once json "$manifest")"
row "validate_manifest" "$(peak "$bin/manifest_bench" --once validate "$manifest")"
state=(--files "$files")
echo "  installed.json of $files files ($(du -h "$results/state-$files/.launcher/installed.json" | cut -f1))"
row "the text read, nothing else" "$(peak "$bin/state_bench" "$results" "${state[@]}" --once read)"
row "reference: nlohmann::json::parse" "$(peak "$bin/state_bench" "$results" "${state[@]}" --once json)"
row "parse_state" "$(peak "$bin/state_bench" "$results" "${state[@]}" --once parse)"
row "load_state (reads the file itself)" "$(peak "$bin/state_bench" "$results" "${state[@]}" --once load)"
row "load_state_outline (the check's read)" "$(peak "$bin/state_bench" "$results" "${state[@]}" --once outline)"
