"""A fixed handful of seeds of the settings-space soak (bench/soak/space.py),
each a short span of its own direction, settings, market and balances with
faults, crashes and outside events: no invariant broken, the settings the
bot ran with are those the seed draws, and a seed's replay gives the same
ledger. bench/soak/space_soak.py runs a thousand seeds of ten days."""
import json
import os
import subprocess
import sys
import unittest

from harness import E2ETestCase, build_dir, program

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bench", "soak"))
import space  # noqa: E402

# Chosen so that together they hold LONG and SHORT, the template grid, a
# stop-loss and 1-second candles (checked below, so a change of the drawing
# that loses one of them is caught here).
SEEDS = (106, 85)
DAYS = 0.05


def run(test, seed, name):
    out = test.folder.file(name)
    done = subprocess.run([sys.executable, os.path.join(ROOT, "bench", "soak", "space.py"),
                           str(seed), "--days", str(DAYS), "--out", out, "--build-dir",
                           build_dir()], capture_output=True, text=True, timeout=600)
    with open(os.path.join(out, "run", "result.json"), encoding="utf-8") as f:
        return done, json.load(f)


class SpaceSoak(E2ETestCase):
    def test_the_seeds_cover_the_space_they_are_chosen_for(self):
        draws = [space.draw(seed, DAYS) for seed in SEEDS]
        self.assertEqual({d["direction"] for d in draws}, {"LONG", "SHORT"})
        self.assertTrue(any(d["direction"] == "LONG" and
                            d["settings"]["TEMPLATE_GRID"]["template_grid"] == 1 for d in draws))
        self.assertTrue(any(d["settings"]["SETTINGS"]["STOPLOSS"] > 0 for d in draws))
        self.assertTrue(any(d["market"]["seconds"] for d in draws))
        # The settings of a seed do not depend on the days it runs.
        self.assertEqual(space.draw(SEEDS[0], 10)["settings"], draws[0]["settings"])

    def test_drawn_settings_markets_and_faults_break_no_invariant(self):
        program("vantrel-backtest")
        waves = 0
        for seed in SEEDS:
            with self.subTest(seed=seed):
                done, r = run(self, seed, "seed-%d" % seed)
                self.assertEqual(r["violations"], [], json.dumps(r["violations"], indent=1))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                # The bot ran with what the seed drew, every key of it.
                drawn = space.draw(seed, DAYS)["settings"]
                text = space.settings_text(drawn)
                expected = {}
                section = None
                for line in text.splitlines():
                    if line.startswith("["):
                        section = line[1:-1]
                    elif "=" in line and section != "SAVE":
                        key, value = line.split("=", 1)
                        expected[key] = value
                self.assertEqual(r["settings"], expected)
                self.assertGreater(sum(r["faults"].values()), 0)
                waves += r["waves_closed"]
        # They trade: waves open and close under the faults.
        self.assertGreater(waves, 2)

    def test_a_seed_replays_to_the_same_ledger(self):
        program("vantrel-backtest")
        _, first = run(self, SEEDS[0], "first")
        _, again = run(self, SEEDS[0], "again")
        self.assertGreater(len(first["ledger_sha256"]), 0)
        for key in ("ledger_sha256", "violations", "restarts", "faults", "events", "cycles"):
            self.assertEqual(first[key], again[key], key)


if __name__ == "__main__":
    unittest.main()
