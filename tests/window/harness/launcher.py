"""The launcher program, started as a player starts it (plain) or under WebKitWebDriver, which
lets a test drive its page with Selenium. Either way the program is ended by its own pid."""

import re
import subprocess

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

from . import programs
from .nginx import accepts_connections, free_port
from .page import Page
from .polling import wait_until
from .processes import children_of, descendants, describe_tree, end_helpers, end_pid, end_process, pid_alive

SANITIZER_REPORT = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:")

# A WebDriver call that hangs must fail the test, not hold it until CTest's time-out.
RemoteConnection.set_timeout(120)


class LauncherOptions(ArgOptions):
    """The session WebKitWebDriver needs to start and attach to the launcher."""

    def __init__(self, binary, args):
        super().__init__()
        self._binary = binary
        self._args = list(args)

    @property
    def default_capabilities(self):
        return {"browserName": "morvane-launcher"}

    def to_capabilities(self):
        caps = dict(self._caps)
        caps["webkitgtk:browserOptions"] = {"binary": self._binary, "args": self._args}
        return caps


class Run:
    """One run of the program; `output` names the file holding its standard output and error."""

    def __init__(self, output):
        self.output = output
        self.pid = None

    def output_text(self):
        try:
            with open(self.output, encoding="utf-8", errors="replace") as src:
                return src.read()
        except FileNotFoundError:
            return ""

    def sanitizer_reports(self):
        return [line for line in self.output_text().splitlines() if SANITIZER_REPORT.search(line)]

    @property
    def running(self):
        return self.pid is not None and pid_alive(self.pid)

    def wait_ended(self, timeout, what="the launcher to end"):
        wait_until(lambda: not self.running, timeout, what)


class PlainRun(Run):
    """The program started directly, as from a desktop menu."""

    def __init__(self, env, output, args=()):
        super().__init__(output)
        with open(output, "ab") as log:
            self.process = subprocess.Popen([programs.LAUNCHER, *args], env=env, stdout=log,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.pid = self.process.pid

    @property
    def running(self):
        return self.process.poll() is None

    def stop(self):
        helpers = descendants(self.pid) if self.running else []
        end_process(self.process)
        end_helpers(helpers)

    def wait_exit(self, timeout):
        """The exit status, once the program ended by itself within `timeout` seconds."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the launcher (pid {self.pid}) did not end within {timeout} s") from None


class DrivenRun(Run):
    """The program started by WebKitWebDriver with --automation; `page` drives what it shows."""

    def __init__(self, env, output, args=()):
        super().__init__(output)
        self.driver = None
        self.port = free_port()
        with open(output, "ab") as log:
            self.webdriver = subprocess.Popen([programs.WEBDRIVER, f"--port={self.port}"], env=env,
                                              stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            wait_until(lambda: accepts_connections(self.port), 30, "WebKitWebDriver to listen")
            self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}",
                                           options=LauncherOptions(programs.LAUNCHER, ["--automation", *args]))
            # A refused navigation would otherwise hold a call for the default five minutes.
            self.driver.set_page_load_timeout(20)
            self.driver.set_script_timeout(30)
            # The driver starts nothing but the program; the program's own helpers are its children.
            self.pid = wait_until(lambda: next(iter(children_of(self.webdriver.pid)), None), 30,
                                  "the launcher process under WebKitWebDriver")
            self.page = Page(self.driver)
        except BaseException:
            with open(output, "a", encoding="utf-8") as log:
                log.write("\n--- the session did not start; processes under WebKitWebDriver:\n"
                          + describe_tree(self.webdriver.pid) + "\n")
            self.stop()
            raise

    def close_by_button(self, x11, timeout=60):
        """Ends the program as a player does: a real click on the close button of the window's
        title strip. Not a WebDriver click: that call would wait on a program that is ending."""
        window = x11.wait_main_window(self.pid)
        left, top, _, _ = x11.geometry(window)
        box = self.page.js("const r = document.querySelector('[data-testid=\"window-close\"]')"
                           ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
        helpers = descendants(self.pid)
        x11.click_at(left + round(box[0]), top + round(box[1]))
        self.wait_ended(timeout, "the launcher to end after its close button")
        end_helpers(helpers)
        self._end_driver()

    def stop(self):
        if self.pid is not None and pid_alive(self.pid):
            helpers = descendants(self.pid)
            end_pid(self.pid)
            end_helpers(helpers)
        self._end_driver()

    def _end_driver(self):
        # The session is not quit: the driver would try to close a window that may be gone.
        if self.driver is not None:
            self.driver.command_executor.close()
            self.driver = None
        end_process(self.webdriver)
