#!/usr/bin/env bash
# The window beside the least a program can do to show a page in WebKitGTK
# (bench/minimal_window.c), on one virtual display (Xvfb and jwm started
# here) in the same run:
#   - start to first paint: from starting the process until its window
#     shows the page, watched from outside the same way for both; for the
#     launcher also until the background picture shows;
#   - memory once the page has loaded: proportional set size (Pss) of the
#     process and every process it started (WebKit's web and network
#     processes among them);
#   - then bench/bridge_round_trip.py: 1,000 bridge calls from the page.
# Medians of BENCH_RUNS starts of each program (default 5), after one
# start of each that is not counted (it warms the page cache).
#
# Usage: bench/window_bench.sh [LAUNCHER_BINARY]
#   default: the first of build/bench, build/release, build/package and
#   build/ci that holds morvane-launcher built with the page. Prefer a
#   Release build: an ASan build runs, but its figures say little.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${BENCH_RUNS:-5}

# A build configured without the page (MORVANE_BUILD_UI off) shows an
# empty window: nothing to measure.
has_page() { ! grep -qs '^MORVANE_BUILD_UI:BOOL=OFF' "$(dirname "$1")/CMakeCache.txt"; }
launcher=${1:-}
if [[ -z $launcher ]]; then
  for dir in bench release package ci; do
    candidate=$root/build/$dir/morvane-launcher
    if [[ -x $candidate ]] && has_page "$candidate"; then launcher=$candidate; break; fi
  done
fi
[[ -n $launcher && -x $launcher ]] || { echo "window_bench: no morvane-launcher with the page found; pass its path" >&2; exit 1; }
launcher=$(realpath "$launcher")
has_page "$launcher" || { echo "window_bench: $launcher was built without the page (MORVANE_BUILD_UI=OFF)" >&2; exit 1; }
sanitized=0
if readelf -d "$launcher" 2>/dev/null | grep -q 'libasan'; then
  sanitized=1
  echo "window_bench: $launcher is an AddressSanitizer build; its times and memory are not representative" >&2
fi

for tool in Xvfb jwm xprop dbus-daemon WebKitWebDriver cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done

results=$here/results/window
mkdir -p "$results"
# pkg-config's flags are meant to be split into words.
# shellcheck disable=SC2046
cc -O2 -o "$results/minimal_window" "$here/minimal_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

scratch=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# A free display number, then the display, a session bus of our own (so
# that neither program starts one) and the window manager.
display=""
for n in $(seq 90 190); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=$n; break; fi
done
[[ -n $display ]] || { echo "window_bench: no free display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
xprop -root >/dev/null 2>&1 || { echo "window_bench: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }

dbus-daemon --session --nofork --nopidfile --address="unix:path=$scratch/bus" >/dev/null 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus"
for _ in $(seq 100); do [[ -S $scratch/bus ]] && break; sleep 0.05; done

jwm >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

if ((sanitized)); then
  # JavaScriptCore, built without RTTI, releases its shared_ptr control
  # blocks through the sanitized copy of libstdc++'s inline code in our
  # binary; UBSan's vptr check then takes them for broken objects.
  echo 'vptr_check:shared_ptr_base.h' >"$scratch/ubsan.supp"
  export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$scratch/ubsan.supp"
fi

echo "window_bench: display $DISPLAY (Xvfb 1920x1080x24, jwm); launcher $launcher; $runs runs each"

/usr/bin/python3 - "$results/minimal_window" "$launcher" "$runs" "$sanitized" "$here" <<'PY'
import ctypes, ctypes.util, os, shutil, signal, statistics, subprocess, sys, tempfile, time

minimal, launcher, runs, sanitized = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
sys.path.insert(0, sys.argv[5])
from bridge_round_trip import process_tree  # noqa: E402  (one walk of /proc for both benchmarks)

# Xlib through ctypes: find a window by its title and read its pixels.
X = ctypes.CDLL(ctypes.util.find_library("X11"))
Window = ctypes.c_ulong

class XImage(ctypes.Structure):  # the leading fields; Xlib owns the rest
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]

class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = Window
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
X.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_void_p)]
X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
X.XGetImage.restype = ctypes.POINTER(XImage)
X.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
X.XFree.argtypes = [ctypes.c_void_p]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, event: 0)  # a window may vanish between two requests
X.XSetErrorHandler(ignore_errors)

