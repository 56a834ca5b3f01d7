"""Helpers shared by the end-to-end scenarios: find the build, make a fresh
working folder, run the programs of the build with arguments, input and a
time limit."""

import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from decimal import ROUND_HALF_UP, Decimal

import simctl
from counting_proxy import CountingProxy

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

PROMPT = "+ BOT STOP , PRESS AND KEY TO CLOSE PROGRAMM"

# Every wait's bound is multiplied by this: a loaded machine may run the bot
# several times slower, and a bound only costs time when a test fails anyway.
TIME_SCALE = float(os.environ.get("VANTREL_E2E_TIME_SCALE", "3"))

# The scenarios' exchange-sim takes this much request weight a minute, so a
# bot paced for speed never meets the exchange's limit of 6,000 by accident;
# the scenarios about that limit lower it through the admin API.
E2E_WEIGHT_LIMIT = 1000000
BANNER_TITLE = " Automated Trading Bot for Binance"


def build_dir():
    """The build under test: VANTREL_BUILD_DIR, else ../../build."""
    path = os.environ.get("VANTREL_BUILD_DIR")
    if not path:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build")
    return os.path.abspath(path)


def program(name):
    """Absolute path of a program of the build; skips the test when missing."""
    path = os.path.join(build_dir(), name)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"{name} not built in {build_dir()}")
    return path


def private_folder(tmp):
    """The user's private folder (instance locks, request-budget ledgers) that
    a bot run with TMPDIR=tmp and no XDG_RUNTIME_DIR uses."""
    return os.path.join(tmp, "vantrel-%d" % os.geteuid())


class WorkFolder:
    """A fresh temporary working folder, removed on cleanup. Its .tmp serves as
    the bot's temporary folder (TMPDIR, with XDG_RUNTIME_DIR removed), which
    holds the user's private folder, so instance locks of one scenario never
    meet those of another run on the same machine."""

    def __init__(self, prefix="vantrel-e2e-"):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.tmp = os.path.join(self.path, ".tmp")
        os.makedirs(self.tmp)

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def write(self, relative, text, mode=None):
        path = self.file(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def replace(self, relative, text):
        """Written aside and renamed: the bot re-reads its files every cycle and
        must never meet a half-written one."""
        aside = self.write(os.path.join(os.path.dirname(relative), ".edit"), text)
        os.replace(aside, self.file(relative))

    def read(self, relative):
        with open(self.file(relative), encoding="utf-8", newline="") as f:
            return f.read()

    def env(self, extra=None):
        env = dict(os.environ)
        env["TMPDIR"] = self.tmp
        # Else the private folder would be the session's, shared by every scenario.
        env.pop("XDG_RUNTIME_DIR", None)
        env["NO_COLOR"] = "1"
        for key, value in (extra or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def set_ini_values(text, values):
    """The INI text with the line of each key set to its value; each key must
    stand in it exactly once."""
    for key, value in values.items():
        text, n = re.subn(r"(?m)^%s=.*$" % re.escape(key), "%s=%s" % (key, value), text)
        if n != 1:
            raise AssertionError("%s stands %d times in the settings" % (key, n))
    return text


def wait_until(what, probe, timeout=60, detail=None):
    """probe()'s first true value within timeout seconds (times TIME_SCALE)."""
    timeout *= TIME_SCALE
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what + (": " + detail() if detail else ""))


def round_to(x, places):
    return x.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)


def run_vantrel(folder, args, stdin="", timeout=30, env=None, name="vantrel"):
    """Runs a program of the build to its end in the folder; returns the
    CompletedProcess with text output. stdin None closes input at once."""
    return subprocess.run(
        [program(name)] + list(args),
        cwd=folder.path,
        input=stdin if stdin is not None else "",
        capture_output=True,
        text=True,
        timeout=timeout,
        env=folder.env(env),
    )


