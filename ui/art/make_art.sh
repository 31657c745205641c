#!/usr/bin/env bash
# Paints the launcher's background from nothing but Debian tools: a hold on
# a crag against an ember-lit dusk, valley mist and rising embers.
#
#   ui/art/make_art.sh            writes ui/public/art/background.webp (painted at 1920 x 1200, stored at 1280 x 800; after a change,
#                                 refresh the 48 x 30 copy inlined in ui/index.html)
#                                 and ui/public/art/background.webm (1280 x 800, 8 s loop)
#   ui/art/make_art.sh --still    only the picture (quick, for working on the scene)
#
# The still is the video's first frame at a higher resolution, so the page
# can swap one for the other without a jump (both are 16:10 and scaled to
# cover). All randomness is seeded: running it again gives the same art.
# Needs ImageMagick 6 (convert), ffmpeg with libvpx-vp9 and awk.
set -euo pipefail
# Numbers pass between awk and ImageMagick as text: keep the decimal point a point.
export LC_ALL=C

here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../public/art"
shapes="$here/shapes.awk"

# ImageMagick may be shadowed by a stand-in earlier in PATH; use the real one.
im=/usr/bin/convert
[ -x "$im" ] || { echo "make_art: ImageMagick's convert is missing (apt-get install imagemagick)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make_art: ffmpeg is missing (apt-get install ffmpeg)" >&2; exit 1; }

W=1920 H=1200        # still
VW=1280 VH=800       # video
FPS=24
LOOP_SECONDS=8
FRAMES=$((FPS * LOOP_SECONDS))

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Tileable smooth noise: blurring random pixels with wrap-around edges.
noise() { # seed width height blur output
  "$im" -size "$2x$3" xc: -seed "$1" +noise Random -channel G -separate +channel \
    -virtual-pixel tile -blur "0x$4" -auto-level "$5"
}

echo "make_art: layers"

# Sky: near-black at the top warming to a deep ember brown at the horizon,
# with faint stars above and a veiled moon.
"$im" -size "${W}x$((H * 62 / 100))" gradient:'#0b0603'-'#4a2410' \
  -size "${W}x$((H - H * 62 / 100))" gradient:'#4a2410'-'#1c0e06' -append \
  "$work/sky.png"
"$im" -size "${W}x${H}" xc:black -seed 31 +noise Random -channel G -separate +channel \
  -threshold 99.9% -blur 0x0.6 -level 0,45% \
  \( -size "${W}x$((H / 2))" gradient:white-black -size "${W}x$((H / 2))" xc:black -append \) -compose multiply -composite \
  -fill '#f3e7c8' -tint 100 "$work/stars.png"
"$im" -size "${W}x${H}" xc:black -fill '#f3e7c8' -draw "circle 1400,236 1400,282" \
  \( -size "$((W / 6))x$((H / 6))" xc: -seed 5 +noise Random -channel G -separate +channel \
     -blur 0x1.2 -auto-level -resize "${W}x${H}!" -level -70%,100% \) -compose multiply -composite -blur 0x1.2 \
  \( -size "${W}x${H}" xc:black -fill '#f0d493' -draw "circle 1400,236 1400,396" -blur 0x90 -evaluate multiply 0.35 \) \
  -compose screen -composite "$work/moon.png"

# Clouds: noise stretched sideways into strands, lit from below.
noise 12 $((W / 6)) $((H / 2)) 6 "$work/cloud_noise.png"
"$im" "$work/cloud_noise.png" -resize "${W}x${H}!" -level 48%,88% \
  \( -size "${W}x$((H / 2))" gradient:'#202020'-'#b0b0b0' -size "${W}x$((H / 2))" xc:black -append \) \
  -compose multiply -composite "$work/cloud_mask.png"
"$im" -size "${W}x${H}" gradient:'#2a1509'-'#8a4a22' "$work/cloud_mask.png" \
  -compose copy_opacity -composite "$work/clouds.png"

# The ember glow behind the hold; kept apart so the video can make it pulse.
"$im" -size 1000x1000 radial-gradient:'#b5521f'-black -resize "$((W * 110 / 100))x$((H * 80 / 100))!" \
  -background black -gravity center -extent "${W}x${H}" -roll +0+$((H * 4 / 100)) \
  "$work/glow.png"

# Far ranges (back) and everything in front of the valley mist (front).
awk -v part=back -v width=$W -f "$shapes" > "$work/back.mvg"
awk -v part=front -v width=$W -f "$shapes" > "$work/front.mvg"
"$im" "$work/sky.png" "$work/stars.png" -compose screen -composite \
  "$work/moon.png" -compose screen -composite \
  "$work/clouds.png" -compose over -composite \
  -draw "$(cat "$work/back.mvg")" "$work/back.png"
