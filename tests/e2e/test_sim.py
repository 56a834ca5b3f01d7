"""exchange-sim as a process: REST, admin API, sinks, faults and its command line."""

import http.client
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.error

import simctl


def assert_weight_limited(test, sim):
    """exchangeInfo weighs 20: with a limit of 30 the second or third call is refused."""
    answers = [sim.public("/api/v3/exchangeInfo") for _ in range(3)]
    limited = [r for r in answers if r.status == 429]
    test.assertTrue(limited, [r.status for r in answers])
    test.assertIn("retry-after", limited[0].headers)
    test.assertEqual(limited[0].json()["code"], -1003)


class SimTestCase(unittest.TestCase):
    sim_args = ()

    def setUp(self):
        self.sim = simctl.Sim(*self.sim_args).start()
        self.addCleanup(self.sim.close)


class MarketData(SimTestCase):
    def test_public_endpoints_answer_as_the_exchange(self):
        r = self.sim.public("/api/v3/ping")
        self.assertEqual((r.status, r.json()), (200, {}))
        self.assertIn("x-mbx-used-weight-1m", r.headers)
        self.assertTrue(r.headers["content-type"].startswith("application/json"))

        server_time = self.sim.public("/api/v3/time").json()["serverTime"]
        self.assertIsInstance(server_time, int)
        self.assertLess(abs(server_time - time.time() * 1000), 5000)

        info = self.sim.public("/api/v3/exchangeInfo", {"symbol": "BTCUSDT"}).json()
        self.assertEqual([s["symbol"] for s in info["symbols"]], ["BTCUSDT"])
        filters = {f["filterType"]: f for f in info["symbols"][0]["filters"]}
        self.assertEqual(float(filters["PRICE_FILTER"]["tickSize"]), 0.01)
        self.assertEqual(float(filters["LOT_SIZE"]["stepSize"]), 0.00001)
        self.assertEqual(float(filters["NOTIONAL"]["minNotional"]), 5)

        depth = self.sim.public("/api/v3/depth", {"symbol": "BTCUSDT", "limit": 5}).json()
        self.assertTrue(depth["bids"] and depth["asks"])
        best_bid, best_ask = float(depth["bids"][0][0]), float(depth["asks"][0][0])
        self.assertLess(best_bid, best_ask)
        self.assertLess(abs(best_bid - 30000), 3000)
        self.assertIsInstance(depth["bids"][0][0], str)

        r = self.sim.public("/api/v3/exchangeInfo", {"symbol": "NOPE"})
        self.assertEqual((r.status, r.json()["code"]), (400, -1121))

    def test_price_book_and_average_tickers_and_unknown_paths(self):
        self.sim.set_price("31234.56")
        r = self.sim.public("/api/v3/ticker/price", {"symbol": "BTCUSDT"})
        self.assertEqual((r.status, r.json()), (200, {"symbol": "BTCUSDT", "price": "31234.56000000"}))
        prices = self.sim.public("/api/v3/ticker/price").json()
        self.assertEqual([p["symbol"] for p in prices], ["BTCUSDT", "BNBUSDT"])
        book = self.sim.public("/api/v3/ticker/bookTicker", {"symbol": "BTCUSDT"}).json()
        self.assertEqual((book["bidPrice"], book["askPrice"]), ("31234.56000000", "31234.57000000"))
        avg = self.sim.public("/api/v3/avgPrice", {"symbol": "BTCUSDT"}).json()
        self.assertEqual((avg["mins"], avg["price"]), (5, "31234.56000000"))
        self.assertIsInstance(avg["closeTime"], int)

        used = self.sim.public("/api/v3/ping").headers["x-mbx-used-weight-1m"]
        r = self.sim.public("/api/v3/ticker/nothing")
        self.assertEqual((r.status, r.text), (404, ""))
        self.assertEqual(r.headers["x-mbx-used-weight-1m"], used)

    def test_klines_reach_back_before_the_start(self):
        klines = self.sim.public("/api/v3/klines", {"symbol": "BTCUSDT", "interval": "1m"}).json()
        self.assertEqual(len(klines), 500)
        self.assertEqual([k[4] for k in klines[:3]], ["30000.00000000"] * 3)
        self.assertEqual(klines[1][0] - klines[0][0], 60000)

    def test_admin_price_moves_the_book(self):
        top = self.sim.set_price("31234.56")
        self.assertEqual(float(top["bid"]), 31234.56)
        depth = self.sim.public("/api/v3/depth", {"symbol": "BTCUSDT"}).json()
        self.assertEqual(float(depth["bids"][0][0]), 31234.56)
        ticker = self.sim.public("/api/v3/ticker/24hr", {"symbol": "BTCUSDT"}).json()
        self.assertEqual(float(ticker["bidPrice"]), 31234.56)


