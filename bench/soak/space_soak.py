#!/usr/bin/env python3
"""The settings-space soak: many seeds of bench/soak/space.py (each its own
direction, settings, market, balances, faults, crashes and events), a few at
a time, one row per seed, then every violation with the line that replays it
and the totals.

  python3 bench/soak/space_soak.py [--seeds 1-100] [--days 10] [--jobs 2]
                                   [--timeout 900] [--out DIR] [--build-dir DIR]

--seeds takes ranges and lists (1-100,250,300-310). A run that passes
--timeout seconds of wall time is ended and listed as a time-out (settings
that churn orders can be very slow), not as a violation. Per seed, OUT/seed-N
keeps draw.json, the settings file, command.txt and result.json; the candles
and the bot's working folder are deleted when the run was clean. OUT/rows.jsonl
holds one record per seed and OUT/summary.txt what was printed; --resume
carries on a soak that was cut short, --summarize reports on it as it stands.
The exit status is 1 when a seed broke an invariant or failed.
"""
import argparse
import concurrent.futures
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import space  # noqa: E402


def parse_seeds(text):
    seeds = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            a, b = part.split("-", 1)
            seeds.extend(range(int(a), int(b) + 1))
        else:
            seeds.append(int(part))
    return seeds


class Printer:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def __call__(self, line=""):
        print(line, flush=True)
        self.file.write(line + "\n")
        self.file.flush()


HEADER = "%6s %-5s %-10s %6s %6s %6s %8s %5s %5s %7s  %-48s %s" % (
    "seed", "dir", "outcome", "days", "waves", "faults", "restarts", "stops", "viol", "wall",
    "settings", "market")


def row(rec):
    r = rec.get("result") or {}
    days = r.get("simulated_seconds", 0) / 86400
    return "%6d %-5s %-10s %6.2f %6s %6s %8s %5s %5s %6.0fs  %-48s %s" % (
        rec["seed"], rec["direction"], rec["outcome"], days, r.get("waves_closed", "-"),
        sum(r["faults"].values()) if r else "-", r.get("restarts", "-"), r.get("stops", "-"),
        len(r["violations"]) if r else "-", rec["wall"], rec["settings"], rec["market"])


def report(records, out, say, timeout, wall=None, jobs=None):
    """The violations with their replay lines, the time-outs, the totals."""
    def replay(rec):
        return space.replay_line(rec["seed"], rec["days"],
                                 os.path.join(out, "replay-%d" % rec["seed"]))

    records = sorted(records, key=lambda rec: rec["seed"])
    bad = [rec for rec in records if rec["outcome"] in ("violations", "failed")]
    timeouts = [rec for rec in records if rec["outcome"] == "timeout"]
    say()
    say("violations:" if bad else "violations: none")
    for rec in bad:
        say("  seed %d %s: %s | %s" % (rec["seed"], rec["direction"], rec["settings"],
                                       rec["market"]))
        if rec["outcome"] == "failed":
            say("    FAILED %s" % rec.get("error", ""))
        for v in rec["result"]["violations"] if rec.get("result") else []:
            say("    %s %s" % (v["time"], v["what"]))
        say("    replay: " + replay(rec))
    if timeouts:
        say("time-outs (over %g s of wall time, not violations): %s" % (
            timeout, ", ".join(str(rec["seed"]) for rec in timeouts)))
        for rec in timeouts:
            say("  seed %d %s: %s | replay: %s" % (rec["seed"], rec["direction"],
                                                   rec["settings"], replay(rec)))
    ran = [rec for rec in records if rec.get("result")]
    results = [rec["result"] for rec in ran]
    sim_days = sum(r["simulated_seconds"] for r in results) / 86400
    say()
    say("seeds %d (LONG %d, SHORT %d): clean %d, with violations %d, failed %d, time-outs %d" % (
        len(records), sum(rec["direction"] == "LONG" for rec in records),
        sum(rec["direction"] == "SHORT" for rec in records),
        sum(rec["outcome"] == "clean" for rec in records),
        sum(rec["outcome"] == "violations" for rec in records),
        sum(rec["outcome"] == "failed" for rec in records), len(timeouts)))
    say("simulated days %.1f, waves %d (%d of them taken over from the trade history, not "
        "compared wave by wave), requests %d, faults %d, crashes %d, stops %d "
        "(and %d by the settings' own rules), violations %d" % (
            sim_days, sum(r["waves_closed"] for r in results),
            sum(r.get("waves_taken_over", 0) for r in results),
            sum(r["requests"] for r in results),
            sum(sum(r["faults"].values()) for r in results),
            sum(r["restarts"] for r in results), sum(r["stops"] for r in results),
            sum(r.get("auto_stops", 0) for r in results),
            sum(len(r["violations"]) for r in results)))
    seed_wall = sum(rec["wall"] for rec in ran)
    line = "%.1f s of wall time per seed that finished, one job each (%.1f s per simulated day)" % (
        seed_wall / len(ran) if ran else 0, seed_wall / sim_days if sim_days else 0)
    if wall is not None:
        line = "wall %.0f s with %d jobs; " % (wall, jobs) + line
    say(line)
    return 1 if bad else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--seeds", default="1-20")
    p.add_argument("--days", type=float, default=10)
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    p.add_argument("--timeout", type=float, default=900)
    p.add_argument("--out", default=None)
    p.add_argument("--build-dir", default=os.path.join(space.ROOT, "build-release"))
    p.add_argument("--resume", action="store_true",
                   help="skip the seeds OUT/rows.jsonl already holds (after a soak was cut short)")
    p.add_argument("--summarize", action="store_true",
                   help="print the report of OUT/rows.jsonl and run nothing")
    a = p.parse_args()
    out = os.path.abspath(a.out or "space-soak-%s" % time.strftime("%Y%m%d-%H%M%S"))
    rows_path = os.path.join(out, "rows.jsonl")
    done = []
    if a.resume or a.summarize:
        try:
            with open(rows_path, encoding="utf-8") as f:
                done = [json.loads(line) for line in f if line.strip()]
        except OSError:
            pass
    if a.summarize:
        return report(done, out, print, a.timeout)
    if not os.access(os.path.join(a.build_dir, "vantrel-backtest"), os.X_OK):
        sys.exit("no vantrel-backtest in %s: build it first (cmake --build %s --target "
                 "vantrel-backtest)" % (a.build_dir, a.build_dir))
    finished = {rec["seed"] for rec in done}
    seeds = [seed for seed in parse_seeds(a.seeds) if seed not in finished]
    os.makedirs(out, exist_ok=True)
    say = Printer(os.path.join(out, "summary.txt"))
    say("settings-space soak: %d seeds of %g days, %d jobs, time-out %g s, outputs in %s"
        % (len(seeds), a.days, a.jobs, a.timeout, out))
    say(HEADER)
    began = time.monotonic()
    records = list(done)
    with open(rows_path, "a", encoding="utf-8") as rows, \
            concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = [pool.submit(space.run_seed, seed, a.days, os.path.join(out, "seed-%d" % seed),
                               a.build_dir, a.timeout) for seed in seeds]
        for future in concurrent.futures.as_completed(futures):
            try:
                rec = future.result()
            except Exception as e:  # a broken seed must not end the soak
                say("a seed's run raised %r" % e)
                continue
            records.append(rec)
            rows.write(json.dumps(rec) + "\n")
            rows.flush()
            say(row(rec))
    return report(records, out, say, a.timeout, time.monotonic() - began, a.jobs)


if __name__ == "__main__":
    sys.exit(main())
