#!/usr/bin/env bash
# Draws the launcher's desktop icon: the hold on its crag, taken from the
# background's own shapes (shapes.awk), dark against an ember sky in a brass
# ring on a dark rounded square, in the page's colours.
#
#   ui/art/make_icons.sh    writes packaging/icons/hicolor/<N>x<N>/apps/com.brenikmorvane.launcher.png
#                           for N in 16 24 32 48 64 128 256 512, and scalable/apps/...svg
#
# Each size is drawn on its own so that the small ones stay legible: below
# 32 px the square is left out and the ring fills the icon, the ring never
# gets thinner than about 1.75 px, and the lit windows appear from 48 px.
# Every size is painted several times larger and averaged down (box filter),
# which is plain area coverage, so edges are smooth without blurring.
# The SVG uses the same geometry as the large sizes.
#
# Nothing is random and the PNGs carry no dates: running it again gives the
# same bytes. Needs ImageMagick 6 (convert) and awk.
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/packaging/icons/hicolor"
shapes="$here/shapes.awk"
name=com.brenikmorvane.launcher

im=/usr/bin/convert
[ -x "$im" ] || { echo "make_icons: ImageMagick's convert is missing (apt-get install imagemagick)" >&2; exit 1; }

# The page's palette.
BG='#0b0603' TILE_TOP='#24130a'
BRASS='#b98f52' BRASS_LIGHT='#e6c37c'
EMBER='#ff9a3c' GLOW='#b5521f' DUSK='#3a1a0a'

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The crag and the hold, in the scene's 1920 x 1200 coordinates: what the
# front part draws between the crag's fill and the cliffs' fill. The lit
# windows as they are at the start of the loop.
awk -v part=front -v width=1920 -f "$shapes" |
  awk '/^fill .#180c06./ { on = 1 } /^fill .#0b0603./ { on = 0 } on' > "$work/hold.mvg"
awk -v part=lights -v width=1920 -v t=0 -f "$shapes" | grep -v '^stroke' > "$work/lights.mvg"
grep -q '^rectangle' "$work/hold.mvg" || { echo "make_icons: no hold found in shapes.awk's front part" >&2; exit 1; }

# Geometry of one size, in pixels of that size: margin and corner radius of
# the square (none below 32 px), ring's outer radius and width, the sky
# disc's radius, and the scene-to-icon transform of the hold.
geometry() { # size
  awk -v n="$1" 'BEGIN {
    tile = (n >= 32)
    m = tile ? int(n * 10 / 256 + 0.5) : 0
    corner = n * 0.2
    gap = tile ? ((n * 10 / 256 > 1) ? n * 10 / 256 : 1) : 0
    w = n * 14 / 256; if (w < 1.25 + n / 32) w = 1.25 + n / 32
    outer = n / 2 - m - gap
    rd = outer - w
    c = n / 2
    # The hold spans x 784..1156 and y 194 (spire) .. 560 (its foot) in the
    # scene; it takes 1.3 disc radii across, its spire near the top.
    k = 1.3 * rd / 372
    tx = c - 966 * k
    ty = c - 0.78 * rd - 194 * k
    printf "%d %.4f %.4f %.4f %.4f %.4f %.4f %.6f %.4f %.4f\n", tile, m, corner, outer, w, rd, c, k, tx, ty
  }'
}

scale_by() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a * b }'; }