class Trading(SimTestCase):
    def place(self, **params):
        order = {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTC"}
        order.update(params)
        return self.sim.signed("POST", "/api/v3/order", order, in_body=True)

    def balance(self, asset):
        account = self.sim.state()["accounts"][0]
        balances = account["balances"]
        if isinstance(balances, dict):
            b = balances.get(asset, {"free": "0", "locked": "0"})
        else:
            b = next((x for x in balances if x["asset"] == asset), {"free": "0", "locked": "0"})
        return float(b["free"]), float(b["locked"])

    def test_resting_order_filled_by_admin_books_ledger_and_balances(self):
        self.sim.set_price("30000")
        status, headers, order = self.place(price="29000.00", quantity="0.01000",
                                            newClientOrderId="grid-b-1")
        self.assertEqual(status, 200, order)
        self.assertEqual((order["status"], order["clientOrderId"]), ("NEW", "grid-b-1"))
        self.assertEqual(self.balance("USDT"), (10000 - 290, 290))

        partly = self.sim.fill("grid-b-1", "0.004")
        self.assertEqual(partly["status"], "PARTIALLY_FILLED")
        full = self.sim.fill("grid-b-1")
        self.assertEqual(full["status"], "FILLED")

        r = self.sim.signed("GET", "/api/v3/order",
                            {"symbol": "BTCUSDT", "origClientOrderId": "grid-b-1"})
        self.assertEqual((r.status, r.json()["status"], r.json()["executedQty"]),
                         (200, "FILLED", "0.01000000"))
        # Maker fills at 0.1 % commission in the received asset (BTC).
        btc_free, _ = self.balance("BTC")
        self.assertAlmostEqual(btc_free, 0.01 * 0.999, places=8)
        self.assertEqual(self.balance("USDT"), (9710, 0))

        ledger = self.sim.admin("GET", "/admin/ledger")
        self.assertEqual(len(ledger), 2)
        self.assertEqual(sorted(float(e["qty"]) for e in ledger), [0.004, 0.006])
        for e in ledger:
            self.assertEqual((e["commissionAsset"], e["isMaker"]), ("BTC", True))
            self.assertAlmostEqual(float(e["commission"]), float(e["qty"]) * 0.001, places=8)
            self.assertAlmostEqual(float(e["quoteQty"]), float(e["qty"]) * 29000, places=6)

        trades = self.sim.signed("GET", "/api/v3/myTrades", {"symbol": "BTCUSDT"}).json()
        self.assertEqual(len(trades), 2)

    def test_crossing_order_takes_at_the_book_price(self):
        self.sim.set_price("30000")
        ask = float(self.sim.public("/api/v3/depth", {"symbol": "BTCUSDT"}).json()["asks"][0][0])
        status, _, order = self.place(price="30500.00", quantity="0.00100")
        self.assertEqual(status, 200, order)
        self.assertEqual(order["status"], "FILLED")
        self.assertEqual([float(f["price"]) for f in order["fills"]], [ask])
        entry = self.sim.admin("GET", "/admin/ledger")[-1]
        self.assertFalse(entry["isMaker"])

    def test_scripted_path_fills_resting_order_and_fees_in_bnb(self):
        self.sim.set_price("30000")
        self.sim.admin("POST", "/admin/balance", {"asset": "BNB", "free": "1"})
        fees = self.sim.admin("POST", "/admin/fees", {"payFeesInBnb": True})
        self.assertTrue(fees["payFeesInBnb"])
        status, _, order = self.place(price="29900.00", quantity="0.00100",
                                      newClientOrderId="dip")
        self.assertEqual((status, order["status"]), (200, "NEW"))
        self.sim.admin("POST", "/admin/price/script",
                       {"moves": [{"afterMs": 100, "price": "29950"},
                                  {"afterMs": 200, "price": "29800"}]})
        deadline = time.monotonic() + 5
        while not self.sim.admin("GET", "/admin/ledger"):
            self.assertLess(time.monotonic(), deadline, "the scripted dip filled nothing")
            time.sleep(0.1)
        entry = self.sim.admin("GET", "/admin/ledger")[0]
        self.assertEqual((entry["clientOrderId"], entry["isMaker"], entry["commissionAsset"]),
                         ("dip", True, "BNB"))
        self.assertEqual(float(entry["price"]), 29900)
        self.assertLess(self.balance("BNB")[0], 1)
        self.assertEqual(self.balance("BTC")[0], 0.001)

    def test_outside_cancel_and_rejections(self):
        self.sim.set_price("30000")
        self.assertEqual(self.place(price="29000.00", quantity="0.00100",
                                    newClientOrderId="x1").status, 200)
        status, _, dup = self.place(price="29000.00", quantity="0.00100",
                                    newClientOrderId="x1")
        self.assertEqual((status, dup["code"], dup["msg"]), (400, -2010, "Duplicate order sent."))
        cancelled = self.sim.admin("POST", "/admin/cancel", {"clientOrderId": "x1"})
        self.assertEqual(cancelled["status"], "CANCELED")
        status, _, body = self.sim.signed("DELETE", "/api/v3/order",
                                          {"symbol": "BTCUSDT", "origClientOrderId": "x1"})
        self.assertEqual((status, body["code"], body["msg"]), (400, -2011, "Unknown order sent."))
        status, _, body = self.place(price="29000.00", quantity="1.00000")
        self.assertEqual((status, body["code"]), (400, -2010))
        status, _, body = self.place(price="29000.001", quantity="0.00100")
        self.assertEqual(status, 400)
        self.assertIn(body["code"], (-1013, -1111))
        # The admin API names its own errors.
        r = simctl.http("POST", self.sim.admin_url + "/admin/fill", '{"clientOrderId":"none"}',
                        {"Content-Type": "application/json"})
        self.assertGreaterEqual(r.status, 400)
        r = simctl.http("POST", self.sim.admin_url + "/admin/price", "not json",
                        {"Content-Type": "application/json"})
        self.assertEqual(r.status, 400)
        self.assertIn("JSON", r.json()["error"])


class Authentication(SimTestCase):
    def test_signature_key_and_time_checks(self):
        params = {"symbol": "BTCUSDT"}
        self.assertEqual(self.sim.signed("GET", "/api/v3/openOrders", params).status, 200)

        status, _, body = self.sim.signed("GET", "/api/v3/openOrders", params, secret="wrong")
        self.assertEqual((status, body["code"]), (400, -1022))
        status, _, body = self.sim.signed("GET", "/api/v3/openOrders", params,
                                          api_key="A" * 64)
        self.assertEqual((status, body["code"]), (401, -2015))
        status, _, body = self.sim.signed("GET", "/api/v3/openOrders", params,
                                          timestamp=int(time.time() * 1000) - 60000)
        self.assertEqual((status, body["code"]), (400, -1021))

        # The exchange's clock runs ahead: a correct request now looks stale.
        self.sim.admin("POST", "/admin/clock", {"shiftMs": 30000})
        status, _, body = self.sim.signed("GET", "/api/v3/openOrders", params)
        self.assertEqual((status, body["code"]), (400, -1021))
        shifted = self.sim.public("/api/v3/time").json()["serverTime"]
        self.assertGreater(shifted - time.time() * 1000, 25000)


class Faults(SimTestCase):
    def test_scheduled_faults_hit_the_next_requests_of_their_path(self):
        self.sim.fault(kind="status", count=2, path="/api/v3/time", status=503,
                       body='{"code":-1008,"msg":"Server is currently overloaded."}')
        self.assertEqual(self.sim.public("/api/v3/ping").status, 200)
        self.assertEqual([self.sim.public("/api/v3/time").status for _ in range(3)],
                         [503, 503, 200])

        self.sim.fault(kind="drop", path="/api/v3/ping")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError,
                                urllib.error.URLError)):
            self.sim.public("/api/v3/ping")
        self.assertEqual(self.sim.public("/api/v3/ping").status, 200)

        self.sim.fault(kind="delay", delayMs=1500, path="/api/v3/ping")
        with self.assertRaises((TimeoutError, OSError)):
            simctl.http("GET", self.sim.api_url + "/api/v3/ping", timeout=0.5)
        # Other clients are served while one answer is held.
        self.sim.fault(kind="delay", delayMs=800, path="/api/v3/ping")
        started = time.monotonic()
        self.assertEqual(self.sim.public("/api/v3/ping").status, 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.7)

        # The order is taken but its answer is lost: a query finds it.
        self.sim.fault(kind="lost", path="/api/v3/order", status=502)
        r = self.sim.signed("POST", "/api/v3/order",
                            {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT",
                             "timeInForce": "GTC", "price": "20000.00", "quantity": "0.00100",
                             "newClientOrderId": "lost-1"}, in_body=True)
        self.assertEqual(r.status, 502)
        status, _, found = self.sim.signed("GET", "/api/v3/order",
                                           {"symbol": "BTCUSDT", "origClientOrderId": "lost-1"})
        self.assertEqual((status, found["status"]), (200, "NEW"))

        self.sim.fault(kind="malformed", path="/api/v3/time")
        with self.assertRaises(ValueError):
            self.sim.public("/api/v3/time").json()

    def test_weight_limit_gives_429_with_retry_after(self):
        self.sim.admin("POST", "/admin/rate-limit", {"weightPerMinute": 30})
        assert_weight_limited(self, self.sim)


