#!/usr/bin/python3
"""Round trips through the bridge between the page and the back end.

Starts the launcher under WebKit's WebDriver (WebKitWebDriver, --automation)
and, from inside the page, sends `get_launcher_config` requests through
window.__morvane.post, counting the answers that come back through
window.__morvane.settle. Each batch of 1,000 calls is timed with
performance.now() in the page, two ways:
  - one at a time: each call waits for its answer (the latency of a call);
  - all at once: 1,000 posted together (what the bridge can carry).
Prints calls per second, the median of 5 batches of each after one batch
that is not counted.

Usage (needs a display; bench/window_bench.sh runs it on its own):
  /usr/bin/python3 bench/bridge_round_trip.py [LAUNCHER_BINARY]
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions

CALLS = 1000
BATCHES = 5
FIRST_ID = 1_000_000_000  # far above the page's own request ids

# Runs in the page. Replaces settle for the duration of one batch: answers
# to the batch's ids are counted, every other answer goes to the page as
# usual. Resolves with the elapsed milliseconds.
BATCH_SCRIPT = """
const [calls, firstId, oneAtATime, done] = arguments;
const port = window.__morvane;
const original = port.settle;
let answered = 0, failed = 0, next = firstId;
const started = performance.now();
const send = () => port.post(JSON.stringify({ id: next++, cmd: 'get_launcher_config', args: {} }));
port.settle = function (id, ok, value) {
  if (typeof id !== 'number' || id < firstId || id >= firstId + calls) return original.apply(this, arguments);
  if (!ok) failed++;
  answered++;
  if (answered === calls) {
    port.settle = original;
    done({ ms: performance.now() - started, answered, failed });
  } else if (oneAtATime) {
    send();
  }
};
if (oneAtATime) send(); else for (let i = 0; i < calls; i++) send();
"""


class LauncherOptions(ArgOptions):
    """Capabilities for starting the launcher itself as WebDriver's browser."""

    def __init__(self, binary):
        super().__init__()
        self.binary = binary

    @property
    def default_capabilities(self):
        return {}

    def to_capabilities(self):
        caps = dict(self._caps)
        caps["browserName"] = "morvane-launcher"
        caps["webkitgtk:browserOptions"] = {"binary": self.binary, "args": ["--automation"]}
        return caps


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def built_with_page(binary):
    """False when the build's cache says MORVANE_BUILD_UI is off: that window has no page."""
    try:
        with open(os.path.join(os.path.dirname(binary), "CMakeCache.txt")) as cache:
            return "MORVANE_BUILD_UI:BOOL=OFF\n" not in cache.read()
    except OSError:
        return True


def default_binary():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for folder in ("bench", "release", "package", "ci"):
        candidate = os.path.join(root, "build", folder, "morvane-launcher")
        if os.access(candidate, os.X_OK) and built_with_page(candidate):
            return candidate
    sys.exit("bridge_round_trip: no morvane-launcher built with the page found; pass its path")


def launcher_environment(home, binary):
    closed = "http://127.0.0.1:9"
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache",
               MORVANE_LATEST_URL=f"{closed}/latest.json", MORVANE_MANIFEST_URL=f"{closed}/manifest.json",
               MORVANE_NEWS_URL=f"{closed}/news", MORVANE_STATUS_URL=f"{closed}/status.json",
               MORVANE_WEBSITE_URL=f"{closed}/", MORVANE_LAUNCHER_UPDATE_URL="off")
    if b"libasan" in subprocess.run(["readelf", "-d", binary], capture_output=True).stdout:
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


def process_tree(top):
    """`top` and every process below it, parents first."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    tree, frontier = [top], [top]
    while frontier:
        frontier = [pid for pid, parent in parents.items() if parent in frontier]
        tree += frontier
    return tree


def end(pids, sig):
    """Sends `sig` to those of `pids` still running and waits up to 10 s for them to go."""
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") and not zombie(pid) for pid in pids):
        time.sleep(0.05)


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def wait_for_driver(url, driver_process):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if driver_process.poll() is not None:
            sys.exit("bridge_round_trip: WebKitWebDriver ended at start")
        try:
            with urllib.request.urlopen(f"{url}/status", timeout=1) as answer:
                if json.load(answer).get("value", {}).get("ready"):
                    return
        except OSError:
            pass
        time.sleep(0.05)
    sys.exit("bridge_round_trip: WebKitWebDriver did not answer within 30 s")


def wait_for_page(driver):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if driver.execute_script("return typeof window.__morvane?.settle === 'function'"):
            return
        time.sleep(0.05)
    sys.exit("bridge_round_trip: the page did not set up its bridge within 60 s")


def main():
    binary = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else default_binary())
    if not built_with_page(binary):
        sys.exit(f"bridge_round_trip: {binary} was built without the page (MORVANE_BUILD_UI=OFF)")
    home = tempfile.mkdtemp(prefix="bridge-bench-")
    port = free_port()
    url = f"http://127.0.0.1:{port}"
    log = open(os.path.join(home, "driver.log"), "wb")
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=launcher_environment(home, binary),
                                      stdout=log, stderr=subprocess.STDOUT)
    driver = None
    try:
        wait_for_driver(url, driver_process)
        driver = webdriver.Remote(command_executor=url, options=LauncherOptions(binary))
        driver.set_script_timeout(300)
        wait_for_page(driver)
        figures = {}
        next_id = FIRST_ID
        for mode, one_at_a_time in (("one at a time", True), ("all at once", False)):
            rates = []
            for batch in range(BATCHES + 1):
                result = driver.execute_async_script(BATCH_SCRIPT, CALLS, next_id, one_at_a_time)
                next_id += CALLS
                if result["answered"] != CALLS or result["failed"]:
                    sys.exit(f"bridge_round_trip: {result['answered']} answers, {result['failed']} failed")
                if batch > 0:
                    rates.append(CALLS / (result["ms"] / 1000))
            figures[mode] = rates
        print(f"bridge: {CALLS} get_launcher_config calls from the page, median of {BATCHES} batches")
        for mode, rates in figures.items():
            median = statistics.median(rates)
            print(f"  {mode:14} {median:9.0f} calls/s   {1000 / median:6.3f} ms per call"
                  f"   (batches {min(rates):.0f} .. {max(rates):.0f} calls/s)")
    except BaseException:
        log.flush()
        sys.stderr.write(open(os.path.join(home, "driver.log"), errors="replace").read()[-3000:])
        raise
    finally:
        # The session is not quit (the driver would close a window the program
        # owns): the launcher, the driver's only child, is ended by its pid,
        # then whatever it started, then the driver.
        tree = process_tree(driver_process.pid)[1:]
        if tree:
            end(tree[:1], signal.SIGTERM)
        end(tree, signal.SIGKILL)
        if driver is not None:
            driver.command_executor.close()
        driver_process.terminate()
        try:
            driver_process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver_process.kill()
            driver_process.wait()
        log.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
