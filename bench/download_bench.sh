#!/usr/bin/env bash
# Full download of a ~2 GiB release of 11,662 files (a few large, many
# small) from nginx on loopback: download_all beside aria2c -j6 (verifying
# the same SHA-256 digests) and curl --parallel --parallel-max 6, with wall
# time and peak resident memory of each. With --limit, instead a 200 MiB
# download under a 10 MiB/s limit and six 400 KB files under 100 KiB/s,
# reporting each measured average beside its limit.
#
# Usage: bench/download_bench.sh [--limit] [BUILD_DIR]   (default build/bench)
#
# BENCH_AGAINST=OTHER_BUILD_DIR: instead of the reference tools, times the
# full download of both builds, three runs each taking turns (before and
# after a change). BENCH_STAGE_DIR=DIR: downloads into DIR (for example a
# mounted file system, see bench/on_flushed_only_fs.sh) instead of a
# temporary folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
mode=full
if [[ ${1:-} == --limit ]]; then mode=limit; shift; fi
build=${1:-$root/build/bench}
results=$here/results/download
mkdir -p "$results"

[[ -x /usr/sbin/nginx ]] || $(command -v sudo) apt-get install -y nginx
if [[ $mode == full ]]; then command -v aria2c >/dev/null || $(command -v sudo) apt-get install -y aria2; fi
[[ -x $build/bench/download_bench ]] || {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target download_bench
}

# The release: 4 files of 400 MiB and 11,658 small ones (1-70 KiB) for
# about 2 GiB; or one 200 MiB file and six of 400 KB for the limit runs.
release=$results/release-$mode-2
if [[ ! -f $release.list ]]; then
  rm -rf "$release"; mkdir -p "$release"
  python3 - "$release" "$mode" <<'PY'
import os, random, sys
root, mode = sys.argv[1], sys.argv[2]
random.seed(7)
def make(path, size):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20); f.write(os.urandom(n)); left -= n
if mode == "limit":
    make("data/big.pak", 200 << 20)
    for i in range(6): make(f"small/s{i}.bin", 400_000)
else:
    for i in range(4): make(f"data/large{i}.pak", 400 << 20)
    for i in range(11658): make(f"modules/m{i // 500:02}/f{i}.dat", random.randint(1024, 70 * 1024))
PY
  python3 - "$release" > "$release.list.tmp" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
paths = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
for p in paths:
    h = hashlib.sha256()
    with open(os.path.join(root, p), "rb") as f:
        while chunk := f.read(1 << 20): h.update(chunk)
    print(os.path.getsize(os.path.join(root, p)), h.hexdigest(), p)
PY
  mv "$release.list.tmp" "$release.list"  # only a complete list counts
fi

# nginx on a free loopback port, everything in a temp prefix.
prefix=$(mktemp -d); port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
mkdir -p "$prefix/tmp"
cat > "$prefix/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $prefix/nginx.pid; error_log $prefix/error.log warn;
events { worker_connections 256; }
http { access_log off; types { } default_type application/octet-stream; sendfile on;
  client_body_temp_path $prefix/tmp/b; proxy_temp_path $prefix/tmp/p; fastcgi_temp_path $prefix/tmp/f;
  uwsgi_temp_path $prefix/tmp/u; scgi_temp_path $prefix/tmp/s;
  server { listen 127.0.0.1:$port; root $release; } }
CONF
/usr/sbin/nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/error.log" & nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; rm -rf "$prefix"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
base=http://127.0.0.1:$port

awk -v base="$base" '{print $1, $2, base "/" $3, $3}' "$release.list" > "$prefix/items"
measure() { # label, command...: prints wall seconds and peak RSS
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$prefix/time" "$@" >/dev/null
  read -r secs kib < "$prefix/time"
  printf '%-12s wall %8.2f s   peak RSS %7.1f MiB\n' "$label" "$secs" "$(echo "$kib/1024" | bc -l)" >&2
  echo "$secs"
}

if [[ $mode == limit ]]; then
  limited() { # label, limit, path pattern: one run of the matching files
    local label=$1 limit=$2 pattern=$3
    grep -E "$pattern" "$prefix/items" > "$prefix/items-$limit"
    rm -rf "$prefix/stage"
    out=$("$build/bench/download_bench" "$prefix/items-$limit" "$prefix/stage" "$limit")
    rate=$(echo "$out" | awk '{print $8}')
    python3 -c "r=$rate; l=$limit; print(f'{\"$label\":<28} limit {l:>9} B/s, measured {r:>11.0f} B/s, ratio {r/l:.4f}   ($out)')"
  }
  limited "200 MiB at 10 MiB/s" $((10 * 1024 * 1024)) ' data/big\.pak$'
  limited "six 400 KB at 100 KiB/s" $((100 * 1024)) ' small/'
  echo "goal: every ratio at most 1 and within 5 % of it on the large file" >&2
  exit 0
fi

stage=${BENCH_STAGE_DIR:-$prefix}/stage
if [[ -n ${BENCH_AGAINST:-} ]]; then
  declare -A best=()
  for run in 1 2 3; do
    for label in this other; do
      program=$build/bench/download_bench
      [[ $label == other ]] && program=$BENCH_AGAINST/bench/download_bench
      rm -rf "$stage"
      secs=$(measure "$label" "$program" "$prefix/items" "$stage")
      if [[ -z ${best[$label]:-} ]] || (($(echo "$secs < ${best[$label]}" | bc -l))); then best[$label]=$secs; fi
    done
  done
  rm -rf "$stage"
  python3 -c "print(f'best of 3: this build {${best[this]}:.2f} s, $BENCH_AGAINST {${best[other]}:.2f} s, this/other = {${best[this]}/${best[other]}:.3f}')"
  exit 0
fi

rm -rf "$stage"
ours=$(measure download_all "$build/bench/download_bench" "$prefix/items" "$stage")
rm -rf "$stage"
awk -v base="$base" '{print base "/" $3 "\n  out=" $3 "\n  checksum=sha-256=" $2}' "$release.list" > "$prefix/aria2.in"
rm -rf "$prefix/aria2"
aria=$(measure aria2c aria2c -q -j6 -x1 --check-integrity=true --allow-overwrite=true --file-allocation=none \
  -d "$prefix/aria2" -i "$prefix/aria2.in")
awk -v base="$base" '{print "url = \"" base "/" $3 "\"\noutput = \"'"$prefix"'/curl/" $3 "\""}' "$release.list" > "$prefix/curl.cfg"
rm -rf "$prefix/curl"
curl_s=$(measure curl curl -s --create-dirs --parallel --parallel-max 6 -K "$prefix/curl.cfg")
python3 -c "print(f'download_all / aria2c = {$ours/$aria:.2f} (goal <= 0.50); download_all / curl = {$ours/$curl_s:.2f} (goal <= 1.50)')"
