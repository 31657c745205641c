#!/usr/bin/env bash
# Writes the demo's sample game into FOLDER (replacing it): a runnable
# BrenikMorvane.exe (a shell script that checks its files and reports) and a
# few thousand data files, about 45 MB. The same version always gives the
# same bytes. Between 1.0.0 and 1.0.1 some files change, some are added
# and some are removed, as a real patch would do.
#
# usage: bash scripts/demo_game.sh FOLDER 1.0.0|1.0.1
set -euo pipefail

folder="$1"
version="$2"
case "$version" in
  1.0.0 | 1.0.1) ;;
  *)
    echo "demo_game: version must be 1.0.0 or 1.0.1" >&2
    exit 64
    ;;
esac

rm -rf "$folder"
mkdir -p "$folder"

perl - "$folder" "$version" <<'PERL'
use strict;
use warnings;
use File::Basename qw(dirname);
use File::Path qw(make_path);

my ($root, $version) = @ARGV;
my $patched = $version eq '1.0.1';

# Text lines naming the file and a salt; a file changes between releases
# exactly when its salt does.
sub put {
  my ($relative, $size, $salt) = @_;
  my $path = "$root/$relative";
  make_path(dirname($path));
  my $prefix = "Brenik Morvane sample data | $relative | $salt |";
  my $bytes = '';
  my $line = 0;
  $bytes .= sprintf("%s %09d\n", $prefix, $line++) while length($bytes) < $size;
  open(my $out, '>:raw', $path) or die "$path: $!";
  print $out substr($bytes, 0, $size);
  close($out) or die "$path: $!";
}

# Sizes vary from file to file but never between runs.
sub size_of { my ($index, $low, $high) = @_; return $low + ($index * 7919) % ($high - $low); }

for my $i (0 .. 5) {
  put("data/paks/world-$i.pak", 4 * 1024 * 1024, ($patched && $i == 4) ? 'patched' : 'base');
}
for my $i (0 .. 399) {
  put(sprintf("data/maps/region-%03d.map", $i), size_of($i, 8_000, 40_000), ($patched && $i < 50) ? 'patched' : 'base');
}
for my $i (0 .. 1999) {
  put(sprintf("data/sounds/%04d.ogg", $i), size_of($i, 1_000, 8_000), 'base');
}
if ($patched) {
  for my $i (0 .. 199) { put(sprintf("data/events/winter/%03d.dat", $i), size_of($i, 2_000, 12_000), 'winter'); }
} else {
  for my $i (0 .. 99) { put(sprintf("data/legacy/%03d.bin", $i), size_of($i, 4_000, 16_000), 'base'); }
}
put("config/defaults.ini", 600, $version);
PERL

# Every data file's digest, which the game checks when it starts.
(cd "$folder" && find data config -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum >checksums.sha256)
echo "$version" >"$folder/version.txt"

cat >"$folder/BrenikMorvane.exe" <<'GAME'
#!/bin/sh
# Brenik Morvane, the demo edition: proves that the launcher delivered
# every file intact, then ends.
cd "$(dirname "$0")" || exit 1
version="$(cat version.txt)"
files="$(wc -l <checksums.sha256)"
echo "Brenik Morvane $version starting in $(pwd)${*:+ with arguments: $*}"
if sha256sum --quiet --strict -c checksums.sha256; then
  echo "Brenik Morvane $version: all $files data files are intact. Welcome, traveller."
else
  echo "Brenik Morvane $version: some data files are damaged" >&2
  exit 3
fi
GAME
chmod +x "$folder/BrenikMorvane.exe"

count="$(find "$folder" -type f | wc -l)"
bytes="$(du -sb "$folder" | cut -f1)"
echo "sample game $version: $count files, $((bytes / 1024 / 1024)) MiB in $folder"