# One PNG of the given size.
png() { # size output
  local n=$1 dest=$2 tile m corner outer w rd c k tx ty
  read -r tile m corner outer w rd c k tx ty < <(geometry "$n")
  # Paint at ss times the size; ss is whole so the box filter averages
  # whole blocks of pixels.
  local ss=$(( (256 + n - 1) / n )); ((ss < 4)) && ss=4
  local s=$((n * ss))
  local S_m S_corner S_outer S_rd S_c S_w S_k S_tx S_ty S_gy S_gr
  S_m=$(scale_by "$m" "$ss") S_corner=$(scale_by "$corner" "$ss") S_outer=$(scale_by "$outer" "$ss")
  S_rd=$(scale_by "$rd" "$ss") S_c=$(scale_by "$c" "$ss") S_w=$(scale_by "$w" "$ss") S_k=$(scale_by "$k" "$ss")
  S_tx=$(scale_by "$tx" "$ss") S_ty=$(scale_by "$ty" "$ss")
  S_gy=$(scale_by "$(awk -v c="$c" -v r="$rd" 'BEGIN { print c + 0.35 * r }')" "$ss")
  # Below 32 px a wider glow keeps the sky bright around the small hold.
  S_gr=$(scale_by "$(awk -v r="$rd" -v n="$n" 'BEGIN { print (n < 32 ? 1.6 : 1.25) * r }')" "$ss")
  local ring_mid; ring_mid=$(awk -v o="$S_outer" -v w="$S_w" 'BEGIN { printf "%.3f", o - w / 2 }')

  # Square: a faintly lit dark tile; below 32 px nothing behind the ring.
  if ((tile)); then
    "$im" -size "${s}x${s}" gradient:"$TILE_TOP"-"$BG" \
      \( -size "${s}x${s}" xc:none -fill white \
         -draw "roundrectangle $S_m,$S_m $(awk -v s="$s" -v m="$S_m" 'BEGIN { printf "%.3f,%.3f", s - m, s - m }') $S_corner,$S_corner" \) \
      -alpha off -compose copy_opacity -composite "$work/tile.png"
  else
    "$im" -size "${s}x${s}" xc:none "$work/tile.png"
  fi

  # Disc: the ember glow rising behind the hold, the hold and crag on it
  # (windows lit from 48 px), all kept inside the ring.
  local lights=""
  ((n >= 48)) && lights="$(cat "$work/lights.mvg")"
  "$im" -size "${s}x${s}" -define gradient:center="$S_c,$S_gy" -define gradient:radii="$S_gr,$S_gr" \
      radial-gradient:black-white \
      \( -size 1x128 gradient:"$EMBER"-"$GLOW" -size 1x128 gradient:"$GLOW"-"$DUSK" -append \) -clut \
      -draw "push graphic-context affine $S_k,0,0,$S_k,$S_tx,$S_ty $(cat "$work/hold.mvg") $lights pop graphic-context" \
      \( -size "${s}x${s}" xc:none -fill white -draw "circle $S_c,$S_c $S_c,$(awk -v c="$S_c" -v r="$S_rd" 'BEGIN { printf "%.3f", c - r - 0.5 }')" \) \
      -compose dst_in -composite "$work/disc.png"

  # Ring: brass, lighter at the top, drawn as a mask and filled with the
  # gradient.
  "$im" -size "${s}x${s}" gradient:"$BRASS_LIGHT"-"$BRASS" \
      \( -size "${s}x${s}" xc:black -fill none -stroke white -strokewidth "$S_w" \
         -draw "circle $S_c,$S_c $S_c,$(awk -v c="$S_c" -v r="$ring_mid" 'BEGIN { printf "%.3f", c - r }')" \) \
      -alpha off -compose copy_opacity -composite "$work/ring.png"

  mkdir -p "$(dirname "$dest")"
  "$im" "$work/tile.png" "$work/disc.png" -compose over -composite "$work/ring.png" -compose over -composite \
    -filter box -resize "${n}x${n}" \
    -strip -define png:exclude-chunks=date,time -define png:color-type=6 -define png:bit-depth=8 \
    "$dest"
}

