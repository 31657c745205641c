"""Where the programs under test are: the variables CTest sets, else the `ci` build of this
checkout (so a module can also be run by hand from this folder)."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("MORVANE_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", "..", ".."))
_BUILD = os.path.join(SOURCE_DIR, "build", "ci")

LAUNCHER = os.environ.get("MORVANE_LAUNCHER_BIN") or os.path.join(_BUILD, "morvane-launcher")
CLI = os.environ.get("MORVANE_CLI_BIN") or os.path.join(_BUILD, "morvane")
PUBLISH = os.environ.get("MORVANE_PUBLISH_BIN") or os.path.join(_BUILD, "morvane-publish")
WEBDRIVER = "/usr/bin/WebKitWebDriver"

# Variables of the machine's own session that must not leak into a test's programs.
_SCRUBBED_PREFIXES = ("XDG_", "MORVANE_", "WEBKIT_INSPECTOR", "DBUS_", "GTK_", "GDK_", "GIO_")
_SCRUBBED = {"DISPLAY", "WAYLAND_DISPLAY", "HOME", "GSETTINGS_BACKEND", "SESSION_MANAGER", "ASAN_OPTIONS",
             "UBSAN_OPTIONS", "NO_AT_BRIDGE"}


def clean_environment(*layers):
    """The inherited environment without session or launcher settings, with `layers` on top."""
    env = {k: v for k, v in os.environ.items()
           if k not in _SCRUBBED and not k.startswith(_SCRUBBED_PREFIXES)}
    # GTK leaks by design; the other sanitizer checks stay on and are read back from standard error.
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1"
    # Without a session bus the accessibility bridge would wait for one at start.
    env["NO_AT_BRIDGE"] = "1"
    for layer in layers:
        env.update(layer)
    return env


def missing_programs():
    return [path for path in (LAUNCHER, CLI, PUBLISH, WEBDRIVER) if not os.access(path, os.X_OK)]
