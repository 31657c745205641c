"""The page is confined to itself: it cannot reach any other address, cannot navigate the
window away and cannot open windows. Links leave only through the system's opener."""

import os
import re
import unittest
import urllib.request

from harness.case import STARTUP_TIMEOUT, WindowTestCase
from harness.outside_server import OutsideServer
from harness.page import APP_ORIGIN
from harness.polling import holds_for, wait_until
from harness.release import SAMPLE_NEWS, random_files

# Every way a page script can send a request; each result says how the attempt ended.
REQUEST_ATTEMPTS = r"""
const [origin, done] = arguments;
const ws = origin.replace('http:', 'ws:');
const results = {};
const ended = (name, promise) =>
  Promise.race([
    Promise.resolve().then(promise).then((how) => String(how), (error) => 'refused: ' + error),
    new Promise((resolve) => setTimeout(() => resolve('no outcome'), 8000)),
  ]).then((how) => { results[name] = how; });
const element = (tag, properties, parent = document.body) => new Promise((resolve) => {
  const el = document.createElement(tag);
  el.onload = () => resolve('loaded');
  el.onerror = () => resolve('error');
  Object.assign(el, properties);
  parent.append(el);
});
// A refused frame still fires "load", with an empty document of the page's own origin inside;
// a frame that loaded the outside page cannot be read from here.
const frame = (url) => new Promise((resolve) => {
  const el = document.createElement('iframe');
  el.onload = () => {
    try {
      resolve(el.contentDocument.body.textContent.includes('reached') ? 'loaded' : 'empty');
    } catch (error) {
      resolve('loaded');
    }
  };
  el.src = url;
  document.body.append(el);
});
const xhr = (path) => new Promise((resolve) => {
  const request = new XMLHttpRequest();
  request.open('GET', origin + path);
  request.onload = () => resolve('status ' + request.status);
  request.onerror = () => resolve('error');
  request.send();
});
const socket = (Kind, url) => new Promise((resolve) => {
  const s = new Kind(url);
  s.onopen = () => { resolve('open'); s.close(); };
  s.onerror = () => { resolve('error'); s.close(); };
});
Promise.all([
  ended('own page (control)', () => fetch('index.html').then((r) => r.ok ? 'ok' : 'status ' + r.status)),
  ended('fetch', () => fetch(origin + '/fetch').then((r) => 'status ' + r.status)),
  ended('fetch no-cors', () => fetch(origin + '/fetch-no-cors', { mode: 'no-cors' }).then((r) => r.type)),
  ended('fetch POST', () => fetch(origin + '/fetch-post', { method: 'POST', body: 'x' }).then((r) => r.status)),
  ended('XMLHttpRequest', () => xhr('/xhr')),
  ended('img', () => element('img', { src: origin + '/img.png' })),
  ended('iframe', () => frame(origin + '/iframe')),
  ended('script', () => element('script', { src: origin + '/script.js' })),
  ended('stylesheet', () => element('link', { rel: 'stylesheet', href: origin + '/style.css' }, document.head)),
  ended('font', () => new FontFace('Outside', `url(${origin}/font.woff2)`).load().then(() => 'loaded')),
  ended('dynamic import', () => import(origin + '/module.js').then(() => 'loaded')),
  ended('WebSocket', () => socket(WebSocket, ws + '/socket')),
  ended('EventSource', () => socket(EventSource, origin + '/events')),
  ended('sendBeacon', () => (navigator.sendBeacon(origin + '/beacon', 'x') ? 'queued' : 'refused')),
]).then(() => done(results));
"""

SUCCESS = re.compile(r"^(ok|loaded|open|opaque|status \d+|\d+)$")

# Every way a page script can take the window elsewhere; each runs a moment after the last.
NAVIGATION_ATTEMPTS = r"""
const origin = arguments[0];
window.__morvaneTestMarker = 'still this document';
const click = (properties) => {
  const a = Object.assign(document.createElement('a'), properties);
  document.body.append(a);
  a.click();
};
const attempts = [
  () => { location.href = origin + '/location-href'; },
  () => location.assign(origin + '/location-assign'),
  () => location.replace(origin + '/location-replace'),
  () => click({ href: origin + '/link' }),
  () => click({ href: origin + '/link-blank', target: '_blank' }),
  () => window.open(origin + '/window-open'),
  () => window.open('about:blank'),
  () => {
    const form = Object.assign(document.createElement('form'), { method: 'post', action: origin + '/form' });
    document.body.append(form);
    form.submit();
  },
  () => {
    const meta = Object.assign(document.createElement('meta'),
      { httpEquiv: 'refresh', content: `0;url=${origin}/refresh` });
    document.head.append(meta);
  },
];
attempts.forEach((attempt, i) => setTimeout(() => { try { attempt(); } catch (e) {} }, 100 * i));
"""


