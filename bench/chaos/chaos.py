#!/usr/bin/env python3
"""Chaos soak: the release bot against exchange-sim under random faults and
kill -9 restarts, with the money rules checked all along and from the books.

    python3 bench/chaos/chaos.py --runs 2 --minutes 2

Each run: a fresh working folder; exchange-sim with a seeded random walk and
seeded random faults (the kind changes every --fault-slice seconds, so every
kind the sim offers comes round); `vantrel USDT BTC LONG|SHORT` with the
demo's grid, ON_LOAD 1, talking to the sim through a small proxy that counts
the faults it sees; kill -9 at random moments and an immediate restart; at the
end STOP=1 (or, when the wave does not close in time, kill -9) and the checks
on the sim's order history and ledger. Exit status 1 on any violation.
"""

import argparse
import configparser
import hashlib
import hmac
import http.client
import http.server
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

API_KEY = "vantrelDemoKey00000000000000000000000000000000000000000000000001"
SECRET = "vantrelDemoSecret00000000000000000000000000000000000000000000002"
SYMBOL = "BTCUSDT"
STEP = Decimal("0.00001")  # the sim's BTCUSDT lot
MIN_NOTIONAL = Decimal("5")
KINDS = ["status", "delay", "drop", "malformed", "lost", "hidden"]
DELAY_MS = 16000  # past the bot's 15 s time-out
# The bot's own client ids: direction, start time, side, wave stamp, number.
ID_RE = re.compile(r"([LS])(\d{10})([BS])(\d{10})N(\d+)")
ORDER_PATHS = ("/api/v3/order", "/api/v3/order/cancelReplace")


class Direction:
    def __init__(self, word):
        self.word = word
        self.letter = word[0]
        long = word == "LONG"
        self.entry = "BUY" if long else "SELL"
        self.tp = "SELL" if long else "BUY"
        self.settings = dict(
            OPEN_ORDERS=4, OPEN_GRID=0, FIRST_STEP=0.05, ORDERS_STEP=0.15, PLUS_STEP=0,
            RELOAD_ORDERS=0.25, DEPOSIT_ORDER=1000, MARTINGALE=0, PROFIT=0.1, STOPLOSS=0,
            ON_LOAD=1, ON_SAVE=1, DEPOSIT_LIMIT=7000 if long else 0.23)
        self.deposit_limit = Decimal(str(self.settings["DEPOSIT_LIMIT"]))
        self.profit_asset = "USDT" if long else "BTC"
        self.deposit_asset = self.profit_asset

    def committed(self, price, qty):
        """What an entry order takes from the deposit limit."""
        return price * qty if self.word == "LONG" else qty

    def booked(self, fills):
        """The wave's profit by the bot's rule, from its own fills."""
        buy = sell = Decimal(0)
        for t in fills:
            if self.word == "LONG":
                if t["side"] == "BUY":
                    buy += Decimal(t["quoteQty"])
                else:
                    sell += Decimal(t["quoteQty"])
                    if t["commissionAsset"] == "USDT":
                        sell -= Decimal(t["commission"])
            else:
                if t["side"] == "BUY":
                    buy += Decimal(t["qty"])
                    if t["commissionAsset"] == "BTC":
                        buy -= Decimal(t["commission"])
                else:
                    sell += Decimal(t["qty"])
        if buy == 0 or sell == 0:
            return None
        return (sell - buy) if self.word == "LONG" else (buy - sell)

    def position_change(self, t):
        """Held asset gained (entry fill) or given up (take-profit fill): base
        for LONG, quote for SHORT, net of fees taken in it."""
        if self.word == "LONG":
            q = Decimal(t["qty"])
            fee = Decimal(t["commission"]) if t["commissionAsset"] == "BTC" else 0
            return q - fee if t["side"] == "BUY" else -q
        q = Decimal(t["quoteQty"])
        fee = Decimal(t["commission"]) if t["commissionAsset"] == "USDT" else 0
        return q - fee if t["side"] == "SELL" else -q

    def covers(self, qty, price, held):
        """Whether a take-profit with qty left at price holds the whole
        position (one lot of rounding allowed)."""
        if self.word == "LONG":
            return qty + STEP * Decimal("1.5") >= held
        return (qty + STEP * 2) * price >= held


# ---------------------------------------------------------------- processes

class Procs:
    """Every process the soak started, each in a session of its own, so the
    whole group can be killed on any way out."""

    def __init__(self):
        self.live = []

    def start(self, *args, **kw):
        p = subprocess.Popen(*args, start_new_session=True, **kw)
        self.live.append(p)
        return p

    def kill(self, p, sig=signal.SIGKILL):
        if p.poll() is None:
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                pass
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            pass
        if p in self.live and p.poll() is not None:
            self.live.remove(p)

    def kill_all(self):
        for p in list(self.live):
            self.kill(p)


PROCS = Procs()


