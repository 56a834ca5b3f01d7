"""vantrel-backtest's memory does not grow with the length of the data: the
peak of a run over ten times the days stays within 10 % of a short one's,
give or take 8 MiB the allocator holds at whim (a few MiB between runs). A
backtest that held its candles or the whole price tape grew by about 0.8 MB
a day of 1-minute candles: three times the short run's peak here."""
import os
import subprocess
import sys
import unittest

from harness import E2ETestCase, program

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SETTINGS = os.path.join(ROOT, "examples", "SETTINGS", "USDT_BTC_LONG.ini")
MAKE_CANDLES = os.path.join(ROOT, "bench", "backtest", "make_candles.py")

# Runs the command and prints its peak resident memory in KiB.
PEAK = ("import resource, subprocess, sys\n"
        "code = subprocess.run(sys.argv[1:]).returncode\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
        "sys.exit(code)\n")


class BacktestMemory(E2ETestCase):
    def peak_kib(self, days):
        data = self.folder.file("candles-%d" % days)
        subprocess.run([sys.executable, MAKE_CANDLES, data, "--days", str(days), "--seed", "5"],
                       check=True, timeout=300)
        env = dict(os.environ)
        # The sanitizer's quarantine of freed memory would hide a difference.
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=0",
                          "thread_local_quarantine_size_kb=0"]))
        run = subprocess.run(
            [sys.executable, "-c", PEAK, program("vantrel-backtest"), "USDT", "BTC", "LONG",
             "--data", data, "--settings", SETTINGS, "--out", self.folder.file("out-%d" % days),
             "--quiet"],
            capture_output=True, text=True, timeout=900, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        return int(run.stdout.split()[-1])

    def test_ten_times_the_days_take_no_more_memory(self):
        short = self.peak_kib(5)
        long = self.peak_kib(50)
        self.assertLessEqual(long, short * 1.10 + 8192,
                             "peak %d KiB over 50 days, %d KiB over 5" % (long, short))


if __name__ == "__main__":
    unittest.main()
