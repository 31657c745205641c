"""A loopback HTTP server that is not the page's origin, recording every connection and request
it receives. It answers everything with 200 and permissive CORS headers, so a page that could
reach it would succeed rather than be stopped by the server."""

import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class _Recorder(BaseHTTPRequestHandler):
    def _answer(self):
        self.server.requests.append((self.command, self.path))
        body = b"reached"
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "*")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_HEAD = do_OPTIONS = _answer

    def log_message(self, *args):
        pass


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def verify_request(self, request, client_address):
        self.connections.append(client_address)
        return True


class OutsideServer:
    def __init__(self):
        self._server = _Server(("127.0.0.1", 0), _Recorder)
        self._server.requests = []
        self._server.connections = []
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def origin(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def requests(self):
        return list(self._server.requests)

    @property
    def connections(self):
        return list(self._server.connections)

    def forget(self):
        self._server.requests.clear()
        self._server.connections.clear()

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