class PageConfinementTest(WindowTestCase):
    def setUp(self):
        super().setUp()
        self.outside = OutsideServer().start()
        self.addCleanup(self.outside.stop)

    def test_page_scripts_reach_no_other_address_and_cannot_leave_the_page(self):
        self.serve_release(random_files(1, 1000))
        # The outside server answers anyone but the page.
        with urllib.request.urlopen(self.outside.origin + "/probe", timeout=10) as answer:
            self.assertEqual(answer.read(), b"reached")
        self.outside.forget()

        run = self.start_driven()
        page = run.page
        window = self.x11.wait_main_window(run.pid, STARTUP_TIMEOUT)
        page.wait_loaded(STARTUP_TIMEOUT)
        self.assertTrue(page.location().startswith(APP_ORIGIN), page.location())

        outcomes = page.js_async(REQUEST_ATTEMPTS, self.outside.origin)
        self.assertEqual(outcomes.pop("own page (control)"), "ok")
        self.assertEqual(self.outside.connections, [], f"the page reached the outside server: "
                                                       f"{self.outside.requests}, outcomes {outcomes}")
        # A beacon is only queued; whether it was sent is what the server saw.
        outcomes.pop("sendBeacon")
        succeeded = {name: how for name, how in outcomes.items() if SUCCESS.match(how)}
        self.assertEqual(succeeded, {}, "attempts the page saw succeed")

        page.js(NAVIGATION_ATTEMPTS, self.outside.origin)
        escaped = holds_for(10, lambda: self.outside.requests
                            or len(self.x11.windows_of(run.pid)) > 1
                            or not page.location().startswith(APP_ORIGIN))
        self.assertFalse(escaped, f"the page got away: requests {self.outside.requests}, "
                                  f"windows {self.x11.windows_of(run.pid)}, location {page.location()}")
        self.assertEqual(page.js("return window.__morvaneTestMarker;"), "still this document")
        self.assertEqual(len(run.driver.window_handles), 1, "window.open opened a window")
        self.assertEqual(self.x11.windows_of(run.pid), [window])

        # The page still works and still talks to the back end.
        self.assertTrue(page.call("get_launcher_config")["ok"])
        # Not even a connection without a request: the engine may open one ahead of a
        # navigation it is about to refuse, which lets a page reach any host and port.
        self.assertEqual(self.outside.connections, [],
                         "no request reached the outside server, but connections to it were opened")

    def test_links_open_in_the_system_browser_and_nothing_else_does(self):
        opened = os.path.join(self.folder, "opened.txt")
        opener = os.path.join(self.folder, "opener.sh")
        with open(opener, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(opener, 0o755)
        link = "https://www.brenikmorvane.test/news/harvest-fair?from=launcher"
        news = {**SAMPLE_NEWS, "items": [{**SAMPLE_NEWS["items"][0], "url": link}]}
        self.serve_release(random_files(1, 1000), news=news)

        run = self.start_driven(env=self.launcher_env({"MORVANE_OPENER": opener}))
        page = run.page
        page.wait_loaded(STARTUP_TIMEOUT)

        def opened_urls():
            try:
                with open(opened, encoding="utf-8") as src:
                    return src.read().splitlines()
            except FileNotFoundError:
                return []

        for url in ("file:///etc/passwd", "javascript:alert(1)", "morvane://app/index.html",
                    "ftp://127.0.0.1/x", f"{APP_ORIGIN}../../etc/passwd", "HTTPS://example.test/"):
            with self.subTest(url):
                answer = page.call("shell:open_url", {"url": url})
                self.assertEqual(opened_urls(), [], f"{url} was handed to the opener (answer {answer})")

        page.click("news-card")
        wait_until(lambda: opened_urls() == [link], 30, lambda: f"the news link to be opened ({opened_urls()})")
        self.assertTrue(page.location().startswith(APP_ORIGIN), page.location())


if __name__ == "__main__":
    unittest.main()
