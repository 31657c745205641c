#!/usr/bin/env bash
# 200 MiB from nginx on loopback under a 10 MiB/s limit; prints the measured
# average beside the limit (goal: within 5 %). See download_bench.sh.
exec "$(dirname "$0")/download_bench.sh" --limit "$@"
