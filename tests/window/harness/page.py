"""The launcher's page as a player sees it: elements by their data-testid, the primary button,
the progress block."""

from selenium.webdriver.common.by import By

from .polling import wait_until

APP_ORIGIN = "morvane://app/"


def by_testid(testid):
    return By.CSS_SELECTOR, f'[data-testid="{testid}"]'


class Page:
    def __init__(self, driver):
        self.driver = driver

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args):
        """Runs `script` with its last argument a callback that must be called with the result."""
        return self.driver.execute_async_script(script, *args)

    def find_all(self, testid):
        return self.driver.find_elements(*by_testid(testid))

    def find(self, testid, timeout=60):
        return wait_until(lambda: next(iter(self.find_all(testid)), None), timeout, f"[data-testid={testid}]")

    def exists(self, testid):
        return bool(self.find_all(testid))

    def click(self, testid, timeout=60):
        element = wait_until(
            lambda: next((e for e in self.find_all(testid) if e.is_enabled() and e.is_displayed()), None),
            timeout, f"[data-testid={testid}] to be clickable")
        element.click()
        return element

    def text(self, testid):
        """The element's text exactly as the document holds it (Selenium's .text folds spaces)."""
        elements = self.find_all(testid)
        return self.js("return arguments[0].textContent;", elements[0]) if elements else None

    def attribute(self, testid, name):
        elements = self.find_all(testid)
        return elements[0].get_attribute(name) if elements else None

    def primary_kind(self):
        return self.attribute("primary-button", "data-kind")

    def primary_label(self):
        return (self.text("primary-button") or "").strip()

    def progress_title(self):
        return (self.text("progress-title") or "").strip()

    def wait_primary(self, kind, timeout=120):
        return wait_until(lambda: self.primary_kind() == kind, timeout,
                          lambda: f"the primary button to become {kind!r} (it is {self.primary_kind()!r}, "
                          f"progress {self.progress_title()!r}, error {self.text('error-message')!r})")

    def wait_title(self, title, timeout=120):
        return wait_until(lambda: self.progress_title() == title, timeout,
                          lambda: f"the progress title {title!r} (it is {self.progress_title()!r}, "
                          f"error {self.text('error-message')!r})")

    def wait_loaded(self, timeout=90):
        """The page is up and its first check has settled (the primary button is no longer busy)."""
        wait_until(lambda: self.primary_kind() not in (None, "busy"), timeout,
                   "the page to finish its first check")

    def call(self, command, args=None):
        """Sends one request through the page's bridge port, as the page itself does, and
        returns the answer {"ok", "value"}; the page's own requests keep being answered."""
        return self.js_async(_CALL, command, args or {})

    def location(self):
        return self.js("return window.location.href;")

    # -- what the player saw over time ------------------------------------------------------------

    def start_recording(self):
        """From now on, every distinct state of the primary button and progress block is kept
        in the page, so fast changes (a download over loopback) are seen too."""
        self.js(_RECORDER)

    def recorded(self):
        return self.js("return window.__morvaneTestSeen || [];")


_RECORDER = """
const seen = (window.__morvaneTestSeen = []);
const text = (id) => {
  const element = document.querySelector(`[data-testid="${id}"]`);
  return element ? element.textContent : null;
};
const snapshot = () => {
  const block = document.querySelector('[data-testid="progress-block"]');
  const button = document.querySelector('[data-testid="primary-button"]');
  const state = {
    phase: block ? block.dataset.phase : null,
    kind: button ? button.dataset.kind : null,
    label: text('primary-button'),
    title: text('progress-title'),
    percent: text('progress-percent'),
    subtitle: text('progress-subtitle'),
  };
  const last = seen[seen.length - 1];
  if (!last || JSON.stringify(last) !== JSON.stringify(state)) seen.push(state);
};
new MutationObserver(snapshot).observe(document.body,
  { subtree: true, childList: true, characterData: true, attributes: true });
snapshot();
"""

_CALL = """
const [command, args, done] = arguments;
const port = window.__morvane;
const id = 2000000000 + Math.floor(Math.random() * 100000000);
const pageSettle = port.settle;
port.settle = function (answered, ok, value) {
  if (answered !== id) return pageSettle.apply(this, arguments);
  port.settle = pageSettle;
  done({ ok, value });
};
port.post(JSON.stringify({ id, cmd: command, args }));
"""