class Sinks(SimTestCase):
    def test_telegram_send_message_is_recorded_decoded(self):
        url = (self.sim.api_url + "/bot123456:SECRET-token/sendMessage?chat_id=42"
               "&text=Grid%20%2B1%20%E2%9C%94%0Aline%202&parse_mode=HTML"
               "&disable_notification=true")
        r = simctl.http("GET", url)
        self.assertEqual(r.status, 200, r.text)
        answer = r.json()
        self.assertTrue(answer["ok"])
        self.assertEqual(answer["result"]["chat"]["id"], 42)
        self.assertEqual(answer["result"]["text"], "Grid +1 \u2714\nline 2")

        r = simctl.http("GET", self.sim.api_url + "/bot123456:SECRET-token/sendMessage?chat_id=42")
        self.assertEqual((r.status, r.json()["ok"]), (400, False))

        messages = self.sim.telegram()
        self.assertEqual(len(messages), 1)
        m = messages[0]
        self.assertEqual((m["token"], m["chat_id"], m["parse_mode"], m["disable_notification"]),
                         ("123456:SECRET-token", "42", "HTML", "true"))
        self.assertEqual(m["text"], "Grid +1 \u2714\nline 2")
        self.sim.reset()
        self.assertEqual(self.sim.telegram(), [])

    def test_sntp_answers_with_offset_and_can_stay_silent(self):
        now = self.sim.sntp_query()
        self.assertIsNotNone(now)
        self.assertLess(abs(now - time.time()), 2)

        self.sim.admin("POST", "/admin/ntp", {"offsetMs": 5000})
        ahead = self.sim.sntp_query()
        self.assertAlmostEqual(ahead - time.time(), 5, delta=1)

        self.sim.admin("POST", "/admin/ntp", {"silent": True})
        self.assertIsNone(self.sim.sntp_query(timeout=0.5))
        self.sim.admin("POST", "/admin/ntp", {"silent": False})
        self.assertIsNotNone(self.sim.sntp_query())


