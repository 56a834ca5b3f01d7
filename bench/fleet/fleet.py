#!/usr/bin/env python3
"""A fleet on one machine: LONG bots on many pairs of one account, HTTP_PAUSE 0,
against exchange-sim with the exchange's limits (6,000 weight a minute, 100
orders per 10 s).

  python3 bench/fleet/fleet.py [--bots 8] [--minutes 5] [--memory-bots 30]
                               [--memory-seconds 60] [--build-dir build-release]
                               [--only shared|off|memory]

Runs, one after the other: the fleet with the shared request budget, the same
fleet with VANTREL_SHARED_BUDGET=off, and --memory-bots bots for their memory
and CPU. Prints per run the 429/418 answers the sim counted, the weight the
sim charged per full calendar minute, each bot's cycles (status blocks) and
CPU, and for the memory run the total resident and private memory.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import fleet_sim  # noqa: E402
import harness  # noqa: E402
import simctl  # noqa: E402

CYCLE_MARK = " Market price Bids : "


def clock_ticks():
    return os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / clock_ticks()


def memory_kb(pid):
    """(resident, private) in kB from smaps_rollup."""
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                values[parts[0][:-1]] = int(parts[1])
    return values.get("Rss", 0), values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)


class Fleet:
    def __init__(self, count, extra_env=None):
        self.base = tempfile.mkdtemp(prefix="vantrel-fleet-bench-")
        self.tmp = os.path.join(self.base, "tmp")
        os.makedirs(self.tmp)
        config = fleet_sim.write_config(os.path.join(self.base, "sim.json"), count)
        self.sim = simctl.Sim("--config", config)
        self.sim.start()
        self.folders = []
        self.procs = []
        self.outputs = []
        for base in fleet_sim.bases(count):
            folder = harness.WorkFolder(prefix="vantrel-fleet-bot-")
            fleet_sim.prepare_bot(folder, base)
            self.folders.append(folder)
        self.env = fleet_sim.bot_env(self.sim, self.tmp, extra_env)
        self.bases = fleet_sim.bases(count)

    def start(self):
        for folder, base in zip(self.folders, self.bases):
            out = open(folder.file("console.txt"), "w")
            self.outputs.append(out)
            self.procs.append(subprocess.Popen(
                [harness.program("vantrel"), "USDT", base, "LONG"], cwd=folder.path,
                stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                env=folder.env(self.env)))

    def cycles(self):
        counts = []
        for folder in self.folders:
            with open(folder.file("console.txt"), errors="replace") as f:
                counts.append(f.read().count(CYCLE_MARK))
        return counts

    def waits(self):
        n = 0
        for folder in self.folders:
            with open(folder.file("console.txt"), errors="replace") as f:
                n += f.read().count("Request budget: waiting")
        return n

    def stop(self):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
        for out in self.outputs:
            out.close()
        self.sim.close()
        for folder in self.folders:
            folder.cleanup()


def run_fleet(label, count, minutes, extra_env):
    fleet = Fleet(count, extra_env)
    try:
        samples = []  # (server time ms, weight charged)
        fleet.start()
        cpu0 = None
        end = time.monotonic() + minutes * 60
        while time.monotonic() < end:
            state = fleet.sim.state()
            samples.append((state["rest"]["serverTime"],
                            fleet_sim.limit_counters(fleet.sim)["weight"]))
            if cpu0 is None and len(samples) > 5:
                cpu0 = ([cpu_seconds(p.pid) for p in fleet.procs], time.monotonic())
            time.sleep(0.5)
        cpu1 = [cpu_seconds(p.pid) for p in fleet.procs]
        cpu_span = time.monotonic() - cpu0[1]
        counters = fleet_sim.limit_counters(fleet.sim)
        cycles = fleet.cycles()
        waits = fleet.waits()
    finally:
        fleet.stop()
    # Weight charged in each calendar minute the run covered in full.
    per_minute = []
    first_minute = samples[0][0] // 60000 + 1
    last_minute = samples[-1][0] // 60000
    for m in range(first_minute, last_minute):
        start = [w for t, w in samples if t // 60000 < m]
        stop = [w for t, w in samples if t // 60000 < m + 1]
        if start and stop:
            per_minute.append(stop[-1] - start[-1])
    cpu = [(b - a) / cpu_span for a, b in zip(cpu0[0], cpu1)]
    print("== %s: %d bots, %.0f min" % (label, count, minutes))
    print("429 answers %d, 418 answers %d, bans %d" % (counters["answered429"],
                                                      counters["answered418"], counters["bans"]))
    print("weight per full minute: %s (limit 6000)" % per_minute)
    if per_minute:
        print("  mean %.0f = %.0f %% of the limit" % (statistics.mean(per_minute),
                                                     statistics.mean(per_minute) / 60))
    print("cycles per bot: %s" % cycles)
    if cycles and max(cycles) > 0:
        print("  slowest / fastest = %.0f %%" % (100.0 * min(cycles) / max(cycles)))
    print("budget waits told: %d" % waits)
    print("CPU per bot: %s %% of a core" % ["%.1f" % (100 * c) for c in cpu])
    sys.stdout.flush()


def run_memory(count, seconds):
    fleet = Fleet(count)
    try:
        fleet.start()
        time.sleep(10)
        cpu0 = [cpu_seconds(p.pid) for p in fleet.procs]
        t0 = time.monotonic()
        time.sleep(seconds)
        cpu1 = [cpu_seconds(p.pid) for p in fleet.procs]
        span = time.monotonic() - t0
        mem = [memory_kb(p.pid) for p in fleet.procs]
        running = sum(1 for p in fleet.procs if p.poll() is None)
        cycles = fleet.cycles()
    finally:
        fleet.stop()
    rss = [m[0] for m in mem]
    private = [m[1] for m in mem]
    cpu = [(b - a) / span for a, b in zip(cpu0, cpu1)]
    print("== memory: %d bots (%d running at the end), measured over %.0f s" % (count, running,
                                                                                span))
    print("total resident %.1f MB; resident per bot %.1f MB (max %.1f)" % (
        sum(rss) / 1024, statistics.mean(rss) / 1024, max(rss) / 1024))
    print("private per bot %.2f MB (min %.2f, max %.2f)" % (
        statistics.mean(private) / 1024, min(private) / 1024, max(private) / 1024))
    print("CPU per bot %.1f %% of a core (max %.1f %%)" % (100 * statistics.mean(cpu),
                                                           100 * max(cpu)))
    print("cycles per bot: min %d, max %d" % (min(cycles), max(cycles)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bots", type=int, default=8)
    p.add_argument("--minutes", type=float, default=5)
    p.add_argument("--memory-bots", type=int, default=30)
    p.add_argument("--memory-seconds", type=float, default=60)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build-release"))
    p.add_argument("--only", choices=["shared", "off", "memory"])
    a = p.parse_args()
    os.environ["VANTREL_BUILD_DIR"] = os.path.abspath(a.build_dir)
    if a.only in (None, "shared"):
        run_fleet("shared budget", a.bots, a.minutes, {})
    if a.only in (None, "off"):
        run_fleet("VANTREL_SHARED_BUDGET=off", a.bots, a.minutes, {"VANTREL_SHARED_BUDGET": "off"})
    if a.only in (None, "memory"):
        run_memory(a.memory_bots, a.memory_seconds)


if __name__ == "__main__":
    main()
