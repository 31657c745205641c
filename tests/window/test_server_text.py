"""Text from the server reaches the page as text, exactly as sent, whatever characters it holds:
quotes, backslashes, "</script>", line and paragraph separators, markup and script-like
fragments. None of it runs."""

import unittest

from harness.case import STARTUP_TIMEOUT, WindowTestCase
from harness.polling import wait_until
from harness.release import SAMPLE_STATUS, random_files

# Each fragment would run `window.__morvaneTestRan = …` if the text were pasted into script or
# markup instead of being passed as data.
HOSTILE_TITLE = ("Quotes \" ' ` and a backslash \\ then </script><script>window.__morvaneTestRan = 1</script>"
                 " end\u2028line\u2029para")
HOSTILE_SUMMARY = ("\"); window.__morvaneTestRan = 2; (\" '); window.__morvaneTestRan = 3; //"
                   " ${window.__morvaneTestRan = 4} <img src=x onerror=\"window.__morvaneTestRan = 5\">"
                   " \\u0022 \\\" \\\\ \u2028\u2029 \U0001F409 ü")
HOSTILE_MAINTENANCE = "Back soon \u2028 </script> \" \\ <b onmouseover=window.__morvaneTestRan=6>bold</b>"
# A game file name (double quotes and markup are not allowed in one) with a quote, a template
# fragment and the separators: shown while it downloads.
HOSTILE_FILE = "data/it's `tick` ${window.__morvaneTestRan = 7} \u2028\u2029 & % #.pak"

NEWS = {
    "schemaVersion": 1,
    "updatedAt": "2026-10-03T12:00:00Z",
    "items": [{"id": "hostile-\u2028-\"id\"", "title": HOSTILE_TITLE, "date": "2026-10-03",
               "summary": HOSTILE_SUMMARY, "category": "event"}],
}
STATUS = {**SAMPLE_STATUS, "maintenance": {"active": True, "message": HOSTILE_MAINTENANCE}}


class ServerTextTest(WindowTestCase):
    def test_server_text_arrives_intact_and_runs_nothing(self):
        files = random_files(1, 200_000)
        files[HOSTILE_FILE] = b"\x00" * 600_000
        self.serve_release(files, news=NEWS, status=STATUS)
        self.profile.write_settings({"bandwidthLimitKBps": 256})

        run = self.start_driven()
        page = run.page
        page.wait_title("Ready to install", STARTUP_TIMEOUT)

        wait_until(lambda: page.exists("news-card"), 30, "the news card")
        self.assertEqual(page.js("return document.querySelector('[data-testid=\"news-card\"] .title').textContent"),
                         HOSTILE_TITLE)
        self.assertEqual(page.js("return document.querySelector('[data-testid=\"news-card\"] .summary').textContent"),
                         HOSTILE_SUMMARY)
        self.assertEqual(page.attribute("news-card", "data-id"), NEWS["items"][0]["id"])
        wait_until(lambda: page.attribute("server-status", "data-tone") == "maintenance", 30,
                   "the maintenance notice")
        self.assertEqual(page.attribute("server-status", "title"), HOSTILE_MAINTENANCE)

        page.start_recording()
        page.click("primary-button")
        page.wait_title("Ready to play", 240)
        subtitles = [s["subtitle"] for s in page.recorded() if s["phase"] == "downloading"]
        self.assertTrue(any(s.startswith(HOSTILE_FILE + " — ") for s in subtitles),
                        f"the file name was not shown as sent: {subtitles}")

        self.assertIsNone(page.js("return window.__morvaneTestRan;"), "server text ran as script")
        self.assertEqual(page.js("return document.querySelectorAll('[onerror], [onmouseover]').length"), 0)


if __name__ == "__main__":
    unittest.main()
