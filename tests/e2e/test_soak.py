"""A short simulation soak per direction: the bot in the backtest for six
simulated hours (what fits in about a minute in the sanitizer build) with
faults on a tenth of its requests, a crash about every quarter of an hour and
outside events every half hour, every invariant checked all along; and a
replay of one seed giving the same ledger. bench/soak runs months."""
import json
import os
import subprocess
import sys
import unittest

from harness import E2ETestCase, EXAMPLES, program

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SEED = 20261214


def candles(folder, days):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "backtest", "make_candles.py"),
                    folder, "--days", str(days), "--seed", "5", "--daily-vol", "0.06"],
                   check=True)
    return folder


def soak(test, direction, days, seed, out):
    args = [program("vantrel-backtest"), "USDT", "BTC", direction, "--data",
            candles(test.folder.file("candles-%s" % days), days), "--settings",
            os.path.join(EXAMPLES, "SETTINGS", "USDT_BTC_%s.ini" % direction), "--out", out,
            "--quiet", "--faults", "0.1:%d" % seed, "--restart-every", "15:%d" % seed,
            "--events", "30:%d" % seed]
    if direction == "SHORT":
        args += ["--balance", "BTC=0.3"]
    run = subprocess.run(args, capture_output=True, text=True, timeout=900)
    with open(os.path.join(out, "result.json"), encoding="utf-8") as f:
        result = json.load(f)
    return run, result


class Soak(E2ETestCase):
    def test_hours_of_faults_and_crashes_break_no_invariant(self):
        for direction in ("LONG", "SHORT"):
            with self.subTest(direction):
                run, r = soak(self, direction, 0.25, SEED, self.folder.file("soak-" + direction))
                self.assertEqual(r["violations"], [], json.dumps(r["violations"], indent=1))
                self.assertEqual(run.returncode, 0, run.stderr)
                # The soak did meet what it is for.
                self.assertGreater(sum(r["faults"].values()), 300)
                self.assertGreater(r["restarts"], 5)
                self.assertGreater(sum(r["events"].values()), 2)

    def test_a_seed_replays_exactly(self):
        first = soak(self, "LONG", 0.1, SEED, self.folder.file("first"))[1]
        again = soak(self, "LONG", 0.1, SEED, self.folder.file("again"))[1]
        other = soak(self, "LONG", 0.1, SEED + 1, self.folder.file("other"))[1]
        for key in ("ledger_sha256", "violations", "restarts", "faults", "events", "cycles"):
            self.assertEqual(first[key], again[key], key)
        self.assertNotEqual(first["ledger_sha256"], other["ledger_sha256"])


if __name__ == "__main__":
    unittest.main()
