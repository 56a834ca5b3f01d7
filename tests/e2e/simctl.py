"""Start, drive and stop exchange-sim for end-to-end tests.

    with simctl.Sim() as sim:
        sim.admin("POST", "/admin/price", {"price": "30100"})
        status, headers, body = sim.signed("POST", "/api/v3/order", {...})

Each Sim runs in its own temporary folder on free loopback ports; the binary
comes from $VANTREL_BUILD_DIR (default ../../build).
"""

import hashlib
import hmac
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

# The sim's demo account (see sim/README.md); tests may pass their own.
DEMO_API_KEY = "vantrelDemoKey00000000000000000000000000000000000000000000000001"
DEMO_SECRET = "vantrelDemoSecret00000000000000000000000000000000000000000000002"

_HERE = os.path.dirname(os.path.abspath(__file__))
_READY = re.compile(r"exchange-sim listening api=(\d+) admin=(\d+)(?: ntp=(\d+))?")


def build_dir():
    return os.environ.get("VANTREL_BUILD_DIR", os.path.join(_HERE, "..", "..", "build"))


def sim_binary():
    for candidate in ("sim/exchange-sim", "exchange-sim"):
        path = os.path.join(build_dir(), candidate)
        if os.path.exists(path):
            return path
    raise FileNotFoundError("exchange-sim not found under " + build_dir())


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case names
        self.text = body

    def json(self):
        return json.loads(self.text)

    def __iter__(self):  # status, headers, parsed body
        return iter((self.status, self.headers, self.json()))


def http(method, url, body=None, headers=None, timeout=10, cafile=None):
    """One request; HTTP errors are answers too. Transport errors raise.
    cafile: the certificate to trust for an https URL (the sim's own)."""
    data = body.encode() if isinstance(body, str) else body
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    context = ssl.create_default_context(cafile=cafile) if cafile else None
    try:
        with urllib.request.urlopen(req, timeout=timeout, context=context) as r:
            return Response(r.status, {k.lower(): v for k, v in r.headers.items()},
                            r.read().decode())
    except urllib.error.HTTPError as e:
        return Response(e.code, {k.lower(): v for k, v in e.headers.items()},
                        e.read().decode())


