#!/usr/bin/env python3
"""One seed of the settings-space soak: from a single number, the direction,
a settings file over every key an operator may set, a market (trends, a crash
and a pump day, flat hours, wicks, gaps, 1-minute and 1-second candles), the
start balances and fees, and the rates and seeds of faults, crashes and
outside events; then the bot in vantrel-backtest over all of it.

  python3 bench/soak/space.py SEED [--days 10] [--out DIR] [--build-dir DIR]
                              [--timeout SECONDS] [--show] [--keep]

This line is also the replay of a seed: the same seed and days give the same
files and the same run. --show prints what the seed draws and runs nothing.
bench/soak/space_soak.py runs many seeds.

Everything is drawn from random.Random(seed), whose sequence CPython keeps
from version to version, in a fixed order: a new draw goes at the end of its
group so earlier draws (and older replay lines) stay as they were.
"""
import argparse
import datetime as dt
import json
import math
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DAY_MS = 86400000
MINUTE_MS = 60000
# The built-in BTCUSDT of exchange-sim: the smallest order value.
MIN_NOTIONAL = 5.0


def pick(rng, table):
    """One value from [(weight, value or callable), ...]."""
    total = sum(w for w, _ in table)
    x = rng.random() * total
    for weight, value in table:
        x -= weight
        if x < 0:
            return value(rng) if callable(value) else value
    value = table[-1][1]
    return value(rng) if callable(value) else value


def rounded(x, places):
    return float("%.*f" % (places, x))


def uniform(a, b, places=2):
    return lambda rng: rounded(rng.uniform(a, b), places)


def randint(a, b):
    return lambda rng: rng.randint(a, b)


# ---------------------------------------------------------------- settings

