"""Three LONG bots on three pairs share one low weight limit at HTTP_PAUSE 0:
each has to wait for its turn, on both sides of a minute's turn, and the sim
answers none of their requests with 429 or 418.

The exchange's window is a calendar minute and the sim does not shorten it,
so this takes up to about 70 s: the bots meet the limit within seconds, wait
for the turn, and meet it again in the next minute."""

import os
import unittest

import fleet_sim
import harness
import simctl

WEIGHT_LIMIT = 600


class FleetBudget(unittest.TestCase):
    def setUp(self):
        harness.program("vantrel")
        self.folders = [harness.WorkFolder() for _ in range(3)]
        for folder in self.folders:
            self.addCleanup(folder.cleanup)
        tmp = self.folders[0].tmp
        config = fleet_sim.write_config(os.path.join(self.folders[0].path, "sim.json"), 3)
        self.sim = simctl.Sim("--config", config)
        self.sim.start()
        self.addCleanup(self.sim.close)
        self.sim.admin("POST", "/admin/rate-limit",
                       {"weightPerMinute": WEIGHT_LIMIT, "resetCounters": True})
        self.bots = []
        for folder, base in zip(self.folders, fleet_sim.bases(3)):
            fleet_sim.prepare_bot(folder, base)
            bot = harness.Running(folder, ["USDT", base, "LONG"],
                                  env=fleet_sim.bot_env(self.sim, tmp))
            self.addCleanup(bot.stop)
            self.bots.append(bot)

    def test_bots_take_turns_under_a_low_limit_and_meet_no_429(self):
        # Two waits each: the limit was met in one minute and again in the next.
        first = [len(bot.wait_for("Request budget: waiting", timeout=60)) for bot in self.bots]
        for bot, start in zip(self.bots, first):
            out = bot.wait_for("Request budget: waiting", timeout=60)
            self.assertIn("weight this minute, 3 bots)", out)
            # It traded in the next minute before meeting the limit again.
            self.assertIn(" Market price Bids : ", out[start:])
        counters = fleet_sim.limit_counters(self.sim)
        self.assertEqual(counters["answered429"], 0, counters)
        self.assertEqual(counters["answered418"], 0, counters)
        self.assertEqual(counters["bans"], 0, counters)
        # More than one minute's limit went through: the turn was crossed.
        self.assertGreater(counters["weight"], WEIGHT_LIMIT, counters)
        for bot in self.bots:
            self.assertNotIn("Exchange API ban", bot.output())
        shared = os.listdir(harness.private_folder(self.folders[0].tmp))
        self.assertTrue(any(name.startswith("vantrel-budget-127.0.0.1_") for name in shared),
                        shared)


if __name__ == "__main__":
    unittest.main()