class CommandLine(unittest.TestCase):
    def run_sim(self, *args):
        return subprocess.run([simctl.sim_binary(), *args], capture_output=True, text=True,
                              timeout=30, stdin=subprocess.DEVNULL)

    def test_bad_options_and_configs_exit_2_with_a_message(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad_json = os.path.join(tmp, "bad.json")
            with open(bad_json, "w") as f:
                f.write("{ not json")
            not_a_key = os.path.join(tmp, "key.pem")
            with open(not_a_key, "w") as f:
                f.write("hello")
            cases = [
                (["--port", "0"], "--admin-port"),
                (["--port", "0", "--admin-port", "0", "--bogus", "1"], "--bogus"),
                (["--port", "0", "--admin-port", "0", "--path", "zigzag"], "--path"),
                (["--port", "0", "--admin-port", "0", "--config", bad_json], "bad.json"),
                (["--port", "0", "--admin-port", "0", "--config", os.path.join(tmp, "none")],
                 "none"),
                (["--port", "0", "--admin-port", "0", "--rsa-public-key", not_a_key], "key.pem"),
                (["--port", "0", "--admin-port", "0", "--path", "csv:" + os.path.join(tmp, "x")],
                 "x"),
            ]
            for args, mention in cases:
                with self.subTest(args=args):
                    r = self.run_sim(*args)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(mention, r.stderr)

    def test_signals_end_it_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                sim = simctl.Sim().start()
                try:
                    # Neither an idle keep-alive connection nor a held
                    # answer may keep the process alive.
                    idle = http.client.HTTPConnection("127.0.0.1", sim.api_port, timeout=5)
                    self.addCleanup(idle.close)
                    idle.request("GET", "/api/v3/ping")
                    self.assertEqual(idle.getresponse().read(), b"{}")
                    sim.fault(kind="delay", delayMs=60000, path="/api/v3/ping")
                    with self.assertRaises(OSError):
                        simctl.http("GET", sim.api_url + "/api/v3/ping", timeout=0.3)
                    started = time.monotonic()
                    self.assertEqual(sim.stop(sig), 0)
                    self.assertLess(time.monotonic() - started, 5)  # keep-alive alone is 10 s
                    self.assertIn("exchange-sim stopped", sim.output())
                finally:
                    sim.close()

    def test_weight_limit_option(self):
        with simctl.Sim("--weight-limit", "30") as sim:
            assert_weight_limited(self, sim)

    def test_random_path_has_a_walked_history(self):
        with simctl.Sim("--path", "random:42") as sim:
            query = {"symbol": "BTCUSDT", "interval": "5m", "limit": 15}
            klines = sim.public("/api/v3/klines", query).json()
            self.assertEqual(len(klines), 15)
            self.assertGreater(len({k[4] for k in klines}), 1, "a walk, not a flat line")
            self.assertTrue(all(float(k[5]) > 0 for k in klines[:-1]), "it traded")

    def test_random_path_moves_the_price_in_real_time(self):
        with simctl.Sim("--path", "random:42", "--speed", "20") as sim:
            first = sim.state()["prices"]["BTCUSDT"]["bid"]
            deadline = time.monotonic() + 5
            while sim.state()["prices"]["BTCUSDT"]["bid"] == first:
                self.assertLess(time.monotonic(), deadline, "the price never moved")
                time.sleep(0.1)

    @unittest.skipUnless(shutil.which("openssl"), "needs the openssl command")
    def test_https_with_a_given_certificate(self):
        with simctl.Sim(tls=True) as sim:
            self.assertTrue(sim.api_url.startswith("https://"))
            self.assertEqual(sim.public("/api/v3/ping").json(), {})
            self.assertEqual(sim.signed("GET", "/api/v3/account").status, 200)
            with self.assertRaises(urllib.error.URLError):
                simctl.http("GET", sim.api_url + "/api/v3/ping")  # not trusted

    def test_config_file_and_given_keys(self):
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(tmp, "sim.json")
            with open(config, "w") as f:
                json.dump({"symbols": [{"symbol": "ETHUSDT", "base": "ETH", "quote": "USDT",
                                        "tickSize": "0.01", "stepSize": "0.0001",
                                        "minQty": "0.0001", "minNotional": "5",
                                        "price": "2000"}]}, f)
            with simctl.Sim("--config", config, api_key="k" * 64, secret="s" * 64) as sim:
                info = sim.public("/api/v3/exchangeInfo").json()
                self.assertEqual([s["symbol"] for s in info["symbols"]], ["ETHUSDT"])
                r = sim.signed("GET", "/api/v3/account")
                self.assertEqual(r.status, 200, r.text)


if __name__ == "__main__":
    unittest.main()