dpy = X.XOpenDisplay(None)
if not dpy:
    sys.exit("window_bench: cannot open the display")
root = X.XDefaultRootWindow(dpy)
IS_VIEWABLE, Z_PIXMAP, ALL_PLANES = 2, 2, (1 << 64) - 1

def find_windows(title):
    """Every window of that title: GTK also names a hidden leader window."""
    wanted = title.encode()
    stack, found = [root], []
    while stack:
        w = stack.pop()
        name = ctypes.c_void_p()
        if X.XFetchName(dpy, w, ctypes.byref(name)) and name.value:
            if ctypes.string_at(name.value) == wanted:
                found.append(w)
            X.XFree(name)
        r, p, children, n = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
        if X.XQueryTree(dpy, w, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(n)):
            stack.extend(children[i] for i in range(n.value))
            if children:
                X.XFree(children)
    return found

BLANK, CONTENT, SCENE = 0, 1, 2
SCENE_LEVELS = 64  # distinct green levels in a sample of the pixels

def window_state(w):
    """BLANK until the window is on screen and its pixels are not all one
    colour: before WebKit's first frame a web view shows only its plain
    background (white by default, the page's dark colour in the launcher).
    Then CONTENT, or SCENE once the pixels hold many shades, as a picture
    does and a few lines of text and controls do not."""
    attributes = XWindowAttributes()
    if not X.XGetWindowAttributes(dpy, w, ctypes.byref(attributes)) or attributes.map_state != IS_VIEWABLE:
        return BLANK
    image = X.XGetImage(dpy, w, 0, 0, attributes.width, attributes.height, ALL_PLANES, Z_PIXMAP)
    if not image:
        return BLANK
    img = image.contents
    width, height, bits, line = img.width, img.height, img.bits_per_pixel, img.bytes_per_line
    data = ctypes.string_at(img.data, line * height)
    X.XFree(img.data)
    X.XFree(image)
    step = bits // 8
    if step < 3 or line != width * step:
        sys.exit(f"window_bench: unexpected image layout ({bits} bits per pixel, {line} bytes a line)")
    global last_frame
    last_frame = (width, height, step, data)
    # All pixels are equal exactly when each colour channel is constant.
    if all(data[c::step].count(data[c:c + 1]) == len(data[c::step]) for c in range(3)):
        return BLANK
    return SCENE if len(set(data[1::step * 5])) >= SCENE_LEVELS else CONTENT

last_frame = None

def save_frame(name):
    """The frame last looked at, as a PPM picture in BENCH_FRAMES (when set)."""
    folder = os.environ.get("BENCH_FRAMES")
    if not folder or last_frame is None:
        return
    width, height, step, data = last_frame
    rgb = bytearray(width * height * 3)
    for c in range(3):  # X hands 32-bit pixels over as B, G, R, unused
        rgb[c::3] = data[2 - c::step]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"{name}.ppm"), "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + rgb)

def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"

def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False

POLL_PAUSE = 0.005     # between two looks at the window
LOAD_TIME = 3.0        # memory: from this long after the page showed,
MEMORY_SAMPLES = 10    # this many samples,
MEMORY_PAUSE = 0.5     # twice a second; the launcher's playing background
                       # moves its Pss by a tenth either way, hence a median

closed = "http://127.0.0.1:9"
program_env = {
    "MORVANE_LATEST_URL": f"{closed}/latest.json", "MORVANE_MANIFEST_URL": f"{closed}/manifest.json",
    "MORVANE_NEWS_URL": f"{closed}/news", "MORVANE_STATUS_URL": f"{closed}/status.json",
    "MORVANE_WEBSITE_URL": f"{closed}/", "MORVANE_LAUNCHER_UPDATE_URL": "off",
}
if sanitized:
    program_env["ASAN_OPTIONS"] = "detect_leaks=0"