def draw_settings(rng, long, price):
    """The settings file, section by section, every key the bot reads from
    it. Most values are what operators use; the edges (one order, a deposit
    under the exchange minimum, a reload at every tick, no profit) are rarer,
    so most seeds trade."""
    s = {}
    open_orders = pick(rng, [(4, 1), (45, randint(2, 6)), (35, randint(7, 15)),
                             (12, randint(16, 40)), (4, randint(41, 100))])
    first_step = pick(rng, [(4, 0.0), (6, uniform(0.01, 0.05)), (70, uniform(0.05, 1.0)),
                            (20, uniform(1.0, 4.0))])
    # A tiny step churns orders; it stays in the space, rarely.
    orders_step = pick(rng, [(3, uniform(0.01, 0.05, 3)), (72, uniform(0.1, 1.5)),
                             (25, uniform(1.5, 5.0))])
    plus_step = pick(rng, [(35, 0.0), (50, uniform(0.01, 0.3)), (15, uniform(0.3, 1.5))])
    reload_orders = pick(rng, [(4, 0.0), (12, uniform(0.02, 0.2)), (70, uniform(0.2, 2.0)),
                               (14, uniform(2.0, 8.0))])
    deposit_order = pick(rng, [(4, uniform(1.0, 4.99)), (20, uniform(5.0, 20.0)),
                               (60, uniform(20.0, 300.0)), (16, uniform(300.0, 2000.0))])
    # The wave's limit in orders' worth: a wave below one order places none
    # (rare), most hold several.
    orders = pick(rng, [(2, 0.0), (5, uniform(0.3, 1.0)), (70, uniform(1.0, 15.0)),
                        (23, uniform(15.0, 60.0))])
    if long:
        deposit_limit = rounded(deposit_order * orders, 2)
    else:
        # A SHORT wave's limit is a base quantity.
        deposit_limit = rounded(deposit_order * orders / price, 5)
    martingale = pick(rng, [(20, 0.0), (60, uniform(1.0, 40.0)), (20, uniform(40.0, 150.0))])
    martingale_power = pick(rng, [(70, 0.0), (30, uniform(0.2, 3.0))])
    s["SETTINGS"] = {
        "OPEN_ORDERS": open_orders,
        "OPEN_GRID": pick(rng, [(25, 0.0), (60, uniform(1.0, 10.0)), (15, uniform(10.0, 40.0))]),
        "FIRST_STEP": first_step,
        "ORDERS_STEP": orders_step,
        "PLUS_STEP": plus_step,
        "RELOAD_ORDERS": reload_orders,
        "DEPOSIT_ORDER": deposit_order,
        "MARTINGALE": martingale,
        "MARTINGALE_POWER": martingale_power,
        "DEPOSIT_LIMIT": deposit_limit,
        "HTTP_PAUSE": pick(rng, [(3, 0), (15, 100), (15, 200), (35, 300), (20, 500), (12, 1000)]),
        "STOPLOSS": pick(rng, [(55, 0.0), (10, uniform(0.3, 1.5)), (30, uniform(1.5, 6.0)),
                               (5, uniform(6.0, 20.0))]),
        "PROFIT": pick(rng, [(2, 0.0), (8, uniform(0.05, 0.2)), (75, uniform(0.2, 1.5)),
                             (15, uniform(1.5, 5.0))]),
        "PRICE_CHECK_ON": pick(rng, [(80, 1), (20, 0)]),
    }
    s["BOT"] = {
        "ON_RSI": pick(rng, [(80, 0), (20, 1)]),
        "CLEAR_TOTAL_PROFIT": 0,
        "STOP": 0,
        "PAUSE": 0,
        "testnet": 0,
    }
    auto_stop = pick(rng, [(75, 0), (25, 1)])
    by_time = pick(rng, [(60, 0), (40, 1)])
    stop_price = pick(rng, [(50, 0), (50, 1)])
    stop_percent = pick(rng, [(60, 0), (40, 1)])
    stop_volume = pick(rng, [(80, 0), (20, 1)])
    volume_asset = pick(rng, [(50, "USDT"), (50, "BTC")])
    s["AUTO_STOP"] = {
        "AUTO_STOP": auto_stop,
        # Only SHORT bots act on the auto-sale; LONG operators leave it set too.
        "AUTO_SELL": pick(rng, [(75, 0), (25, 1)]),
        "auto_sell_price": rounded(price * rng.uniform(1.03, 1.4), 2),
        "STOP_BY_TIME": by_time,
        "STOP_DAY": pick(rng, [(50, 0), (50, randint(1, 4))]),
        "STOP_HOUR": pick(rng, [(10, 24), (90, randint(0, 23))]),
        "STOP_MIN": randint(0, 59)(rng),
        "STOP_PRICE": stop_price,
        "stop_price_low": pick(rng, [(30, 0.0), (70, lambda r: rounded(price * r.uniform(0.55, 0.9), 2))]),
        "stop_price_high": pick(rng, [(30, 0.0), (70, lambda r: rounded(price * r.uniform(1.1, 1.6), 2))]),
        "STOP_PRICE_PERCENT": stop_percent,
        "stop_price_percent_low": pick(rng, [(30, 0.0), (70, uniform(-30.0, -5.0))]),
        "stop_price_percent_high": pick(rng, [(30, 0.0), (70, uniform(5.0, 30.0))]),
        "STOP_VOLUME": stop_volume,
        "STOP_VOLUME_VAL": volume_asset,
        # The candles trade about 36,000 BTC a day: most bounds never bite.
        "stop_market_volume_val": (rounded(rng.uniform(1000, 40000), 0) if volume_asset == "BTC"
                                   else rounded(rng.uniform(3e7, 1.2e9), 0)),
    }
    if s["AUTO_STOP"]["STOP_HOUR"] == 24:
        s["AUTO_STOP"]["STOP_MIN"] = 0
    s["AUTO_PAUSE"] = {
        "AUTO_PAUSE": pick(rng, [(75, 0), (25, 1)]),
        "PAUSE_PRICE_PERCENT": pick(rng, [(40, 0), (60, 1)]),
        "pause_price_percent_time": pick(rng, [(20, randint(1, 10)), (80, randint(10, 240))]),
        "pause_price_percent_low": pick(rng, [(30, 0.0), (70, uniform(-20.0, -2.0))]),
        "pause_price_percent_high": pick(rng, [(30, 0.0), (70, uniform(2.0, 20.0))]),
        "PAUSE_PRICE_PERCENT_DELTA": pick(rng, [(50, 0), (50, 1)]),
        "price_percent_cycles_count": randint(2, 60)(rng),
        "price_percent_delta": pick(rng, [(20, 0.0), (80, uniform(0.2, 5.0))]),
    }
    s["TEMPLATE_GRID"] = {
        "template_grid": pick(rng, [(65, 0), (35, 1)]),
        # Under about 90 USDT the template's first quantity rounds to 0 at
        # BTC's price (three decimals of template units): rare.
        "grid_deposit_order": pick(rng, [(5, uniform(5.0, 90.0)), (80, uniform(90.0, 600.0)),
                                         (15, uniform(600.0, 3000.0))]),
        "grid_starting_bids": 0,
        "grid_first_step": pick(rng, [(5, 0.0), (95, uniform(0.05, 2.0))]),
        "grid_orders_step": pick(rng, [(3, uniform(0.01, 0.05, 3)), (97, uniform(0.1, 3.0))]),
        "grid_plus_step": pick(rng, [(40, 0.0), (60, uniform(0.01, 0.5))]),
        "grid_power": pick(rng, [(60, 1), (40, uniform(0.5, 2.0))]),
        "grid_martingale": pick(rng, [(20, 0.0), (80, uniform(1.0, 60.0))]),
        "grid_precision": pick(rng, [(70, 0), (15, -1), (10, 1), (5, -2)]),
        "grid_offset": pick(rng, [(60, 0.0), (40, uniform(-0.3, 1.0))]),
    }
    # Without ON_SAVE a crash loses the wave by design, and every run here
    # crashes: the bot then starts a new grid beside the old one's orders.
    rng.random()
    s["SAVE"] = {"ON_SAVE": 1, "ON_LOAD": 1, "stop_on": 0}
    return s


