"""nginx serving a release folder on a free loopback port, with an access log the tests read:
one JSON object per request (path, status, body bytes sent, Range header)."""

import json
import os
import socket
import subprocess

from .polling import wait_until
from .processes import end_process

NGINX = "/usr/sbin/nginx"


def free_port():
    """A port the system just handed out and took back; the server binds it a moment later."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts_connections(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Nginx:
    def __init__(self, root, folder, port):
        self.root = root
        self.folder = folder
        self.port = port
        self.process = None

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def access_log(self):
        return os.path.join(self.folder, "access.log")

    def start(self):
        os.makedirs(os.path.join(self.folder, "tmp"), exist_ok=True)
        config = os.path.join(self.folder, "nginx.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write(self._config())
        self.process = subprocess.Popen(
            [NGINX, "-p", self.folder + "/", "-c", config, "-e", os.path.join(self.folder, "error.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def up():
            if self.process.poll() is not None:
                raise AssertionError("nginx ended: " + self.error_log())
            return accepts_connections(self.port)

        wait_until(up, 30, f"nginx to listen on port {self.port}")
        return self

    def stop(self):
        end_process(self.process)
        self.process = None

    def error_log(self):
        try:
            with open(os.path.join(self.folder, "error.log"), encoding="utf-8", errors="replace") as src:
                return src.read()
        except FileNotFoundError:
            return ""

    def requests(self, since=None):
        """Every request logged so far (nginx logs one when it ends), each with its "start" in
        seconds since the epoch; with `since`, only those that began at or after that moment."""
        try:
            with open(self.access_log, encoding="utf-8") as src:
                entries = [json.loads(line) for line in src if line.strip()]
        except FileNotFoundError:
            return []
        for entry in entries:
            entry["start"] = entry["end"] - entry["took"]
        # The log's times have millisecond steps: a request counts from the millisecond it began in.
        return [e for e in entries if since is None or e["start"] >= since - 0.001]

    def _config(self):
        d = self.folder
        return f"""daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 256; }}
http {{
  log_format entries escape=json '{{"path":"$uri","status":$status,"bytes":$body_bytes_sent,"range":"$http_range","end":$msec,"took":$request_time}}';
  access_log {d}/access.log entries;
  client_body_temp_path {d}/tmp/body;
  proxy_temp_path {d}/tmp/proxy;
  fastcgi_temp_path {d}/tmp/fastcgi;
  uwsgi_temp_path {d}/tmp/uwsgi;
  scgi_temp_path {d}/tmp/scgi;
  types {{ application/json json; }}
  default_type application/octet-stream;
  sendfile on;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.root};
  }}
}}
"""