def find_program(build, name):
    for c in (os.path.join(build, name), os.path.join(build, "sim", name)):
        if os.access(c, os.X_OK):
            return c
    sys.exit("chaos: %s not built in %s (run 'make release' or pass --build-dir)" % (name, build))


# ---------------------------------------------------------------- the sim

def http_json(method, url, body=None, headers=None, timeout=20):
    data = json.dumps(body).encode() if body is not None else None
    h = dict(headers or {})
    if data is not None:
        h["Content-Type"] = "application/json"
    req = urllib.request.Request(url, data=data, method=method, headers=h)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, json.loads(r.read().decode())
    except urllib.error.HTTPError as e:
        text = e.read().decode()
        try:
            return e.code, json.loads(text)
        except ValueError:
            return e.code, text


class Sim:
    def __init__(self, binary, folder, seed, speed):
        os.makedirs(folder)
        cfg = os.path.join(folder, "config.json")
        with open(cfg, "w") as f:
            json.dump({"path": {"kind": "random", "seed": seed, "tickMs": 1000,
                                "volatility": 0.0004}}, f)
        self.out = os.path.join(folder, "sim.out")
        with open(self.out, "wb") as out, open(os.path.join(folder, "sim.err"), "wb") as err:
            self.proc = PROCS.start([binary, "--port", "0", "--admin-port", "0", "--ntp-port",
                                     "0", "--config", cfg, "--speed", str(speed),
                                     "--path", "random:%d" % seed],
                                    cwd=folder, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            m = re.search(r"api=(\d+) admin=(\d+) ntp=(\d+)", open(self.out).read())
            if m:
                self.api, self.admin_port, self.ntp = map(int, m.groups())
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("exchange-sim did not start")

    def admin(self, method, path, body=None):
        status, answer = http_json(method, "http://127.0.0.1:%d%s" % (self.admin_port, path),
                                   body)
        if status != 200:
            raise RuntimeError("admin %s %s -> %s %s" % (method, path, status, answer))
        return answer

    def account(self, state):
        return next(a for a in state["accounts"] if a["apiKey"] == API_KEY)

    def order_visible(self, client_id):
        """GET /api/v3/order by client id, signed as the bot signs it; None
        when that request itself failed."""
        q = urllib.parse.urlencode({"symbol": SYMBOL, "origClientOrderId": client_id,
                                    "timestamp": int(time.time() * 1000)})
        q += "&signature=" + hmac.new(SECRET.encode(), q.encode(), hashlib.sha256).hexdigest()
        try:
            status, body = http_json("GET", "http://127.0.0.1:%d/api/v3/order?%s" % (self.api, q),
                                     headers={"X-MBX-APIKEY": API_KEY}, timeout=5)
        except OSError:
            return None
        if status == 200:
            return True
        if isinstance(body, dict) and body.get("code") == -2013:
            return False
        return None


# ---------------------------------------------------------------- order ids

# A cancelled order shows a new, random client id in the exchange's queries;
# its own (the wave's) is kept here by order id, from every place it shows:
# the bot's requests and the sim's answers, the admin views while it works,
# the ledger's fills.
def note_ids(id_map, answer, asked_for=None):
    stack = [answer]
    while stack:
        x = stack.pop()
        if isinstance(x, list):
            stack.extend(x)
        elif isinstance(x, dict):
            stack.extend(v for v in x.values() if isinstance(v, (dict, list)))
            if "orderId" not in x:
                continue
            for cid in (x.get("origClientOrderId"), x.get("clientOrderId"), asked_for):
                if isinstance(cid, str) and ID_RE.fullmatch(cid):
                    id_map.setdefault(x["orderId"], cid)
                    break
            asked_for = None  # names only the one order of a single-order answer


# ---------------------------------------------------------------- the proxy

class FaultProxy:
    """Sits between the bot and the sim and counts, by kind, the faults the bot
    met. The sim draws them at random from one kind at a time; the soak tells
    the proxy which kind is on, and the proxy tells a fault by what came back."""

    def __init__(self, sim):
        self.sim = sim
        self.kind = None
        self.counts = {k: 0 for k in KINDS}
        self.requests = 0
        self.id_map = {}
        lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def forward(self):
                kind = outer.kind
                started = time.monotonic()
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                path = self.path.split("?")[0]
                conn = http.client.HTTPConnection("127.0.0.1", sim.api, timeout=40)
                headers = {k: v for k, v in self.headers.items() if k.lower() != "host"}
                try:
                    conn.request(self.command, self.path, body, headers)
                    r = conn.getresponse()
                    data = r.read()
                except (OSError, http.client.HTTPException):
                    with lock:
                        outer.requests += 1
                        outer.counts["lost" if kind == "lost" else "drop"] += 1
                    self.close_connection = True
                    return
                finally:
                    conn.close()
                took = time.monotonic() - started
                met = None
                text = data.decode("utf-8", "replace")
                if "-1007" in text:
                    met = "lost"
                elif kind == "status" and r.status >= 500:
                    met = "status"
                elif kind == "delay" and took >= DELAY_MS / 1000 * 0.9:
                    met = "delay"
                elif kind == "malformed" and r.status == 200:
                    try:
                        json.loads(text)
                    except ValueError:
                        met = "malformed"
                with lock:
                    outer.requests += 1
                    if met:
                        outer.counts[met] += 1
                if r.status == 200 and met != "malformed":
                    query = urllib.parse.parse_qs(self.path.partition("?")[2] + "&" + (
                        body or b"").decode("latin-1"))
                    asked = (query.get("origClientOrderId") or [None])[0]
                    try:
                        note_ids(outer.id_map, json.loads(text), asked)
                    except ValueError:
                        pass
                try:
                    self.send_response(r.status)
                    for k, v in r.getheaders():
                        if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                            self.send_header(k, v)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except OSError:
                    self.close_connection = True  # the bot gave up waiting
                if (kind == "hidden" and self.command == "POST" and path in ORDER_PATHS
                        and r.status == 200):
                    # A hidden order answers as usual but the order lookups miss it.
                    m = ID_RE.search(text)
                    if m and outer.sim.order_visible(m.group(0)) is False:
                        with lock:
                            outer.counts["hidden"] += 1

            do_GET = do_POST = do_DELETE = do_PUT = forward

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a bot killed in the middle of a request resets its connection

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------- the bot

class Bot:
    """One bot process; a thread keeps its lines with their wall time."""

    def __init__(self, binary, folder, direction, env, start_no, lines):
        self.out = open(os.path.join(folder, "bot-%02d.out" % start_no), "w", encoding="utf-8")
        self.proc = PROCS.start([binary, "USDT", "BTC", direction.word], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        self.start_no = start_no
        self.lines = lines  # shared by every start of the run: (wall, start, text)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", "replace")
            self.lines.append((time.time(), self.start_no, text))
            self.out.write(text)
        self.out.close()

    def kill(self):
        PROCS.kill(self.proc)
        self.reader.join(10)


def ini_set(text, values):
    for key, value in values.items():
        text, n = re.subn(r"(?m)^%s=.*$" % re.escape(key), "%s=%s" % (key, value), text)
        if n != 1:
            raise RuntimeError("%s stands %d times in the settings" % (key, n))
    return text


def write_aside(path, text):
    aside = path + ".chaos-edit"
    with open(aside, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(aside, path)


def parse_settings(path, direction):
    """None when the settings file is sound, else what is wrong with it."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        return "cannot read: %s" % e
    cp = configparser.RawConfigParser(strict=True, comment_prefixes=(";", "#"),
                                      inline_comment_prefixes=None)
    cp.optionxform = str
    try:
        cp.read_string(text)
    except configparser.Error as e:
        return "does not parse: %s" % str(e).splitlines()[0]
    for section in ("SETTINGS", "BOT", "AUTO_STOP", "AUTO_PAUSE", "TEMPLATE_GRID", "SAVE"):
        if not cp.has_section(section):
            return "section [%s] missing" % section
    for key, value in direction.settings.items():
        found = [s for s in cp.sections() if cp.has_option(s, key)]
        if not found:
            return "%s missing" % key
        if Decimal(cp.get(found[0], key)) != Decimal(str(value)):
            return "%s is %s, not %s" % (key, cp.get(found[0], key), value)
    for key, value in cp.items("SAVE"):
        if key in ("clientOrderId",):
            continue
        try:
            float(value)
        except ValueError:
            return "SAVE %s=%r is not a number" % (key, value)
    return None


# ---------------------------------------------------------------- checks

class Findings:
    def __init__(self):
        self.violations = []
        self._seen = set()

    def add(self, run, check, key, t_rel, detail):
        if (run.index, check, key) in self._seen:
            return
        self._seen.add((run.index, check, key))
        self.violations.append(dict(run=run.index, seed=run.seed, t=t_rel, check=check,
                                    detail=detail))
        print("  VIOLATION run %d seed %d t+%.1fs %s: %s" % (run.index, run.seed, t_rel, check,
                                                            detail), flush=True)


def own_orders(account, direction, id_map):
    """The bot's orders, each with its own client id and wave."""
    note_ids(id_map, [o for o in account["orders"] if o["status"] in OPEN])
    out = []
    for o in account["orders"]:
        cid = o["clientOrderId"] if ID_RE.fullmatch(o["clientOrderId"]) else id_map.get(
            o["orderId"])
        m = ID_RE.fullmatch(cid or "")
        if m and m.group(1) == direction.letter and o["symbol"] == SYMBOL:
            out.append(dict(o, clientOrderId=cid, wave=m.group(4)))
    return out


OPEN = ("NEW", "PARTIALLY_FILLED")


def live_checks(run, state, now_rel):
    d, f = run.direction, run.findings
    account = run.sim.account(state)
    orders = own_orders(account, d, run.proxy.id_map)
    open_orders = [o for o in orders if o["status"] in OPEN]
    entries = [o for o in open_orders if o["side"] == d.entry]
    if len(entries) > d.settings["OPEN_ORDERS"]:
        f.add(run, "open entries above OPEN_ORDERS", max(o["wave"] for o in entries), now_rel,
              "%d open: %s" % (len(entries), ", ".join("%s@%s" % (o["clientOrderId"], o["price"])
                                                      for o in entries)))
    if orders:
        newest = max(o["wave"] for o in orders)
        for o in open_orders:
            if o["wave"] != newest:
                first = run.stale.setdefault(o["clientOrderId"] + str(o["orderId"]), now_rel)
                if now_rel - first >= 5:
                    f.add(run, "order of an ended wave left open", o["wave"], now_rel,
                          "%s %s %s@%s open while wave %s trades" % (
                              o["clientOrderId"], o["side"], o["origQty"], o["price"], newest))
    by_wave = {}
    for o in orders:
        if o["side"] != d.entry:
            continue
        qty = Decimal(o["origQty"]) if o["status"] != "CANCELED" else Decimal(o["executedQty"])
        by_wave[o["wave"]] = by_wave.get(o["wave"], 0) + d.committed(Decimal(o["price"]), qty)
    for wave, total in by_wave.items():
        if total > d.deposit_limit + deposit_tolerance(d):
            f.add(run, "entries past DEPOSIT_LIMIT", wave, now_rel,
                  "wave %s commits %s %s, limit %s" % (wave, total, d.deposit_asset,
                                                        d.deposit_limit))


def deposit_tolerance(d):
    # One lot at about the sim's price: what rounding a quantity may add.
    return STEP * 40000 if d.word == "LONG" else STEP * 2


def final_checks(run, state, ledger, stopped_flat):
    d, f = run.direction, run.findings
    account = run.sim.account(state)
    for t in ledger:
        note_ids(run.proxy.id_map, t)
    orders = own_orders(account, d, run.proxy.id_map)
    run.untraced = sum(1 for o in account["orders"]
                       if o["orderId"] not in {x["orderId"] for x in orders})
    rel = lambda ms: ms / 1000.0 - run.t0  # noqa: E731
    end_ms = int(run.t_end * 1000)
    fills = [t for t in ledger if t["apiKey"] == API_KEY and t["symbol"] == SYMBOL]
    for t in fills:
        m = ID_RE.match(t["clientOrderId"])
        t["wave"] = m.group(4) if m and m.group(1) == d.letter else None
    waves = {}
    for o in orders:
        waves.setdefault(o["wave"], []).append(o)
    order_of_waves = sorted(waves, key=lambda w: min(o["time"] for o in waves[w]))

    # Open entries at any moment, from the history.
    events = []
    for o in orders:
        if o["side"] != d.entry:
            continue
        end = o["updateTime"] if o["status"] not in OPEN else end_ms + 1
        if end <= o["time"]:
            continue  # filled or refused as it was placed: never working
        events.append((o["time"], 1, o))
        events.append((end, -1, o))
    events.sort(key=lambda e: (e[0], e[1]))  # an order ending at t frees its slot first
    live = {}
    for t, step, o in events:
        key = o["orderId"]
        if step > 0:
            live[key] = o
        else:
            live.pop(key, None)
        if len(live) > d.settings["OPEN_ORDERS"]:
            f.add(run, "open entries above OPEN_ORDERS", max(x["wave"] for x in live.values()),
                  rel(t),
                  "%d open: %s" % (len(live), ", ".join("%s@%s" % (x["clientOrderId"], x["price"])
                                                       for x in live.values())))

    closed = []
    for i, w in enumerate(order_of_waves):
        ws = waves[w]
        entries = [o for o in ws if o["side"] == d.entry]
        # A level bought twice: more filled at one price than one order holds.
        levels = {}
        for o in entries:
            lv = levels.setdefault(Decimal(o["price"]), [Decimal(0), Decimal(0), []])
            lv[0] += Decimal(o["executedQty"])
            lv[1] = max(lv[1], Decimal(o["origQty"]))
            lv[2].append(o["clientOrderId"])
        for price, (done, biggest, ids) in levels.items():
            if done > biggest:
                f.add(run, "level bought twice", w + str(price), rel(min(o["time"] for o in ws)),
                      "wave %s level %s: %s filled, one order holds %s (%s)" % (
                          w, price, done, biggest, ", ".join(ids)))
        committed = sum((d.committed(Decimal(o["price"]), Decimal(o["origQty"])
                                     if o["status"] != "CANCELED" else Decimal(o["executedQty"]))
                         for o in entries), Decimal(0))
        if committed > d.deposit_limit + deposit_tolerance(d):
            f.add(run, "entries past DEPOSIT_LIMIT", w, rel(min(o["time"] for o in ws)),
                  "wave %s commits %s %s, limit %s" % (w, committed, d.deposit_asset,
                                                       d.deposit_limit))
        # An order of this wave working while a newer wave placed orders: left
        # open when its wave ended, or placed for a wave that had ended.
        for o in ws:
            ended = o["updateTime"] if o["status"] not in OPEN else end_ms + 1
            newer = [x for x in orders if x["wave"] > w and o["time"] <= x["time"] < ended]
            if newer:
                x = min(newer, key=lambda x: x["time"])
                f.add(run, "order of an ended wave left open", w, rel(x["time"]),
                      "%s %s %s@%s placed t+%.1fs, %s, while wave %s placed %s at t+%.1fs" % (
                          o["clientOrderId"], o["side"], o["origQty"], o["price"],
                          rel(o["time"]), "still open" if o["status"] in OPEN else
                          "%s t+%.1fs" % (o["status"], rel(o["updateTime"])), x["wave"],
                          x["clientOrderId"], rel(x["time"])))
                break
        if w == order_of_waves[-1] and stopped_flat:
            for o in ws:
                if o["status"] in OPEN:
                    f.add(run, "order of an ended wave left open", w, rel(end_ms),
                          "%s %s %s@%s open after the bot stopped" % (
                              o["clientOrderId"], o["side"], o["origQty"], o["price"]))
        # Closed: its take-profit filled and nothing of the position is left.
        wf = [t for t in fills if t["wave"] == w]
        held = sum((d.position_change(t) for t in wf), Decimal(0))
        if wf and d.word == "LONG":
            held *= Decimal(wf[-1]["price"])
        if held < MIN_NOTIONAL and any(o["side"] == d.tp and o["status"] == "FILLED"
                                       for o in ws):
            closed.append(w)

    # Bookings: each LAST PROFIT line belongs to the wave of the last id that
    # start of the bot printed before it, else to the last take-profit fill.
    bookings = {}
    last_id = {}
    tp_fill_times = sorted((t["time"], t["wave"]) for t in fills
                           if t["wave"] and t["side"] == d.tp)
    for wall, start_no, text in run.lines:
        for m in ID_RE.finditer(text):
            if m.group(1) == d.letter:
                last_id[start_no] = m.group(4)
        m = re.search(r" LAST PROFIT : (-?\d+\.\d+) ", text)
        if m:
            wave = last_id.get(start_no)
            if wave is None:
                before = [w for t, w in tp_fill_times if t <= wall * 1000 + 2000]
                wave = before[-1] if before else "?"
            bookings.setdefault(wave, []).append((wall, Decimal(m.group(1))))
    run.booked_total = sum((v for b in bookings.values() for _, v in b), Decimal(0))
    for w in closed:
        wf = [t for t in fills if t["wave"] == w]
        expected = d.booked(wf)
        realised = sum((Decimal(t["realisedPnl"]) for t in wf), Decimal(0))
        t_close = max(t["time"] for t in wf if t["side"] == d.tp)
        got = bookings.get(w, [])
        if not got:
            kill = min(run.kill_times, key=lambda k: abs(k - rel(t_close)), default=None)
            f.add(run, "closed wave not booked", w, rel(t_close),
                  "wave %s closed, nothing booked (its fills give %s %s; sim realised %s)%s" % (
                      w, expected, d.profit_asset, realised,
                      "" if kill is None else "; nearest kill -9 %+.1fs from the take-profit fill"
                      % (kill - rel(t_close))))
        elif len(got) > 1:
            f.add(run, "wave booked more than once", w, rel(got[1][0] * 1000),
                  "wave %s booked %d times: %s" % (w, len(got), ", ".join(str(v) for _, v in got)))
        elif expected is None or abs(got[0][1] - expected) > Decimal("5e-8"):
            f.add(run, "booked profit differs from the ledger", w, rel(got[0][0] * 1000),
                  "wave %s booked %s %s, its fills give %s (sim realised %s)" % (
                      w, got[0][1], d.profit_asset, expected, realised))
    for w, got in bookings.items():
        if w not in closed:
            f.add(run, "profit booked for a wave that did not close", w, rel(got[0][0] * 1000),
                  "%s booked for wave %s" % (", ".join(str(v) for _, v in got), w))
    run.waves, run.closed = len(waves), len(closed)

    for seconds, wave, since, never in uncovered_spans(d, account["orders"], fills, end_ms):
        run.note_uncovered(seconds, wave, rel(since), never)


def uncovered_spans(d, all_orders, fills, end_ms):
    """Each time from an entry fill to the moment a take-profit holding the
    whole position is open (or the position is gone): (seconds, wave of the
    fill, its time, never covered). Over the account, not per wave: a
    take-profit sells the whole free balance, whichever wave bought it."""
    events = []
    for o in all_orders:
        if o["symbol"] == SYMBOL and o["side"] == d.tp and (
                o["status"] in OPEN or o["updateTime"] > o["time"]):
            events.append((o["time"], 1, o["orderId"], "open", o))
            if o["status"] not in OPEN:
                events.append((o["updateTime"], 0, o["orderId"], "end", o))
    for t in fills:
        events.append((t["time"], 2, t["seq"], "fill", t))
    events.sort(key=lambda e: e[:3])
    held, price, tps, since, spans = Decimal(0), Decimal(0), {}, None, []
    i = 0
    while i < len(events):
        now, entry_fill = events[i][0], None
        while i < len(events) and events[i][0] == now:
            _, _, key, what, x = events[i]
            if what == "open":
                tps[key] = [Decimal(x["origQty"]), Decimal(x["price"])]
            elif what == "end":
                tps.pop(key, None)
            else:
                held += d.position_change(x)
                price = Decimal(x["price"])
                if x["side"] == d.entry:
                    entry_fill = entry_fill or x
                elif x["orderId"] in tps:
                    tps[x["orderId"]][0] -= Decimal(x["qty"])
            i += 1
        value = held * price if d.word == "LONG" else held
        covered = value < MIN_NOTIONAL or any(d.covers(q, p, held) for q, p in tps.values())
        if covered and since is not None:
            spans.append(((now - since[0]) / 1000, since[1], since[0], False))
            since = None
        elif not covered and since is None and entry_fill:
            since = (now, entry_fill.get("wave"))
    if since is not None:
        spans.append(((end_ms - since[0]) / 1000, since[1], since[0], True))
    return spans


# ---------------------------------------------------------------- a run

class Run:
    def __init__(self, index, seed, args, direction, findings, build):
        self.index, self.seed, self.args = index, seed, args
        self.direction, self.findings, self.build = direction, findings, build
        self.folder = tempfile.mkdtemp(prefix="vantrel-chaos-%d-" % index)
        self.rng = random.Random(seed * 7919 + 17)
        self.lines = []
        self.stale = {}
        self.kills = 0
        self.kill_times = []
        self.untraced = 0
        self.starts = 0
        self.waves = self.closed = 0
        self.longest_uncovered = (0.0, None, 0.0, False)
        self.booked_total = Decimal(0)
        self.stop_note = ""

    def rel(self):
        return time.time() - self.t0

    def note_uncovered(self, seconds, wave, t_rel, never):
        if seconds > self.longest_uncovered[0]:
            self.longest_uncovered = (seconds, wave, t_rel, never)

    def prepare(self):
        d = self.direction
        if d.word == "SHORT":
            # A SHORT bot sells BTC it holds and refuses to start while holding USDT.
            self.sim.admin("POST", "/admin/balance", {"asset": "BTC", "free": "0.3"})
            self.sim.admin("POST", "/admin/balance", {"asset": "USDT", "free": "0"})
        keytool = find_program(self.build, "vantrel-keytool")
        subprocess.run([keytool], cwd=self.folder, input="%s\n%s\n" % (API_KEY, SECRET),
                       text=True, capture_output=True, timeout=30, check=True)
        os.makedirs(os.path.join(self.folder, "SETTINGS"))
        with open(os.path.join(ROOT, "examples", "SETTINGS", "USDT_BTC_%s.ini" % d.word)) as f:
            text = f.read()
        text = ini_set(text, dict(d.settings, HTTP_PAUSE=self.args.http_pause))
        self.settings_path = os.path.join(self.folder, "SETTINGS", "USDT_BTC_%s.ini" % d.word)
        write_aside(self.settings_path, text)
        with open(os.path.join(ROOT, "examples", "alerts.ini")) as f:
            alerts = ini_set(f.read(), dict(KEY_TELEGRAM="100000:chaos", CHAT_TELEGRAM=42,
                                            alertTime=0, alertTimeStart=0, alertTimeStop=0))
        write_aside(os.path.join(self.folder, "alerts.ini"), alerts)
        tmp = os.path.join(self.folder, ".tmp")
        os.makedirs(tmp)
        self.env = dict(os.environ, TMPDIR=tmp, NO_COLOR="1",
                        VANTREL_API_URL=self.proxy.url,
                        VANTREL_TELEGRAM_URL="http://127.0.0.1:%d" % self.sim.api,
                        VANTREL_NTP_SERVERS="127.0.0.1:%d" % self.sim.ntp)
        # The bot's private folder (its lock and ledger) then lies in tmp.
        self.env.pop("XDG_RUNTIME_DIR", None)

    def start_bot(self):
        self.starts += 1
        self.bot = Bot(find_program(self.build, "vantrel"), self.folder, self.direction,
                       self.env, self.starts, self.lines)

    def set_faults(self, slice_no):
        kind = self.kinds[slice_no % len(self.kinds)]
        body = {"kind": kind, "rate": self.args.fault_rate,
                "seed": self.seed * 1000 + slice_no}
        if kind == "status":
            body["status"] = self.rng.choice([500, 502, 503, 504])
        elif kind == "delay":
            body["delayMs"] = DELAY_MS
        elif kind == "lost":
            body["drop"] = self.rng.random() < 0.5
        elif kind == "hidden":
            body["delayMs"] = self.rng.randint(2000, 8000)
        if self.args.fault_rate > 0:
            self.sim.admin("POST", "/admin/faults/random", body)
        self.proxy.kind = kind

    def check_settings(self, when):
        problem = parse_settings(self.settings_path, self.direction)
        if problem:
            self.findings.add(self, "settings file unsound", when, self.rel(),
                              "after %s: %s" % (when, problem))

    def scan_failed(self):
        for wall, start_no, text in self.lines[self.scanned:]:
            if "BOT FAILED" in text:
                self.findings.add(self, "BOT FAILED", "%d-%f" % (start_no, wall), wall - self.t0,
                                  "start %d: %s" % (start_no, text.strip()))
        self.scanned = len(self.lines)

    def go(self):
        a = self.args
        self.sim = Sim(find_program(self.build, "exchange-sim"),
                       os.path.join(self.folder, "exchange-sim"), self.seed, a.speed)
        self.proxy = FaultProxy(self.sim)
        try:
            self.prepare()
            self.kinds = list(a.kinds)
            self.rng.shuffle(self.kinds)
            self.t0 = time.time()
            deadline = time.monotonic() + a.minutes * 60
            slice_no = 0
            self.set_faults(slice_no)
            next_slice = time.monotonic() + a.fault_slice
            self.start_bot()
            self.scanned = 0
            next_kill = time.monotonic() + self.rng.uniform(a.kill_min, a.kill_max)
            next_poll = 0
            while time.monotonic() < deadline:
                now = time.monotonic()
                if now >= next_slice:
                    slice_no += 1
                    self.set_faults(slice_no)
                    next_slice = now + a.fault_slice
                if now >= next_kill:
                    self.bot.kill()
                    self.kills += 1
                    self.kill_times.append(self.rel())
                    self.check_settings("kill %d" % self.kills)
                    self.start_bot()
                    next_kill = now + self.rng.uniform(a.kill_min, a.kill_max)
                if self.bot.proc.poll() is not None:
                    self.bot.reader.join(5)
                    tail = "".join(t for _, s, t in self.lines[-8:] if s == self.starts)
                    self.findings.add(self, "bot ended by itself", "end%d" % self.starts,
                                      self.rel(), "start %d ended: %s" % (
                                          self.starts, " | ".join(tail.strip().splitlines())))
                    self.check_settings("end of start %d" % self.starts)
                    time.sleep(1)
                    self.start_bot()
                if now >= next_poll:
                    live_checks(self, self.sim.admin("GET", "/admin/state"), self.rel())
                    next_poll = now + 1
                self.scan_failed()
                time.sleep(0.2)
            stopped_flat = self.stop()
            self.t_end = time.time()
            state = self.sim.admin("GET", "/admin/state")
            ledger = self.sim.admin("GET", "/admin/ledger")
            for name, value in (("state.json", state), ("ledger.json", ledger)):
                with open(os.path.join(self.folder, name), "w") as f:
                    json.dump(value, f, indent=1)
            self.scan_failed()
            final_checks(self, state, ledger, stopped_flat)
        finally:
            if getattr(self, "bot", None):
                self.bot.kill()
            self.proxy.close()
            PROCS.kill(self.sim.proc, signal.SIGTERM)
            PROCS.kill(self.sim.proc)

    def stop(self):
        """STOP=1 with the faults off; the bot ends once its wave has closed.
        When it does not within --stop-seconds: kill -9, the wave stays open."""
        self.sim.admin("DELETE", "/admin/faults")
        self.proxy.kind = None
        deadline = time.monotonic() + self.args.stop_seconds
        while time.monotonic() < deadline and self.bot.proc.poll() is None:
            with open(self.settings_path, encoding="utf-8") as f:
                text = f.read()
            if not re.search(r"(?m)^STOP=1$", text):
                # The bot writes the file too: put the switch back if it was lost.
                write_aside(self.settings_path, ini_set(text, {"STOP": 1}))
            live_checks(self, self.sim.admin("GET", "/admin/state"), self.rel())
            time.sleep(0.5)
        self.sim.admin("POST", "/admin/freeze", {})
        if self.bot.proc.poll() is None:
            # Nothing fills any more: a take-profit that filled just before
            # the freeze gets a few cycles to be booked before the kill.
            settle = time.monotonic() + 10
            while time.monotonic() < settle and self.bot.proc.poll() is None:
                time.sleep(0.5)
        if self.bot.proc.poll() is None:
            self.bot.kill()
            self.kills += 1
            self.kill_times.append(self.rel())
            self.stop_note = "killed (wave still open after %ds)" % self.args.stop_seconds
            self.check_settings("final kill")
            return False
        self.bot.reader.join(10)
        said = "".join(t for _, s, t in self.lines if s == self.starts)
        self.stop_note = "stopped (STOP=1)" if "Bot stoped" in said else "ended without stop line"
        self.check_settings("final stop")
        return "Bot stoped" in said


# ---------------------------------------------------------------- main

def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=2)
    p.add_argument("--minutes", type=float, default=2.0, help="trading time per run")
    p.add_argument("--seed", type=int, default=None,
                   help="run i uses seed + i (default: the demo's, 13 LONG, 8 SHORT)")
    p.add_argument("--fault-rate", type=float, default=0.10)
    p.add_argument("--fault-slice", type=float, default=15.0,
                   help="seconds before the random fault changes kind")
    p.add_argument("--kill-min", type=float, default=20.0)
    p.add_argument("--kill-max", type=float, default=90.0)
    p.add_argument("--direction", choices=("LONG", "SHORT"), default="LONG")
    p.add_argument("--template-grid", action="store_true",
                   help="LONG with template_grid=1 (the SHORT side has none)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build-release"))
    p.add_argument("--speed", type=float, default=20.0, help="random-walk steps per second")
    p.add_argument("--http-pause", type=int, default=300)
    p.add_argument("--stop-seconds", type=float, default=90.0,
                   help="how long the final STOP may wait for the wave to close")
    p.add_argument("--keep", action="store_true", help="keep every run's folder")
    p.add_argument("--kinds", type=lambda v: v.split(","), default=KINDS,
                   help="fault kinds to rotate through, comma-separated (default: all: %s)"
                   % ",".join(KINDS))
    a = p.parse_args()
    if not (0 <= a.fault_rate <= 1 and 0 < a.kill_min <= a.kill_max and a.runs >= 1
            and 0 < a.minutes <= 600):
        p.error("need 0 <= fault-rate <= 1, 0 < kill-min <= kill-max, runs >= 1, "
                "0 < minutes <= 600")
    unknown = [k for k in a.kinds if k not in KINDS]
    if unknown or not a.kinds:
        p.error("--kinds takes some of: " + ",".join(KINDS))
    if a.seed is None:
        a.seed = 13 if a.direction == "LONG" else 8
    build = os.path.abspath(a.build_dir)
    if a.template_grid and a.direction != "LONG":
        p.error("--template-grid is for LONG only")
    direction = Direction(a.direction)
    if a.template_grid:
        direction.settings["template_grid"] = 1
    findings = Findings()
    runs = []

    def on_signal(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    started = time.time()
    interrupted = False
    try:
        for i in range(a.runs):
            run = Run(i + 1, a.seed + i, a, direction, findings, build)
            runs.append(run)
            print("run %d/%d seed %d: %s, %.1f min, folder %s" % (
                i + 1, a.runs, run.seed, direction.word, a.minutes, run.folder), flush=True)
            run.go()
            print("  %d starts, kills at %s, %d waves (%d closed), faults %s, %s" % (
                run.starts, ", ".join("t+%.0fs" % k for k in run.kill_times) or "none",
                run.waves, run.closed,
                " ".join("%s=%d" % kv for kv in run.proxy.counts.items()), run.stop_note),
                flush=True)
    except KeyboardInterrupt:
        interrupted = True
        print("chaos: interrupted", flush=True)
    finally:
        PROCS.kill_all()

    done = [r for r in runs if hasattr(r, "t_end")]
    faults = {k: sum(r.proxy.counts[k] for r in done) for k in KINDS}
    longest = max((r.longest_uncovered + (r.index,) for r in done), default=None)
    print()
    print("---- chaos soak (%s, fault rate %.0f%%, kill every %g-%g s) ----" % (
        direction.word, a.fault_rate * 100, a.kill_min, a.kill_max))
    print("runs              : %d of %d, %.1f minutes in all" % (
        len(done), a.runs, (time.time() - started) / 60))
    print("kills (kill -9)   : %d" % sum(r.kills for r in done))
    print("bot requests      : %d" % sum(r.proxy.requests for r in done))
    print("faults met        : %d (%s)" % (sum(faults.values()),
                                           ", ".join("%s %d" % kv for kv in faults.items())))
    print("waves             : %d started, %d closed" % (sum(r.waves for r in done),
                                                         sum(r.closed for r in done)))
    print("orders not traced : %d (cancelled before their own id was seen)" % sum(
        r.untraced for r in done))
    print("profit booked     : %s %s" % (sum((r.booked_total for r in done), Decimal(0)),
                                         direction.profit_asset))
    if longest and longest[1]:
        print("longest uncovered : %.1f s after an entry fill (run %d, wave %s, t+%.0fs%s)" % (
            longest[0], longest[4], longest[1], longest[2],
            ", never covered before the end" if longest[3] else ""))
    else:
        print("longest uncovered : no entry fill")
    print("violations        : %d" % len(findings.violations))
    if findings.violations:
        print("%-4s %-6s %-8s %-42s %s" % ("run", "seed", "time", "check", "detail"))
        for v in findings.violations:
            print("%-4d %-6d %-8s %-42s %s" % (v["run"], v["seed"], "t+%.0fs" % v["t"],
                                               v["check"], v["detail"]))
    for r in runs:
        bad = any(v["run"] == r.index for v in findings.violations)
        if a.keep or bad or interrupted:
            print("run %d folder kept: %s" % (r.index, r.folder))
        else:
            shutil.rmtree(r.folder, ignore_errors=True)
    return 1 if findings.violations or interrupted else 0


if __name__ == "__main__":
    sys.exit(main())
