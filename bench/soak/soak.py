#!/usr/bin/env python3
"""Simulation soak: the bot in vantrel-backtest for a simulated month per run,
a fault on a tenth of its requests, a crash about every simulated hour and
outside events, LONG, SHORT and LONG with the template grid, several seeds;
prints one row per run.

  python3 bench/soak/soak.py [--days 30] [--seeds 1,2,3]
                             [--directions LONG,SHORT,LONG+template]
                             [--jobs 2] [--build-dir build-release] [--out DIR]

LONG+template runs the example LONG settings with template_grid=1 (the SHORT
side has no template grid).

A run with violations prints them and its replay command line; the exit
status is 1 then. Synthetic candles (bench/backtest/make_candles.py, a seeded
random walk with about 6 % daily volatility) are made per seed.
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--days", type=float, default=30)
    p.add_argument("--seeds", default="1,2,3")
    p.add_argument("--directions", default="LONG,SHORT,LONG+template")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build-release"))
    p.add_argument("--fault-rate", default="0.1")
    p.add_argument("--restart-minutes", default="60")
    p.add_argument("--event-minutes", default="120")
    p.add_argument("--out", default=None)
    a = p.parse_args()
    program = os.path.join(a.build_dir, "vantrel-backtest")
    if not os.access(program, os.X_OK):
        sys.exit("no %s: build it first (cmake --build %s --target vantrel-backtest)"
                 % (program, a.build_dir))
    out = a.out or tempfile.mkdtemp(prefix="vantrel-soak-")
    seeds = [int(s) for s in a.seeds.split(",")]
    for seed in seeds:
        data = os.path.join(out, "candles-%d" % seed)
        if not os.path.isdir(data):
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "backtest",
                                                         "make_candles.py"), data,
                            "--days", str(a.days), "--seed", str(seed), "--daily-vol", "0.06"],
                           check=True)

    def settings_for(variant):
        direction, _, extra = variant.partition("+")
        example = os.path.join(ROOT, "examples", "SETTINGS", "USDT_BTC_%s.ini" % direction)
        if not extra:
            return direction, example
        if extra != "template" or direction != "LONG":
            sys.exit("unknown run variant %s (LONG, SHORT or LONG+template)" % variant)
        path = os.path.join(out, "USDT_BTC_LONG-template.ini")
        with open(example, encoding="utf-8") as f:
            text = f.read()
        if "template_grid=" not in text:
            sys.exit("%s has no template_grid key" % example)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("template_grid=0", "template_grid=1"))
        return direction, path

    def run(variant, seed):
        direction, settings = settings_for(variant)
        folder = os.path.join(out, "%s-%d" % (variant, seed))
        cmd = [program, "USDT", "BTC", direction, "--data", os.path.join(out, "candles-%d" % seed),
               "--settings", settings,
               "--out", folder, "--quiet", "--seed", str(seed),
               "--faults", "%s:%d" % (a.fault_rate, seed),
               "--restart-every", "%s:%d" % (a.restart_minutes, seed),
               "--events", "%s:%d" % (a.event_minutes, seed)]
        if direction == "SHORT":
            cmd += ["--balance", "BTC=0.3"]
        start = time.monotonic()
        done = subprocess.run(cmd, capture_output=True, text=True)
        wall = time.monotonic() - start
        try:
            with open(os.path.join(folder, "result.json"), encoding="utf-8") as f:
                result = json.load(f)
        except OSError:
            result = None
        return variant, seed, cmd, done, wall, result

    runs = [(d, s) for d in a.directions.split(",") for s in seeds]
    failed = False
    print("%-13s %5s %6s %9s %7s %8s %6s %10s %10s %8s %6s" % (
        "dir", "seed", "days", "requests", "faults", "restarts", "waves", "violations",
        "uncovered", "wall", "ratio"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for direction, seed, cmd, done, wall, r in pool.map(lambda x: run(*x), runs):
            if r is None:
                failed = True
                print("%-13s %5d  no result: %s" % (direction, seed, done.stderr.strip()[-300:]))
                continue
            days = r["simulated_seconds"] / 86400
            print("%-13s %5d %6.1f %9d %7d %8d %6d %10d %9.1fs %7.0fs %5.0fx" % (
                direction, seed, days, r["requests"], sum(r["faults"].values()), r["restarts"],
                r["waves_closed"], len(r["violations"]), r["longest_uncovered_seconds"], wall,
                r["simulated_seconds"] / wall))
            print("       faults: " + ", ".join("%s %d" % kv for kv in sorted(r["faults"].items()))
                  + "; events: " + ", ".join("%s %d" % kv for kv in sorted(r["events"].items())))
            if r["violations"]:
                failed = True
                for v in r["violations"]:
                    print("       VIOLATION %s %s" % (v["time"], v["what"]))
                print("       replay: " + " ".join(shlex.quote(c) for c in cmd))
    print("outputs in " + out)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