class Running:
    """A program of the build started in the background with a stdin pipe the
    caller holds open (so a bot keeps waiting at its prompt). A thread collects
    its output lines, so waiting for a line never blocks past its time limit."""

    def __init__(self, folder, args, env=None, name="vantrel", command=None):
        # command: what starts the program, when not the build's own (Wine).
        self.process = subprocess.Popen(
            (command or [program(name)]) + list(args),
            cwd=folder.path,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            env=folder.env(env),
        )
        self.lines = []
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self._queue.put(line)
        self._queue.put(None)

    def wait_for(self, marker, timeout=30):
        """Output up to the first line containing marker; AssertionError when
        the output ends or the time runs out (timeout times TIME_SCALE)."""
        timeout *= TIME_SCALE
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self._queue.get(timeout=max(left, 0.001))
            except queue.Empty:
                raise AssertionError(f"no {marker!r} within {timeout}s; got {self.output()!r}")
            if line is None:
                self._queue.put(None)
                raise AssertionError(f"output ended before {marker!r}; got {self.output()!r}")
            self.lines.append(line)
            if marker in line:
                return self.output()

    def close_input(self, timeout=30):
        """Ends the program's input and waits for it; returns the exit status."""
        timeout *= TIME_SCALE
        self.process.stdin.close()
        status = self.process.wait(timeout=timeout)
        self._reader.join(timeout)
        while True:
            line = self._queue.get_nowait() if not self._queue.empty() else None
            if line is None:
                break
            self.lines.append(line)
        return status

    def printed(self):
        """The lines printed since the last read, without waiting; they count as
        read (a later wait_for looks only at what comes after them)."""
        new = []
        while True:
            try:
                line = self._queue.get_nowait()
            except queue.Empty:
                break
            if line is None:  # the output ended: left for wait_for to report
                self._queue.put(None)
                break
            new.append(line)
        self.lines.extend(new)
        return new

    def output(self):
        return "".join(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        if self.process.stdin and not self.process.stdin.closed:
            self.process.stdin.close()


def run_on_terminal(folder, args, env=None, timeout=30, name="vantrel"):
    """Runs a program of the build with a pseudo-terminal as its output and an
    empty input; returns (exit status, bytes written to the terminal)."""
    import pty
    import select

    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen([program(name)] + list(args), cwd=folder.path,
                                   stdin=subprocess.DEVNULL, stdout=terminal,
                                   stderr=terminal, env=folder.env(env))
    finally:
        os.close(terminal)
    output = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the terminal closed with the program
                    break
                if not chunk:
                    break
                output += chunk
            elif process.poll() is not None:
                break
        return process.wait(timeout=max(deadline - time.monotonic(), 1)), output
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(controller)


class RequestSink:
    """A loopback HTTP server in a thread that answers every GET with 200 and
    an empty JSON object and keeps the request paths (a Telegram stand-in)."""

    def __init__(self):
        import http.server

        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                paths.append(self.path)
                body = b"{}"
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def free_port():
    """A loopback TCP port nobody listens on right now."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def next_cycles(bot, n=1):
    """Waits for n status blocks printed from now on (lines already printed
    but not yet read do not count)."""
    bot.printed()
    for _ in range(n):
        bot.wait_for(" Market price Bids : ", timeout=60)


def through_proxy(case):
    """Routes the bot's exchange and Telegram requests through a new proxy."""
    proxy = CountingProxy(case.sim.api_port)
    case.addCleanup(proxy.close)
    case.env["VANTREL_API_URL"] = proxy.url
    case.env["VANTREL_TELEGRAM_URL"] = proxy.url
    return proxy


class E2ETestCase(unittest.TestCase):
    """Gives each test a fresh working folder and stops the processes it
    started."""

    def setUp(self):
        self.folder = WorkFolder()
        self.addCleanup(self.folder.cleanup)
        self._processes = []
        self.addCleanup(self._stop_processes)

    def start(self, args, env=None, name="vantrel"):
        running = Running(self.folder, args, env, name)
        self._processes.append(running)
        return running

    def run_bot(self, args, stdin="", timeout=30, env=None, name="vantrel"):
        return run_vantrel(self.folder, args, stdin, timeout, env, name)

    def start_sim(self, price):
        """A running exchange-sim at price, its demo account written to API.ini
        by the keytool; the environment that points the bot at it."""
        sim = simctl.Sim("--weight-limit", str(E2E_WEIGHT_LIMIT))
        sim.start()
        self.addCleanup(sim.close)
        sim.set_price(price)
        keytool = self.run_bot([], stdin="%s\n%s\n" % (simctl.DEMO_API_KEY, simctl.DEMO_SECRET),
                               name="vantrel-keytool")
        self.assertEqual(keytool.returncode, 0, keytool.stderr)
        return sim, {"VANTREL_API_URL": sim.api_url,
                     "VANTREL_NTP_SERVERS": "127.0.0.1:%d" % sim.ntp_port}

    def _stop_processes(self):
        for running in self._processes:
            running.stop()


# The LONG scenarios' market and grid: bid 30000, three 100 USDT entries 1 %
# apart, a take-profit 1 % over the cost.
LONG_PRICE = Decimal("30000")
LONG_SETTINGS = {"OPEN_ORDERS": "3", "OPEN_GRID": "0", "FIRST_STEP": "1", "ORDERS_STEP": "1",
                 "PLUS_STEP": "0", "MARTINGALE": "0", "MARTINGALE_POWER": "0",
                 "DEPOSIT_ORDER": "100", "DEPOSIT_LIMIT": "1000", "RELOAD_ORDERS": "50",
                 "HTTP_PAUSE": "10", "PROFIT": "1", "STOPLOSS": "0", "ON_RSI": "0",
                 "ON_LOAD": "0", "ON_SAVE": "1", "STOP": "0", "PAUSE": "0", "template_grid": "0",
                 "AUTO_STOP": "0", "AUTO_PAUSE": "0"}


def long_settings_file(**overrides):
    with open(os.path.join(EXAMPLES, "SETTINGS", "USDT_BTC_LONG.ini"), encoding="utf-8") as f:
        text = f.read()
    return set_ini_values(text, dict(LONG_SETTINGS, **overrides))


def booked_profit(out):
    """The LAST PROFIT of the first wave the output shows closed."""
    return Decimal(re.search(r" LAST PROFIT : (-?[0-9.]+) USDT", out).group(1))


class LongCase(E2ETestCase):
    """A LONG bot on USDT-BTC against a fresh exchange-sim at LONG_PRICE, its
    notices sent to the sim's Telegram sink. Holds no scenario itself."""

    def setUp(self):
        super().setUp()
        program("vantrel")
        self.sim, self.env = self.start_sim(LONG_PRICE)
        with open(os.path.join(EXAMPLES, "alerts.ini"), encoding="utf-8") as f:
            alerts = f.read()
        self.folder.write("alerts.ini", set_ini_values(
            alerts, {"KEY_TELEGRAM": "123456:e2e", "CHAT_TELEGRAM": "42"}))
        self.env["VANTREL_TELEGRAM_URL"] = self.sim.api_url
        info = self.sim.public("/api/v3/exchangeInfo", {"symbol": "BTCUSDT"}).json()
        filters = {f["filterType"]: f for f in info["symbols"][0]["filters"]}
        self.tick = Decimal(filters["PRICE_FILTER"]["tickSize"]).normalize()
        self.step = Decimal(filters["LOT_SIZE"]["stepSize"]).normalize()

    def account(self):
        return next(a for a in self.sim.state()["accounts"]
                    if a["apiKey"] == simctl.DEMO_API_KEY)

    def open_orders(self, side):
        return sorted((o for o in self.account()["openOrders"] if o["side"] == side),
                      key=lambda o: -Decimal(o["price"]))

    def set_alerts(self, **switches):
        self.folder.replace("alerts.ini", set_ini_values(self.folder.read("alerts.ini"), switches))

    def start_bot(self, **overrides):
        self.folder.write("SETTINGS/USDT_BTC_LONG.ini", long_settings_file(**overrides))
        return self.start(["USDT", "BTC", "LONG"], env=self.env)

    def grid(self):
        return wait_until("the grid", lambda: len(self.open_orders("BUY")) == 3
                          and self.open_orders("BUY"))

    def expected_grid(self, bid, count=3):
        """(price, quantity) of the first count entry levels below bid."""
        places = -self.tick.as_tuple().exponent
        qplaces = -self.step.as_tuple().exponent
        price = round_to(bid - bid / 100, places)
        qty = round_to(Decimal(100) / price, qplaces)
        out = []
        for _ in range(count):
            out.append((price, qty))
            price = round_to(price - price / 100, places)
        return out

    def take_profit(self):
        """The one take-profit, when it holds all the BTC bar less than a lot
        (the fee taken in BTC leaves one)."""
        sells = self.open_orders("SELL")
        free = Decimal(self.account()["balances"]["BTC"]["free"])
        return len(sells) == 1 and free < self.step and sells[0]

    def ledger(self):
        """The bot's trades in the sim's ledger."""
        return [t for t in self.sim.admin("GET", "/admin/ledger")
                if t["apiKey"] == simctl.DEMO_API_KEY]

    def ledger_profit(self):
        """The wave's profit by the bot's rule: what the sales brought in, net
        of fees paid in USDT, less what the buys cost."""
        trades = self.ledger()
        proceeds = sum(Decimal(t["quoteQty"]) - (Decimal(t["commission"])
                                                 if t["commissionAsset"] == "USDT" else 0)
                       for t in trades if t["side"] == "SELL")
        spent = sum(Decimal(t["quoteQty"]) for t in trades if t["side"] == "BUY")
        return round_to(proceeds - spent, 8)

    def assert_booked_as_the_ledger(self, out):
        """The profit the bot printed for the wave, once it is found equal to
        the ledger's (to 8 places)."""
        booked = booked_profit(out)
        self.assertEqual(booked, self.ledger_profit())
        return booked
