#!/usr/bin/env bash
# Times hash_file (through hash_file_bench) against `openssl dgst -sha256`
# and `sha256sum` on the same file of random bytes, best of three runs each,
# with the file in the page cache so that all three measure hashing rather
# than the disk.
#
#   cmake --preset bench && cmake --build --preset bench && bench/hash_file.sh
#
# Environment: BENCH_SIZE_MIB (default 1024) sets the file size;
# HASH_FILE_BENCH points at another build of the program.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${HASH_FILE_BENCH:-$root/build/bench/bench/hash_file_bench}
size_mib=${BENCH_SIZE_MIB:-1024}
results=$root/bench/results
data=$results/hash-${size_mib}MiB.bin
runs=3

if [[ ! -x $program ]]; then
  echo "no $program; build it first: cmake --preset bench && cmake --build --preset bench" >&2
  exit 1
fi
for tool in openssl sha256sum; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

mkdir -p "$results"
bytes=$((size_mib * 1024 * 1024))
if [[ ! -f $data || $(stat -c %s "$data") -ne $bytes ]]; then
  echo "creating $data ($size_mib MiB of random bytes)"
  head -c "$bytes" /dev/urandom >"$data.tmp"
  mv "$data.tmp" "$data"
fi
cat "$data" >/dev/null  # warm the page cache

# Prints the best wall-clock seconds of $runs runs of the command; the
# digest it printed goes to the file named by $digest_out.
best_of() {
  local best="" start end elapsed
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$@" >"$digest_out"
    end=$EPOCHREALTIME
    elapsed=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')
    if [[ -z $best ]] || awk -v a="$elapsed" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$elapsed; fi
  done
  echo "$best"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

digest_out=$scratch/ours; ours=$(best_of "$program" "$data")
digest_out=$scratch/openssl; openssl_s=$(best_of openssl dgst -sha256 -r "$data")
digest_out=$scratch/sha256sum; sha256sum_s=$(best_of sha256sum "$data")

ours_digest=$(cut -d' ' -f1 "$scratch/ours")
for tool in openssl sha256sum; do
  other=$(cut -d' ' -f1 "$scratch/$tool")
  if [[ $other != "$ours_digest" ]]; then
    echo "digest mismatch: hash_file $ours_digest, $tool $other" >&2
    exit 1
  fi
done

awk -v bytes="$bytes" -v ours="$ours" -v ossl="$openssl_s" -v sum="$sha256sum_s" -v runs="$runs" \
    -v size="$size_mib" 'BEGIN {
  printf "SHA-256 of %d MiB from the page cache, best of %d runs\n", size, runs
  printf "  %-22s %8.3f s %9.1f MB/s\n", "hash_file", ours, bytes / ours / 1e6
  printf "  %-22s %8.3f s %9.1f MB/s\n", "openssl dgst -sha256", ossl, bytes / ossl / 1e6
  printf "  %-22s %8.3f s %9.1f MB/s\n", "sha256sum", sum, bytes / sum / 1e6
  printf "  throughput ours/openssl    %.3f\n", ossl / ours
  printf "  throughput ours/sha256sum  %.3f\n", sum / ours
}'