"$im" -size "${W}x${H}" xc:none -draw "$(cat "$work/front.mvg")" "$work/front.png"

# Mist: three noise fields the video fades between in turn, kept to a band
# over the valley (behind the crag) and a thinner one in front of it.
for k in 0 1 2; do
  noise $((101 + k)) $((W / 8)) $((H / 16)) 5 "$work/mist_noise.png"
  "$im" "$work/mist_noise.png" -resize "${W}x${H}!" -level 25%,100% "$work/mist$k.png"
done
band() { # centre (0..1) spread (0..1) output
  "$im" -size "1x${H}" xc: -fx "exp(-pow((j/h-$1)/$2,2))" -scale "${W}x${H}!" "$3"
}
band 0.61 0.06 "$work/band_back.png"
band 0.93 0.06 "$work/band_front.png"

# Every layer in MPC, ImageMagick's own memory-mapped format, which each
# frame reads back at no cost; the v_ copies are at the video's size.
for layer in back front glow mist0 mist1 mist2 band_back band_front; do
  "$im" "$work/$layer.png" "$work/$layer.mpc"
  "$im" "$work/$layer.png" -resize "${VW}x${VH}!" "$work/v_$layer.mpc"
done

# One frame at time t (0..1) of the loop, from layers with the given prefix.
frame() { # t width height prefix output
  local t=$1 w=$2 h=$3 p=$4
  local glow w0 w1 w2
  read -r glow w0 w1 w2 < <(awk -v t="$t" 'BEGIN {
    pi2 = 6.283185307
    g = 1 + 0.10 * sin(pi2 * t) + 0.04 * sin(pi2 * 5 * t)
    for (k = 0; k < 3; k++) { c = cos(pi2 * (t - k / 3)); w[k] = (c > 0) ? c * c : 0 }
    s = w[0] + w[1] + w[2]
    printf "%.4f %.4f %.4f %.4f\n", g, w[0] / s, w[1] / s, w[2] / s }')
  awk -v part=lights -v width="$w" -v t="$t" -f "$shapes" > "$work/lights.mvg"
  awk -v part=embers -v width="$w" -v t="$t" -f "$shapes" > "$work/embers.mvg"
  "$im" \
    \( "$work/${p}mist0.mpc" "$work/${p}mist1.mpc" "$work/${p}mist2.mpc" -poly "$w0,1 $w1,1 $w2,1" -write mpr:mist +delete \) \
    "$work/${p}back.mpc" \
    \( "$work/${p}glow.mpc" -evaluate multiply "$glow" \) -compose screen -composite \
    \( -size "${w}x${h}" xc:'#d8b488' \( mpr:mist "$work/${p}band_back.mpc" -compose multiply -composite -evaluate multiply 0.45 \) \
       -compose copy_opacity -composite \) -compose over -composite \
    "$work/${p}front.mpc" -compose over -composite \
    \( -size "${w}x${h}" xc:'#8a5a36' \( mpr:mist "$work/${p}band_front.mpc" -compose multiply -composite -evaluate multiply 0.22 \) \
       -compose copy_opacity -composite \) -compose over -composite \
    \( -size "${w}x${h}" xc:black -draw "$(cat "$work/lights.mvg")" \( +clone -blur 0x3 \) -compose plus -composite \) -compose screen -composite \
    \( -size "${w}x${h}" xc:black -draw "$(cat "$work/embers.mvg")" \( +clone -scale 25% -blur 0x1.2 -resize "${w}x${h}!" -evaluate multiply 1.8 \) -compose plus -composite \) -compose screen -composite \
    -alpha off "$5"
}

echo "make_art: still"
frame 0 $W $H "" "$work/still.png"
# Painted large for smooth shapes, stored at the video's size: the window
# opens at 1180 x 740, and a smaller picture decodes in time for the first
# frame.
"$im" "$work/still.png" -filter Lanczos -resize "${VW}x${VH}" -quality 84 -define webp:method=6 "$out/background.webp"
if [ "${1:-}" = "--still" ]; then ls -l "$out/background.webp"; exit 0; fi

echo "make_art: $FRAMES video frames"
for ((i = 0; i < FRAMES; i++)); do
  frame "$(awk -v i=$i -v n=$FRAMES 'BEGIN { printf "%.6f", i / n }')" $VW $VH v_ ppm:-
  if ((i % 24 == 23)); then echo "make_art: $((i + 1)) frames" >&2; fi
done | ffmpeg -hide_banner -loglevel error -y -f image2pipe -framerate $FPS -c:v ppm -i - \
  -c:v libvpx-vp9 -pix_fmt yuv420p -b:v 0 -crf 38 -row-mt 1 -threads 1 \
  -deadline good -cpu-used 2 -g $FRAMES -an -f webm "$out/background.webm"

ls -l "$out"/background.*
