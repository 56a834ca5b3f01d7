"""Exchange faults under a LONG bot on exchange-sim: 5xx bursts, an order
whose answer is lost, a dropped connection and a clock the exchange refuses
(-1021, corrected through the sim's SNTP responder). The bot recovers and
the grid stands exactly once."""

import time
import unittest
from decimal import Decimal

import test_long_wave
from test_long_wave import PRICE, wait_until


class LongFaults(test_long_wave.LongWave):
    test_fresh_start_places_the_grid_the_settings_give = None
    test_start_while_holding_is_refused_with_its_notices = None
    test_fills_move_one_take_profit_then_the_wave_closes_with_the_ledger_profit = None

    def test_grid_stands_once_through_faults(self):
        self.sim.fault(kind="status", status=503, count=5)
        self.sim.fault(kind="drop", count=2)
        self.sim.fault(kind="lost", path="/api/v3/order", drop=True, count=1)
        self.start_bot()
        self.grid()
        time.sleep(1.5)  # a few more cycles: nothing further may be placed
        orders = self.account()["orders"]
        self.assertEqual(len(orders), 3, [(o["clientOrderId"], o["price"]) for o in orders])
        self.assertEqual(sorted((Decimal(o["price"]), Decimal(o["origQty"])) for o in orders),
                         sorted(self.expected_grid(PRICE)))

    def test_refused_clock_is_corrected_through_sntp(self):
        shift = 30000  # beyond the 5 s receive window
        self.sim.admin("POST", "/admin/clock", {"shiftMs": shift})
        self.sim.admin("POST", "/admin/ntp", {"offsetMs": shift})
        self.start_bot()
        self.grid()
        self.assertGreater(self.sim.state()["ntp"]["answered"], 0)
        self.assertEqual(len(self.account()["orders"]), 3)


if __name__ == "__main__":
    unittest.main()
