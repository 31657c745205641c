# Draws the shapes of the background scene as ImageMagick draw primitives.
#
#   awk -v part=back|front|lights|embers -v width=W -v t=T -f shapes.awk
#
# Every shape is laid out on a 1920 x 1200 canvas and scaled to `width`
# (the height follows at 16:10). `t` is the position in the loop, from 0 to
# 1: everything that moves returns to where it started at t = 1, so the
# video loops without a seam.
#
# Randomness comes from a small generator of our own rather than awk's
# rand(), whose sequence differs between awk implementations; the same
# seed must give the same picture on every machine.

function rnd() {
    seed = (seed * 16807) % 2147483647
    return seed / 2147483647
}

function between(lo, hi) { return lo + (hi - lo) * rnd() }

function px(v) { return sprintf("%.2f", v * scale) }

function pt(x, y) { return px(x) "," px(y) }

# A mountain ridge by midpoint displacement: 2^levels + 1 heights across the
# canvas, `base` the mean line, `amp` the first displacement, each level
# scaled by `rough`. The polygon is closed along the bottom edge.
function ridge(levels, base, amp, rough, colour,    n, i, step, half, d, path) {
    n = 2 ^ levels
    delete h
    h[0] = base + between(-amp, amp) * 0.5
    h[n] = base + between(-amp, amp) * 0.5
    d = amp
    for (step = n; step > 1; step /= 2) {
        half = step / 2
        for (i = half; i < n; i += step)
            h[i] = (h[i - half] + h[i + half]) / 2 + between(-d, d)
        d *= rough
    }
    path = "M " pt(0, 1200)
    for (i = 0; i <= n; i++)
        path = path " L " pt(i * 1920 / n, h[i])
    path = path " L " pt(1920, 1200) " Z"
    printf "fill '%s' path '%s'\n", colour, path
}

function rect(x0, y0, x1, y1) {
    printf "rectangle %s %s\n", pt(x0, y0), pt(x1, y1)
}

function cone(x0, x1, y, apex) {
    printf "polygon %s %s %s\n", pt(x0, y), pt((x0 + x1) / 2, apex), pt(x1, y)
}

# A tower: body, a row of merlons or a pointed roof.
function tower(x0, x1, top, bottom, roof) {
    rect(x0, top, x1, bottom)
    if (roof > 0)
        cone(x0 - 6, x1 + 6, top + 1, top - roof)
    else
        merlons(x0, x1, top)
}

function merlons(x0, x1, top,    x) {
    for (x = x0; x + 8 <= x1 + 0.5; x += 14)
        rect(x, top - 9, x + 8, top)
}

# The crag and the hold on it, the far hills in front of the fog, and the
# two cliffs that frame the picture.
function front(    cx, y0, path, i, n, x, y) {
    ridge(7, 940, 45, 0.5, "#1a0d06")

    cx = 960; y0 = 560
    printf "fill '#180c06'\n"
    path = "M " pt(cx - 420, 1200)
    n = split("-300,960 -262,900 -240,880 -214,820 -196,790 -186,742 -168,700 -162,655 " \
              "-150,630 -152,600 -140," y0 " 165," y0 " 172,584 186,612 192,650 206,676 " \
              "214,720 232,748 246,800 270,842 300,900 340,960 380,1200", c, " ")
    for (i = 1; i <= n; i++) {
        split(c[i], xy, ",")
        path = path " L " pt(cx + xy[1], xy[2])
    }
    printf "path '%s Z'\n", path

    # The hold: a curtain wall, the keep, two flanking towers and a tall
    # slim spire. Windows are drawn by the lights part.
    printf "fill '#0d0603'\n"
    rect(cx - 150, y0 - 62, cx + 172, y0 + 2)
    merlons(cx - 150, cx + 172, y0 - 62)
    tower(cx - 48, cx + 52, y0 - 205, y0, 92)
    tower(cx - 135, cx - 88, y0 - 150, y0, 70)
    tower(cx + 98, cx + 146, y0 - 178, y0, 84)
    tower(cx + 62, cx + 84, y0 - 262, y0 - 150, 104)
    tower(cx - 176, cx - 150, y0 - 96, y0, 0)
    tower(cx + 172, cx + 196, y0 - 88, y0 + 10, 0)
    # A banner pole on the keep's roof.
    rect(cx + 1, y0 - 330, cx + 3, y0 - 290)
    printf "polygon %s %s %s\n", pt(cx + 3, y0 - 330), pt(cx + 30, y0 - 322), pt(cx + 3, y0 - 314)

    # Left and right cliffs, nearly the colour of the page.
    printf "fill '#0b0603'\n"
    printf "stroke '#3a1d0c' stroke-width %s\n", px(2)
    path = "M " pt(0, 1200) " L " pt(0, 500)
    x = 0; y = 500
    while (x < 470) {
        x += between(25, 60); y += between(-8, 34)
        path = path " L " pt(x, y)
    }
    path = path " L " pt(540, 1200) " Z"
    printf "path '%s'\n", path
    path = "M " pt(1920, 1200) " L " pt(1920, 560)
    x = 1920; y = 560
    while (x > 1480) {
        x -= between(25, 60); y += between(-6, 30)
        path = path " L " pt(x, y)
    }
    path = path " L " pt(1400, 1200) " Z"
    printf "path '%s'\n", path
    printf "stroke none\n"
}