def one_run(label, command, title, wait_for_scene, run):
    home = tempfile.mkdtemp(prefix="window-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", **program_env)
    log = open(f"{home}/output.log", "wb")
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        polls, painted, scene = 0, None, None
        while time.monotonic() - start < 60:
            if process.poll() is not None:
                raise RuntimeError(f"{label} ended with status {process.returncode} before painting")
            state = max((window_state(w) for w in find_windows(title)), default=BLANK)
            now = time.monotonic() - start
            if painted is None:
                polls += 1
                if state != BLANK:
                    painted = now
                    save_frame(f"{label.replace(' ', '-')}-{run}-first-paint")
            if state == SCENE and wait_for_scene:
                scene = now
                save_frame(f"{label.replace(' ', '-')}-{run}-picture")
            if painted is not None and (scene is not None or not wait_for_scene):
                break
            time.sleep(POLL_PAUSE)
        if painted is None:
            raise RuntimeError(f"{label}: no window titled {title!r} showing content within 60 s")
        if wait_for_scene and scene is None:
            raise RuntimeError(f"{label}: the window showed no picture within 60 s")
        resolution = painted / polls

        time.sleep(max(0.0, start + (scene or painted) + LOAD_TIME - time.monotonic()))
        samples = []  # (total, {process name: Pss})
        for _ in range(MEMORY_SAMPLES):
            if process.poll() is not None:
                raise RuntimeError(f"{label} ended with status {process.returncode} after painting")
            by_name = {}
            for pid in process_tree(process.pid):
                name = process_name(pid)
                by_name[name] = by_name.get(name, 0) + pss_kib(pid)
            samples.append((sum(by_name.values()), by_name))
            time.sleep(MEMORY_PAUSE)
        totals = [total for total, _ in samples]
        middle = sorted(samples, key=lambda sample: sample[0])[len(samples) // 2][1]
        return painted, resolution, statistics.median(totals), middle, (min(totals), max(totals)), scene
    except Exception:
        log.flush()
        sys.stderr.write(open(f"{home}/output.log", errors="replace").read()[-3000:])
        raise
    finally:
        tree = process_tree(process.pid)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        deadline = time.monotonic() + 10
        while any(alive(pid) for pid in tree[1:]) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in tree[1:]:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        log.close()
        shutil.rmtree(home, ignore_errors=True)

# name: command, window title, whether to wait for a picture (the
# reference's page is one line of text and has none).
programs = {
    "minimal window": ([minimal], "Minimal Window", False),
    "morvane-launcher": ([launcher], "Morvane Launcher", True),
}
results = {name: [] for name in programs}
order = list(programs)
for run in range(runs + 1):
    for name in (order if run % 2 == 0 else order[::-1]):  # alternate which starts first
        paint, resolution, pss, by_name, spread, scene = one_run(name, *programs[name], run)
        counted = run > 0
        if counted:
            results[name].append((paint, resolution, pss, by_name, spread, scene))
        picture = f"   picture {scene * 1000:6.0f} ms" if programs[name][2] else " " * 20
        print(f"  {'run ' + str(run) if counted else 'warm-up':8} {name:17} first paint {paint * 1000:6.0f} ms{picture}"
              f"   Pss {pss / 1024:6.1f} MiB ({spread[0] / 1024:.0f} .. {spread[1] / 1024:.0f}) in {len(by_name)} programs",
              flush=True)

def median(name, field):
    return statistics.median(r[field] for r in results[name])

print(f"\nwindow: medians of {runs} runs (the first paint is polled about every "
      f"{median('minimal window', 1) * 1000:.0f} ms for the minimal window and "
      f"{median('morvane-launcher', 1) * 1000:.0f} ms for the launcher)")
for name in programs:
    picture = f"   picture {median(name, 5) * 1000:6.0f} ms" if programs[name][2] else " " * 20
    print(f"  {name:17} first paint {median(name, 0) * 1000:6.0f} ms{picture}   Pss {median(name, 2) / 1024:6.1f} MiB")
    names = sorted({n for r in results[name] for n in r[3]}, key=lambda n: -statistics.median(r[3].get(n, 0) for r in results[name]))
    print(" " * 19 + "Pss by program: " + ", ".join(
        f"{n} {statistics.median(r[3].get(n, 0) for r in results[name]) / 1024:.1f} MiB" for n in names))
paint_ratio = median("morvane-launcher", 0) / median("minimal window", 0)
pss_ratio = median("morvane-launcher", 2) / median("minimal window", 2)
print(f"  first paint launcher/minimal {paint_ratio:.2f} (goal <= 1.30)")
print(f"  Pss launcher/minimal         {pss_ratio:.2f} (goal <= 1.25)")
PY

echo
/usr/bin/python3 "$here/bridge_round_trip.py" "$launcher"