# The scalable icon: the large sizes' geometry at 256 units, the hold's
# draw primitives turned into SVG elements.
svg() { # output
  local tile m corner outer w rd c k tx ty
  read -r tile m corner outer w rd c k tx ty < <(geometry 256)
  mkdir -p "$(dirname "$1")"
  cat "$work/hold.mvg" "$work/lights.mvg" | awk \
    -v m="$m" -v corner="$corner" -v outer="$outer" -v w="$w" -v rd="$rd" -v c="$c" -v k="$k" -v tx="$tx" -v ty="$ty" \
    -v bg="$BG" -v tile_top="$TILE_TOP" -v brass="$BRASS" -v brass_light="$BRASS_LIGHT" \
    -v ember="$EMBER" -v glow="$GLOW" -v dusk="$DUSK" '
    function fillattr(   p) {
      if (fill ~ /^rgba\(/) {
        split(substr(fill, 6, length(fill) - 6), p, ",")
        return sprintf("fill=\"rgb(%s,%s,%s)\" fill-opacity=\"%s\"", p[1], p[2], p[3], p[4])
      }
      return sprintf("fill=\"%s\"", fill)
    }
    BEGIN {
      printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
      printf "  <defs>\n"
      printf "    <linearGradient id=\"tile\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"256\">"
      printf "<stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"%s\"/></linearGradient>\n", tile_top, bg
      printf "    <linearGradient id=\"brass\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"256\">"
      printf "<stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"%s\"/></linearGradient>\n", brass_light, brass
      printf "    <radialGradient id=\"sky\" gradientUnits=\"userSpaceOnUse\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\">", c, c + 0.35 * rd, 1.25 * rd
      printf "<stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"0.5\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"%s\"/></radialGradient>\n", ember, glow, dusk
      printf "    <clipPath id=\"disc\"><circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/></clipPath>\n", c, c, rd
      printf "  </defs>\n"
      printf "  <rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" rx=\"%.2f\" fill=\"url(#tile)\"/>\n", m, m, 256 - 2 * m, 256 - 2 * m, corner
      printf "  <circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"url(#sky)\"/>\n", c, c, rd
      printf "  <g clip-path=\"url(#disc)\">\n"
      printf "    <g transform=\"matrix(%.6f 0 0 %.6f %.4f %.4f)\">\n", k, k, tx, ty
    }
    {
      # Lines hold "fill COLOUR", a primitive, or both.
      while (match($0, /^(fill|stroke) +\x27[^\x27]*\x27 */) || match($0, /^stroke +none */)) {
        tok = substr($0, RSTART, RLENGTH)
        if (tok ~ /^fill/) { sub(/^fill +\x27/, "", tok); sub(/\x27 *$/, "", tok); fill = tok }
        $0 = substr($0, RSTART + RLENGTH)
      }
      if ($0 ~ /^path /) {
        d = $0; sub(/^path +\x27/, "", d); sub(/\x27 *$/, "", d)
        printf "      <path %s d=\"%s\"/>\n", fillattr(), d
      } else if ($0 ~ /^rectangle /) {
        split($2, a, ","); split($3, b, ",")
        printf "      <rect %s x=\"%s\" y=\"%s\" width=\"%.2f\" height=\"%.2f\"/>\n", fillattr(), a[1], a[2], b[1] - a[1], b[2] - a[2]
      } else if ($0 ~ /^polygon /) {
        pts = $0; sub(/^polygon +/, "", pts)
        printf "      <polygon %s points=\"%s\"/>\n", fillattr(), pts
      } else if ($0 !~ /^ *$/) {
        printf "make_icons: unknown primitive: %s\n", $0 > "/dev/stderr"; bad = 1; exit 1
      }
    }
    END {
      if (bad) exit 1
      printf "    </g>\n  </g>\n"
      printf "  <circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"none\" stroke=\"url(#brass)\" stroke-width=\"%.2f\"/>\n", c, c, outer - w / 2, w
      printf "</svg>\n"
    }' > "$1"
}

for n in 16 24 32 48 64 128 256 512; do
  png "$n" "$out/${n}x${n}/apps/$name.png"
done
svg "$out/scalable/apps/$name.svg"
ls -l "$out"/*/apps/"$name".*
