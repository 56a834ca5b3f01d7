"""A counting proxy for the end-to-end tests and the benchmarks: the bot talks
to exchange-sim through it, and every request it made is on record."""

import http.client
import http.server
import re
import threading
import time


class CountingProxy:
    """Sits between the bot and exchange-sim and notes every request: when it
    arrived, when the sim's answer came back, method, path, order side (when
    the request names one), status and the Retry-After header. The bot sends
    one request at a time, so the notes are in the bot's own order."""

    def __init__(self, target_port):
        self.log = []
        lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # Headers and body leave in two writes; with Nagle's algorithm on,
            # the client's delayed ACK would add some 40 ms to each answer.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def forward(self):
                arrived = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                query = self.path.partition("?")[2] + "&" + (body or b"").decode("latin-1")
                side = re.search(r"(?:^|&)side=([A-Z]+)", query)
                side = side.group(1) if side else None
                conn = http.client.HTTPConnection("127.0.0.1", target_port, timeout=30)
                headers = {k: v for k, v in self.headers.items() if k.lower() != "host"}
                try:
                    conn.request(self.command, self.path, body, headers)
                    r = conn.getresponse()
                    data = r.read()
                except (OSError, http.client.HTTPException):
                    # The sim dropped the connection: so does the proxy.
                    with lock:
                        outer.log.append(dict(arrived=arrived, answered=time.monotonic(),
                                              method=self.command,
                                              path=self.path.split("?")[0], side=side,
                                              status=0, retry_after=None))
                    self.close_connection = True
                    return
                finally:
                    conn.close()
                with lock:
                    outer.log.append(dict(arrived=arrived, answered=time.monotonic(),
                                          method=self.command, path=self.path.split("?")[0],
                                          side=side, status=r.status,
                                          retry_after=r.getheader("Retry-After")))
                self.send_response(r.status)
                for k, v in r.getheaders():
                    if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_DELETE = do_PUT = forward

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a bot killed in the middle of a request resets its connection

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def entries(self):
        return list(self.log)

    def count(self):
        return len(self.log)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
