#!/usr/bin/env python3
"""Writes synthetic candles in the exchange's kline dump layout (12 columns,
no header), one CSV per month, from a seeded random walk: the benchmark's
market history, since no machine here reaches the exchange's archive.

make_candles.py OUT_DIR --days N [--interval-ms 60000] [--seed S] [--start 2024-01-01]
Open times are in milliseconds before 2025 and in microseconds from 2025 on,
as the dumps give them.
"""
import argparse
import datetime as dt
import math
import os
import random


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--days", type=float, required=True)
    p.add_argument("--interval-ms", type=int, default=60000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--start", default="2024-01-01")
    p.add_argument("--price", type=float, default=30000.0)
    # Daily volatility about 3 %, BTC-like.
    p.add_argument("--daily-vol", type=float, default=0.03)
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    rng = random.Random(a.seed)
    start = dt.datetime.fromisoformat(a.start).replace(tzinfo=dt.timezone.utc)
    t = int(start.timestamp() * 1000)
    end = t + int(a.days * 86400000)
    step = a.interval_ms
    sigma = a.daily_vol * math.sqrt(step / 86400000)
    micro_from = int(dt.datetime(2025, 1, 1, tzinfo=dt.timezone.utc).timestamp() * 1000)
    price = a.price
    files = {}
    label = "1s" if a.interval_ms == 1000 else "1m" if a.interval_ms == 60000 else "%dms" % a.interval_ms
    while t < end:
        month = dt.datetime.fromtimestamp(t / 1000, dt.timezone.utc).strftime("%Y-%m")
        if month not in files:
            files[month] = open(os.path.join(a.out, f"BTCUSDT-{label}-{month}.csv"), "w")
        o = price
        c = o * math.exp(rng.gauss(0, sigma))
        h = max(o, c) * (1 + abs(rng.gauss(0, sigma / 2)))
        l = min(o, c) * (1 - abs(rng.gauss(0, sigma / 2)))
        v = rng.uniform(1, 50)
        scale = 1000 if t >= micro_from else 1
        close_time = t + step - 1
        files[month].write(
            f"{t * scale},{o:.2f},{h:.2f},{l:.2f},{c:.2f},{v:.5f},{close_time * scale + (scale - 1)},"
            f"{v * c:.2f},{rng.randint(100, 2000)},{v / 2:.5f},{v * c / 2:.2f},0\n")
        price = c
        t += step
    for f in files.values():
        f.close()


if __name__ == "__main__":
    main()