def make_tls_certificate(folder):
    """A self-signed certificate for 127.0.0.1 (needs the openssl command);
    returns (certificate file, key file). The certificate is also what a
    client trusts (VANTREL_CA_FILE)."""
    cert, key = os.path.join(folder, "sim-cert.pem"), os.path.join(folder, "sim-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    return cert, key


def sign(secret, payload):
    return hmac.new(secret.encode(), payload.encode(), hashlib.sha256).hexdigest()


class Sim:
    def __init__(self, *args, ntp=True, api_key=DEMO_API_KEY, secret=DEMO_SECRET,
                 workdir=None, tls=False):
        self.args = list(args)
        self.ntp = ntp
        self.tls = tls
        self.cafile = None  # with tls: the certificate clients must trust
        self.api_key = api_key
        self.secret = secret
        self._own_dir = None
        self.workdir = workdir
        self.proc = None
        self.api_port = self.admin_port = self.ntp_port = None
        self.scheme = "http"

    # --- life cycle
    def start(self, timeout=20):
        if self.workdir is None:
            self._own_dir = tempfile.TemporaryDirectory(prefix="exchange-sim-")
            self.workdir = self._own_dir.name
        cmd = [sim_binary(), "--port", "0", "--admin-port", "0"]
        if self.ntp:
            cmd += ["--ntp-port", "0"]
        if (self.api_key, self.secret) != (DEMO_API_KEY, DEMO_SECRET):
            cmd += ["--api-key", self.api_key, "--secret", self.secret]
        if self.tls:
            self.cafile, key = make_tls_certificate(self.workdir)
            cmd += ["--tls-cert", self.cafile, "--tls-key", key]
        cmd += self.args
        self.stdout_path = os.path.join(self.workdir, "exchange-sim.out")
        self.stderr_path = os.path.join(self.workdir, "exchange-sim.err")
        # Files, not pipes: nobody has to keep reading for the sim to go on.
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(cmd, cwd=self.workdir, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = _READY.search(self.output())
            if m:
                self.api_port, self.admin_port = int(m.group(1)), int(m.group(2))
                self.ntp_port = int(m.group(3)) if m.group(3) else None
                if "scheme=https" in self.output():
                    self.scheme = "https"
                return self
            if self.proc.poll() is not None:
                raise RuntimeError("exchange-sim exited with %d: %s"
                                   % (self.proc.returncode, self.errors()))
            time.sleep(0.05)
        self.kill()
        raise TimeoutError("exchange-sim did not start: " + self.errors())

    def stop(self, sig=signal.SIGTERM, timeout=15):
        """Ends the sim with a signal; returns its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()
                raise
        return self.proc.returncode

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)

    def close(self):
        try:
            self.stop()
        finally:
            if self._own_dir is not None:
                self._own_dir.cleanup()
                self._own_dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def output(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def errors(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    # --- addresses
    @property
    def api_url(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self.api_port)

    @property
    def admin_url(self):
        return "http://127.0.0.1:%d" % self.admin_port

    # --- admin API
    def admin(self, method, path, body=None, expect=200):
        data = json.dumps(body) if body is not None else None
        headers = {"Content-Type": "application/json"} if data is not None else {}
        r = http(method, self.admin_url + path, data, headers)
        if expect is not None and r.status != expect:
            raise AssertionError("admin %s %s -> %d %s" % (method, path, r.status, r.text))
        return r.json()

    def state(self):
        return self.admin("GET", "/admin/state")

    def set_price(self, price, symbol="BTCUSDT"):
        return self.admin("POST", "/admin/price", {"symbol": symbol, "price": str(price)})

    def fill(self, client_order_id, qty=None):
        body = {"clientOrderId": client_order_id}
        if qty is not None:
            body["qty"] = str(qty)
        return self.admin("POST", "/admin/fill", body)

    def fault(self, **fault):
        return self.admin("POST", "/admin/faults", fault)

    def telegram(self):
        return self.admin("GET", "/admin/telegram")

    def reset(self):
        return self.admin("POST", "/admin/reset", {})

    # --- exchange API
    def public(self, path, params=None):
        query = urllib.parse.urlencode(params or {})
        return http("GET", self.api_url + path + ("?" + query if query else ""),
                    cafile=self.cafile)

    def signed(self, method, path, params=None, in_body=False, timestamp=None,
               api_key=None, secret=None, timeout=10):
        """A SIGNED call with an HMAC-SHA256 signature over what is sent."""
        params = dict(params or {})
        params.setdefault("timestamp", timestamp if timestamp is not None
                          else int(time.time() * 1000))
        payload = urllib.parse.urlencode(params)
        signature = sign(secret or self.secret, payload)
        signed_text = payload + "&signature=" + signature
        headers = {"X-MBX-APIKEY": api_key or self.api_key}
        if in_body:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            return http(method, self.api_url + path, signed_text, headers, timeout, self.cafile)
        return http(method, self.api_url + path + "?" + signed_text, None, headers, timeout,
                    self.cafile)

    # --- SNTP
    def sntp_query(self, timeout=1.0):
        """Unix time (float seconds) from the SNTP responder, or None on silence."""
        return sntp_query("127.0.0.1", self.ntp_port, timeout)


NTP_UNIX_OFFSET = 2208988800


def sntp_query(host, port, timeout=1.0):
    request = bytearray(48)
    request[0] = (0 << 6) | (4 << 3) | 3  # no leap warning, version 4, client
    sent = time.time()
    secs = int(sent) + NTP_UNIX_OFFSET
    frac = int((sent % 1) * (1 << 32))
    request[40:44] = secs.to_bytes(4, "big")
    request[44:48] = frac.to_bytes(4, "big")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(bytes(request), (host, port))
        try:
            reply, _ = s.recvfrom(512)
        except socket.timeout:
            return None
    if len(reply) < 48 or reply[0] & 7 != 4 or reply[24:32] != bytes(request[40:48]):
        raise AssertionError("not an SNTP server reply to our request: %r" % reply)
    transmit = int.from_bytes(reply[40:44], "big") + int.from_bytes(reply[44:48], "big") / 2**32
    return transmit - NTP_UNIX_OFFSET