# Lit windows of the hold; each flickers at its own whole number of cycles
# per loop so that the loop closes.
function lights(    cx, y0, n, i, w, a, k, phase) {
    cx = 960; y0 = 560
    n = split("-8,-180 14,-180 -8,-120 14,-120 3,-60 -118,-120 -106,-80 " \
              "116,-150 128,-100 70,-230 -70,-40 40,-40 150,-40 -128,-40 " \
              "-30,-150 34,-150", win, " ")
    for (i = 1; i <= n; i++) {
        split(win[i], xy, ",")
        k = 1 + int(rnd() * 3)
        phase = rnd() * 6.2832
        a = 0.72 + 0.18 * sin(6.2832 * k * t + phase) + 0.1 * sin(6.2832 * (k + 3) * t + phase * 2)
        if (a > 1) a = 1
        w = (xy[2] < -100) ? 10 : 8
        printf "fill 'rgba(255,164,74,%.3f)'\n", a
        rect(cx + xy[1], y0 + xy[2], cx + xy[1] + w * 0.6, y0 + xy[2] + w * 1.4)
    }
}

# Embers rising from the valley. Each one crosses the height `laps` whole
# times per loop and sways a whole number of times, so that at t = 1 every
# ember is back where it was at t = 0.
function embers(    i, x, y, laps, sway, r, a, phase, span, g) {
    span = 1320
    for (i = 0; i < 90; i++) {
        x = between(0, 1920)
        y = between(0, span)
        laps = 1 + int(rnd() * 2)
        sway = 1 + int(rnd() * 3)
        r = between(1.2, 3.2)
        phase = rnd() * 6.2832
        y = 1260 - ((y + laps * span * t) % span)
        x += 26 * sin(6.2832 * sway * t + phase) + 0.05 * (1260 - y)
        x = x % 1920
        a = 0.35 + 0.45 * (0.5 + 0.5 * sin(6.2832 * (sway + 2) * t + phase))
        # Embers cool and fade as they rise.
        a *= (y > 300) ? 1 : y / 300
        if (a < 0.02) continue
        g = (r > 2.4) ? 210 : 170
        printf "fill 'rgba(255,%d,90,%.3f)' circle %s %s\n", g, a, pt(x, y), pt(x + r, y)
    }
}

BEGIN {
    if (width == "") width = 1920
    if (t == "") t = 0
    scale = width / 1920
    seed = 20261215
    printf "stroke none\n"
    if (part == "back") {
        ridge(8, 610, 110, 0.52, "#3d2212")
        ridge(8, 700, 90, 0.55, "#24130a")
    } else if (part == "front") {
        seed = 7741
        front()
    } else if (part == "lights") {
        seed = 993
        lights()
    } else if (part == "embers") {
        seed = 4242
        embers()
    }
}
