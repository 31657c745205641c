"""A game release as a player's launcher meets it: a game folder published with morvane-publish
into a site folder, the news and server-status documents beside it, all served by nginx."""

import json
import os
import shutil
import subprocess

from .nginx import Nginx, free_port

GAME_EXE = "BrenikMorvane.exe"

SAMPLE_NEWS = {
    "schemaVersion": 1,
    "updatedAt": "2026-10-03T12:00:00Z",
    "items": [
        {"id": "harvest-fair", "title": "The Harvest Fair opens", "date": "2026-10-03",
         "summary": "Lanterns along the river road until the first frost.", "category": "event"},
        {"id": "patch-1-0-1", "title": "Patch 1.0.1 notes", "date": "2026-09-28",
         "summary": "Smoother travel between the marsh villages.", "category": "patch"},
    ],
}

SAMPLE_STATUS = {"schemaVersion": 1, "world": "Brenik", "online": True, "playersOnline": 1234,
                 "uptime": "3d 4h"}


# A real program, not a script: the launcher counts running clients by the executable image of
# each process, and a script's image is its interpreter's.
_WAITING_GAME_C = r"""
#include <stdio.h>
#include <unistd.h>

int main(void) {
  FILE *out = fopen(STARTED ".tmp", "w");
  if (out == NULL) return 2;
  fprintf(out, "%d\n", (int)getpid());
  fclose(out);
  rename(STARTED ".tmp", STARTED);
  /* At most ten minutes, so a failed test never leaves it behind for long. */
  for (int i = 0; i < 6000 && access(RELEASE, F_OK) != 0; ++i) usleep(100000);
  return 0;
}
"""


def build_waiting_game(output, started_path, release_path):
    """Compiles a game that records its pid in `started_path`, then runs until `release_path`
    exists, and ends with status 0."""
    source = output + ".c"
    with open(source, "w", encoding="utf-8") as out:
        out.write(f"#define STARTED {json.dumps(started_path)}\n#define RELEASE {json.dumps(release_path)}\n")
        out.write(_WAITING_GAME_C)
    done = subprocess.run(["cc", "-O1", "-o", output, source], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("could not build the stand-in game: " + done.stderr)
    os.remove(source)
    return output


def write_game(folder, data_files, exe_path):
    """A game folder: `data_files` maps relative paths to bytes; the executable is a copy of
    `exe_path`."""
    os.makedirs(folder, exist_ok=True)
    for relative, content in data_files.items():
        path = os.path.join(folder, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)
    exe = os.path.join(folder, GAME_EXE)
    shutil.copyfile(exe_path, exe)
    os.chmod(exe, 0o755)
    return folder


def random_files(count, size, prefix="data/pack"):
    return {f"{prefix}-{i}.bin": os.urandom(size) for i in range(count)}


class ReleaseSite:
    """The distribution server of one test: a site folder, published releases and nginx."""

    def __init__(self, folder, publish_bin):
        self.folder = folder
        self.publish_bin = publish_bin
        self.root = os.path.join(folder, "site")
        os.makedirs(self.root, exist_ok=True)
        self.nginx = Nginx(self.root, os.path.join(folder, "nginx"), free_port())

    @property
    def origin(self):
        return self.nginx.origin

    def publish(self, game_dir, version, channel="test"):
        done = subprocess.run(
            [self.publish_bin, "build", "--from", game_dir, "--out", self.root, "--version", version,
             "--channel", channel, "--public-url", self.origin + "/"],
            capture_output=True, text=True, env=_tool_env())
        if done.returncode != 0:
            raise AssertionError(f"morvane-publish failed ({done.returncode}): {done.stderr}")
        return self

    def write_document(self, name, document):
        """A document at the site's root; a str is written as it is (for hand-made JSON text)."""
        text = document if isinstance(document, str) else json.dumps(document, ensure_ascii=False)
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as out:
            out.write(text)

    def write_feeds(self, news=SAMPLE_NEWS, status=SAMPLE_STATUS):
        self.write_document("news.json", news)
        self.write_document("status.json", status)
        return self

    def start(self):
        self.nginx.start()
        return self

    def stop(self):
        self.nginx.stop()

    def endpoints(self):
        """The launcher's endpoints, all on this server; self-update off."""
        return {
            "MORVANE_LATEST_URL": self.origin + "/latest.json",
            "MORVANE_MANIFEST_URL": self.origin + "/manifest.json",
            "MORVANE_NEWS_URL": self.origin + "/news.json",
            "MORVANE_STATUS_URL": self.origin + "/status.json",
            "MORVANE_WEBSITE_URL": self.origin + "/",
            "MORVANE_LAUNCHER_UPDATE_URL": "off",
        }

    def content_bytes(self):
        """Total size of the release's content files, what a fresh install downloads."""
        total = 0
        for folder, _dirs, files in os.walk(os.path.join(self.root, "content")):
            total += sum(os.path.getsize(os.path.join(folder, name)) for name in files)
        return total


def _tool_env():
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env
