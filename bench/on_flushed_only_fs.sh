#!/usr/bin/env bash
# Runs a command with BENCH_STAGE_DIR on a FUSE file system that keeps only
# what was flushed (tests/support/flushed_only_fs.py, all in memory): the
# slow, strict kind of disk where the kernel forwards no syncfs and every
# file and folder must be flushed on its own. Needs root (or FUSE rights),
# python3-fusepy and fuse3.
#
# Usage: bench/on_flushed_only_fs.sh COMMAND...
#   bench/on_flushed_only_fs.sh bench/download_bench.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mount=$(mktemp -d)
control=$(mktemp -u)
mkfifo "$control"
# The model reads its control lines from standard input; an open writer
# keeps it from seeing the end of input while the command runs.
/usr/bin/python3 "$root/tests/support/flushed_only_fs.py" "$mount" < "$control" > "$mount.log" 2>&1 &
model=$!
exec 3>"$control"
trap 'exec 3>&-; fusermount3 -u -z "$mount" 2>/dev/null; wait $model 2>/dev/null; rm -rf "$mount" "$mount.log" "$control"' EXIT
for _ in $(seq 100); do grep -q mounted "$mount.log" 2>/dev/null && break; sleep 0.1; done
grep -q mounted "$mount.log" || { cat "$mount.log" >&2; exit 1; }
BENCH_STAGE_DIR=$mount "$@"
echo flushes >&3
sleep 0.2
grep '^flushes' "$mount.log" >&2 || true