def plain(value):
    """A number as the settings reader and the command line take it: no
    exponent, no trailing zeros."""
    if isinstance(value, float):
        return ("%.8f" % value).rstrip("0").rstrip(".")
    return str(value)


def settings_text(s):
    lines = ["; drawn by bench/soak/space.py"]
    for section, keys in s.items():
        lines.append("")
        lines.append("[%s]" % section)
        for key, value in keys.items():
            lines.append("%s=%s" % (key, plain(value)))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- market

def draw_market(rng, days):
    """A plan of the market: per hour a drift and a volatility, and the
    events that shape it. The candles follow from the plan and the seed."""
    hours = int(math.ceil(days * 24))
    start_day = rng.randint(0, 700)  # 2024-01-01 .. end of 2025: both time units
    start = dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc) + dt.timedelta(days=start_day)
    m = {
        "start": start.strftime("%Y-%m-%d"),
        "price": rounded(30000 * math.exp(rng.uniform(-0.45, 0.7)), 2),
        "daily_vol": rounded(rng.uniform(0.02, 0.08), 4),
        "hours": [],
        "shapes": [],
        "wicks": [],
        "gaps": [],
        "seconds": [],
    }
    # Trends: a drift per day, some days strongly one way.
    day_drift = []
    for _ in range(int(math.ceil(days))):
        day_drift.append(pick(rng, [(70, lambda r: r.gauss(0, 0.02)),
                                    (30, lambda r: r.choice([-1, 1]) * r.uniform(0.04, 0.1))]))
    for h in range(hours):
        m["hours"].append([day_drift[h // 24] / 24, 1.0])
    whole_days = max(1, int(days))

    def mark(kind, first, length, total_move, vol):
        for h in range(first, min(hours, first + length)):
            m["hours"][h] = [total_move / length, vol]
        m["shapes"].append("%s@%dh" % (kind, first))

    # A crash day: a quarter of the price gone, most of it in a few hours.
    if days >= 1 and rng.random() < 0.75:
        day = rng.randrange(whole_days)
        fall = rng.uniform(3, 8)
        first = day * 24 + rng.randrange(0, 24 - int(fall))
        mark("crash", first, int(fall), math.log(0.75), 3.0)
    # A pump day.
    if days >= 1 and rng.random() < 0.6:
        day = rng.randrange(whole_days)
        rise = rng.uniform(2, 10)
        first = day * 24 + rng.randrange(0, 24 - int(rise))
        mark("pump", first, int(rise), math.log(rng.uniform(1.1, 1.3)), 2.5)
    # Flat hours: the price stands still.
    for _ in range(pick(rng, [(30, 0), (50, 1), (20, randint(2, 4))])):
        first = rng.randrange(hours)
        mark("flat", first, rng.randint(1, 6), 0.0, 0.0)
    # Wicks of about 6 %, down or up, back within the candle.
    for _ in range(pick(rng, [(20, 0), (50, randint(1, 3)), (30, randint(4, 10))])):
        m["wicks"].append([rng.randrange(hours * 60), rng.choice([-1, 1]) * rng.uniform(0.04, 0.08)])
    # Gaps in the data: minutes to hours without a candle.
    for _ in range(pick(rng, [(40, 0), (45, randint(1, 2)), (15, randint(3, 6))])):
        m["gaps"].append([rng.randrange(hours * 60), pick(rng, [(70, randint(2, 30)),
                                                                (30, randint(30, 360))])])
    # 1-second candles: none, or a window of some hours (over the crash when
    # there is one), or a whole day.
    seconds = pick(rng, [(60, 0), (30, randint(1, 6)), (10, 24)])
    if seconds:
        crash = [s for s in m["shapes"] if s.startswith("crash")]
        if crash and rng.random() < 0.5:
            first = max(0, int(crash[0].split("@")[1][:-1]) - 1)
        else:
            first = rng.randrange(max(1, hours - seconds))
        m["seconds"] = [first * 60, min(hours * 60, (first + seconds) * 60)]
    m["days"] = days
    return m


def write_candles(folder, m, seed):
    """The plan's candles in the exchange's kline layout, one file (1-minute
    and 1-second rows side by side, in time order), open times in ms before
    2025 and in microseconds after, as the dumps give them."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random("candles-%d" % seed)
    start = dt.datetime.fromisoformat(m["start"]).replace(tzinfo=dt.timezone.utc)
    t0 = int(start.timestamp() * 1000)
    micro_from = int(dt.datetime(2025, 1, 1, tzinfo=dt.timezone.utc).timestamp() * 1000)
    minutes = int(m["days"] * 1440)
    sigma_min = m["daily_vol"] / math.sqrt(1440)
    wicks = {w[0]: w[1] for w in m["wicks"]}
    skip = set()
    for first, length in m["gaps"]:
        skip.update(range(first, first + length))
    sec_from, sec_to = (m["seconds"] or [0, 0])
    price = m["price"]
    rows = []

    def row(t, step, o, h, l, c, v):
        scale = 1000 if t >= micro_from else 1
        rows.append("%d,%.2f,%.2f,%.2f,%.2f,%.5f,%d,%.2f,%d,%.5f,%.2f,0\n" % (
            t * scale, o, h, l, c, v, (t + step - 1) * scale + (scale - 1), v * c,
            rng.randint(10, 2000), v / 2, v * c / 2))

    for i in range(minutes):
        drift, vol = m["hours"][min(i // 60, len(m["hours"]) - 1)]
        mu = drift / 60
        sigma = sigma_min * vol
        t = t0 + i * MINUTE_MS
        # The price moves on through a gap; only its candles are missing.
        if sec_from <= i < sec_to:
            for k in range(60):
                o = price
                c = max(1.0, o * math.exp(mu / 60 + rng.gauss(0, sigma / math.sqrt(60))))
                h = max(o, c) * (1 + abs(rng.gauss(0, sigma / 8)))
                l = min(o, c) * (1 - abs(rng.gauss(0, sigma / 8)))
                price = c
                if i not in skip:
                    row(t + k * 1000, 1000, o, h, l, c, rng.uniform(0.01, 1.0))
        else:
            o = price
            c = max(1.0, o * math.exp(mu + rng.gauss(0, sigma)))
            h = max(o, c) * (1 + abs(rng.gauss(0, sigma / 2)))
            l = min(o, c) * (1 - abs(rng.gauss(0, sigma / 2)))
            if vol == 0:
                c = h = l = o
            if i in wicks:
                w = wicks[i]
                if w < 0:
                    l = min(o, c) * (1 + w)
                else:
                    h = max(o, c) * (1 + w)
            price = c
            if i not in skip:
                row(t, MINUTE_MS, o, h, l, c, rng.uniform(1, 50))
    with open(os.path.join(folder, "BTCUSDT-mixed.csv"), "w", encoding="ascii") as f:
        f.writelines(rows)


# ---------------------------------------------------------------- the seed

def draw(seed, days):
    """Everything one seed holds."""
    # One stream per part, so the settings and balances of a seed are the
    # same whatever the number of days.
    rng = random.Random("direction-%d" % seed)
    direction = pick(rng, [(50, "LONG"), (50, "SHORT")])
    market = draw_market(random.Random("market-%d" % seed), days)
    long = direction == "LONG"
    settings = draw_settings(random.Random("settings-%d" % seed), long, market["price"])
    rng = random.Random("account-%d" % seed)
    limit = settings["SETTINGS"]["DEPOSIT_LIMIT"]
    balances = {}
    if long:
        # The wave's money, less than it, or far more (holdings beyond the wave).
        wave = max(limit, 50.0) if limit > 0 else 2000.0
        balances["USDT"] = pick(rng, [(15, lambda r: rounded(wave * r.uniform(0.3, 1.0), 2)),
                                      (40, lambda r: rounded(wave * r.uniform(1.0, 1.5), 2)),
                                      (45, lambda r: rounded(wave * r.uniform(2.0, 20.0), 2))])
        # Dust of the base, worth less than an order.
        if rng.random() < 0.3:
            balances["BTC"] = rounded(rng.uniform(0.00001, 0.6 * MIN_NOTIONAL / market["price"]), 5)
    else:
        wave = limit if limit > 0 else 0.1
        balances["BTC"] = pick(rng, [(15, lambda r: rounded(wave * r.uniform(0.3, 1.0), 5)),
                                     (40, lambda r: rounded(wave * r.uniform(1.0, 1.5), 5)),
                                     (45, lambda r: rounded(wave * r.uniform(2.0, 20.0), 5))])
        # A SHORT bot refuses a fresh start while it holds quote worth an
        # order; dust stays well under that, so a wave's remainder beside it
        # is not taken for a position.
        if rng.random() < 0.3:
            balances["USDT"] = rounded(rng.uniform(0.01, 0.2 * MIN_NOTIONAL), 2)
    fees = pick(rng, [(70, ["0.001", "0.001"]), (15, ["0.00075", "0.00075"]),
                      (10, ["0", "0"]), (5, ["0.0002", "0.0004"])])
    in_bnb = rng.random() < 0.1
    if in_bnb:
        balances["BNB"] = rounded(rng.uniform(0.5, 20), 2)
    sim = {
        "faults": pick(rng, [(20, uniform(0.01, 0.05, 3)), (60, uniform(0.05, 0.12, 3)),
                             (20, uniform(0.12, 0.2, 3))]),
        "restart_minutes": pick(rng, [(30, randint(15, 60)), (50, randint(60, 180)),
                                      (20, randint(180, 720))]),
        "event_minutes": pick(rng, [(30, randint(30, 120)), (70, randint(120, 600))]),
    }
    return {"seed": seed, "days": days, "direction": direction, "settings": settings,
            "market": market, "balances": balances, "maker": fees[0], "taker": fees[1],
            "fees_in_bnb": in_bnb, "sim": sim}


def backtest_command(program, d, data, settings_file, out):
    seed = d["seed"]
    cmd = [program, "USDT", "BTC", d["direction"], "--data", data, "--settings", settings_file,
           "--out", out, "--quiet", "--seed", str(seed),
           "--faults", "%s:%d" % (d["sim"]["faults"], seed),
           "--restart-every", "%s:%d" % (d["sim"]["restart_minutes"], seed),
           "--events", "%s:%d" % (d["sim"]["event_minutes"], seed),
           "--maker", d["maker"], "--taker", d["taker"]]
    for asset, amount in sorted(d["balances"].items()):
        cmd += ["--balance", "%s=%s" % (asset, plain(amount))]
    if d["fees_in_bnb"]:
        cmd.append("--fees-in-bnb")
    return cmd


def summary(d):
    """The key figures of a draw on one line."""
    s = d["settings"]
    k = s["SETTINGS"]
    parts = ["OO=%s" % k["OPEN_ORDERS"], "step=%s+%s" % (k["ORDERS_STEP"], k["PLUS_STEP"]),
             "mart=%s" % k["MARTINGALE"], "dep=%s/%s" % (k["DEPOSIT_ORDER"], k["DEPOSIT_LIMIT"]),
             "reload=%s" % k["RELOAD_ORDERS"], "P=%s" % k["PROFIT"]]
    if k["STOPLOSS"] > 0:
        parts.append("SL=%s" % k["STOPLOSS"])
    if s["TEMPLATE_GRID"]["template_grid"] == 1:
        parts.append("tmpl")
    if s["AUTO_STOP"]["AUTO_STOP"] == 1:
        parts.append("autostop")
    if s["AUTO_STOP"]["AUTO_SELL"] == 1 and d["direction"] == "SHORT":
        parts.append("autosell")
    if s["AUTO_PAUSE"]["AUTO_PAUSE"] == 1:
        parts.append("autopause")
    if s["BOT"]["ON_RSI"] == 1:
        parts.append("rsi")
    return " ".join(parts)


def market_summary(d):
    m = d["market"]
    out = list(m["shapes"])
    if m["wicks"]:
        out.append("wicks%d" % len(m["wicks"]))
    if m["gaps"]:
        out.append("gaps%d" % len(m["gaps"]))
    if m["seconds"]:
        out.append("1s:%dh" % ((m["seconds"][1] - m["seconds"][0]) // 60))
    return ",".join(out) or "walk"


def replay_line(seed, days, out):
    return " ".join(shlex.quote(a) for a in
                    ["python3", "bench/soak/space.py", str(seed), "--days", "%g" % days,
                     "--out", out])


def scratch_root():
    """Where runs write: the bot saves its state with fsync many times a
    simulated hour, which on a busy disk costs far more than the run itself;
    memory-backed /dev/shm where there is one."""
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        return "/dev/shm"
    return None


def run_seed(seed, days, out, build_dir, timeout, keep=False):
    """Writes the seed's files into out, runs it, and returns a record:
    outcome ("clean", "violations", "timeout", "failed"), the result's
    figures and the wall time. The run itself writes into a scratch folder
    (see scratch_root); its candles and the bot's folder land in out only
    when the run was not clean, or with keep."""
    d = draw(seed, days)
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    for old in ("candles", "run"):
        shutil.rmtree(os.path.join(out, old), ignore_errors=True)
    with open(os.path.join(out, "draw.json"), "w", encoding="utf-8") as f:
        json.dump(d, f, indent=1)
    settings_file = os.path.join(out, "USDT_BTC_%s.ini" % d["direction"])
    with open(settings_file, "w", encoding="ascii") as f:
        f.write(settings_text(d["settings"]))
    root = scratch_root()
    scratch = tempfile.mkdtemp(prefix="vantrel-space-%d-" % seed, dir=root) if root else out
    program = os.path.join(os.path.abspath(build_dir), "vantrel-backtest")
    cmd = backtest_command(program, d, os.path.join(out, "candles"), settings_file,
                           os.path.join(out, "run"))
    with open(os.path.join(out, "command.txt"), "w", encoding="utf-8") as f:
        f.write(" ".join(shlex.quote(c) for c in cmd) + "\n")
    record = {"seed": seed, "days": days, "direction": d["direction"],
              "settings": summary(d), "market": market_summary(d), "draw": d}
    try:
        write_candles(os.path.join(scratch, "candles"), d["market"], seed)
        cmd = backtest_command(program, d, os.path.join(scratch, "candles"), settings_file,
                               os.path.join(scratch, "run"))
        began = time.monotonic()
        try:
            done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            record.update(outcome="timeout", wall=time.monotonic() - began)
            return record
        record["wall"] = time.monotonic() - began
        try:
            with open(os.path.join(scratch, "run", "result.json"), encoding="utf-8") as f:
                r = json.load(f)
        except (OSError, ValueError):
            r = None
            record.update(outcome="failed", error=(done.stderr or done.stdout).strip()[-500:])
        if r is not None:
            record["result"] = {k: r[k] for k in (
                "waves_closed", "profit", "ledger_profit", "requests", "order_requests",
                "restarts", "stops", "auto_stops", "waves_taken_over", "faults", "events",
                "violations",
                "simulated_seconds", "longest_uncovered_seconds", "ledger_sha256", "cycles",
                "settings") if k in r}
            record["outcome"] = "violations" if r["violations"] else "clean"
        if scratch != out:
            if record["outcome"] == "clean" and not keep:
                os.makedirs(os.path.join(out, "run"), exist_ok=True)
                shutil.copy(os.path.join(scratch, "run", "result.json"),
                            os.path.join(out, "run", "result.json"))
            else:
                for part in ("candles", "run"):
                    if os.path.exists(os.path.join(scratch, part)):
                        shutil.move(os.path.join(scratch, part), os.path.join(out, part))
        elif record["outcome"] == "clean" and not keep:
            shutil.rmtree(os.path.join(out, "candles"), ignore_errors=True)
            shutil.rmtree(os.path.join(out, "run", "work"), ignore_errors=True)
        return record
    finally:
        if scratch != out:
            shutil.rmtree(scratch, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("seed", type=int)
    p.add_argument("--days", type=float, default=10)
    p.add_argument("--out", default=None)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build-release"))
    p.add_argument("--timeout", type=float, default=None)
    p.add_argument("--show", action="store_true", help="print the draw, run nothing")
    p.add_argument("--keep", action="store_true", help="keep candles and work files of a clean run")
    a = p.parse_args()
    if a.show:
        d = draw(a.seed, a.days)
        print(json.dumps(d, indent=1))
        print(settings_text(d["settings"]))
        return 0
    if not os.access(os.path.join(a.build_dir, "vantrel-backtest"), os.X_OK):
        sys.exit("no vantrel-backtest in %s: build it first" % a.build_dir)
    out = a.out or os.path.join("space-soak", "seed-%d" % a.seed)
    rec = run_seed(a.seed, a.days, out, a.build_dir, a.timeout, keep=a.keep)
    r = rec.get("result", {})
    print("seed %d %s %s | %s | %s | wall %.1f s" % (
        a.seed, rec["direction"], rec["outcome"], rec["settings"], rec["market"], rec["wall"]))
    if r:
        print("waves %d, profit %.8f (ledger %.8f), restarts %d, faults %d, ledger %s" % (
            r["waves_closed"], r["profit"], r["ledger_profit"], r["restarts"],
            sum(r["faults"].values()), r["ledger_sha256"]))
        for v in r["violations"]:
            print("VIOLATION %s %s" % (v["time"], v["what"]))
    if rec["outcome"] == "failed":
        print(rec["error"])
    print("files in " + out)
    return 0 if rec["outcome"] == "clean" else 1


if __name__ == "__main__":
    sys.exit(main())
