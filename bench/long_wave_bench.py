"""LONG bot against exchange-sim with HTTP_PAUSE 0: what one wave costs.

    VANTREL_BUILD_DIR=build-release python3 bench/long_wave_bench.py [waves]

A counting proxy sits between the bot and the sim, so every figure comes from
the requests the bot really made in this one run:
  - requests and milliseconds from an entry fill on the exchange to the
    take-profit order being live (the sim's answer to its placement);
  - the bot's CPU time per cycle (user + system from /proc, over the status
    blocks it printed);
  - its resident memory after 10 waves and after the last one (it must stay flat).
"""

import collections
import os
import re
import sys
import time
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import simctl  # noqa: E402
from counting_proxy import CountingProxy  # noqa: E402
from harness import Running, WorkFolder, run_vantrel  # noqa: E402

EXAMPLES = os.path.join(HERE, "..", "examples")
START = Decimal("30000")


def settings():
    with open(os.path.join(EXAMPLES, "SETTINGS", "USDT_BTC_LONG.ini"), encoding="utf-8") as f:
        text = f.read()
    for key, value in {"OPEN_ORDERS": "2", "OPEN_GRID": "0", "HTTP_PAUSE": "0", "PROFIT": "1",
                       "ON_LOAD": "0", "ON_SAVE": "1", "DEPOSIT_ORDER": "100",
                       "DEPOSIT_LIMIT": "1000", "RELOAD_ORDERS": "50", "ON_RSI": "0",
                       "STOPLOSS": "0", "template_grid": "0", "AUTO_STOP": "0",
                       "AUTO_PAUSE": "0"}.items():
        text, n = re.subn(r"(?m)^%s=.*$" % key, "%s=%s" % (key, value), text)
        assert n == 1, key
    return text


def wait(probe, timeout=30, step=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = probe()
        if v:
            return v
        time.sleep(step)
    raise TimeoutError


def proc_times(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def main():
    waves = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    folder = WorkFolder("vantrel-bench-")
    sim = simctl.Sim()
    sim.start()
    proxy = CountingProxy(sim.api_port)
    bot = None
    try:
        sim.set_price(START)
        # The polling below must not eat into the bot's request weight.
        sim.admin("POST", "/admin/rate-limit", {"weightPerMinute": 100000000})
        run_vantrel(folder, [], stdin="%s\n%s\n" % (simctl.DEMO_API_KEY, simctl.DEMO_SECRET),
                    name="vantrel-keytool")
        folder.write("SETTINGS/USDT_BTC_LONG.ini", settings())
        alerts = open(os.path.join(EXAMPLES, "alerts.ini"), encoding="utf-8").read()
        alerts = re.sub(r"(?m)^(Log|CheckBoxStatistics)=.*$", r"\1=0", alerts)
        folder.write("alerts.ini", alerts)
        env = {"VANTREL_API_URL": proxy.url,
               "VANTREL_TELEGRAM_URL": sim.api_url,
               "VANTREL_NTP_SERVERS": "127.0.0.1:%d" % sim.ntp_port}
        bot = Running(folder, ["USDT", "BTC", "LONG"], env=env)
        pid = bot.process.pid

        def orders(side):
            # The signed REST view: /admin/state carries every order and trade
            # ever made, so polling it would slow down as the waves add up.
            status, _, body = sim.signed("GET", "/api/v3/openOrders", {"symbol": "BTCUSDT"})
            assert status == 200, body
            return [o for o in body if o["side"] == side]

        recent = collections.deque(maxlen=300)
        trace = open(os.environ["BENCH_TRACE"], "w") if os.environ.get("BENCH_TRACE") else None

        def drain_cycles():
            n = 0
            for line in bot.printed():  # one status block per cycle
                recent.append(line)
                if trace and line:
                    trace.write("%.3f %s" % (time.monotonic(), line))
                if line is not None and line.startswith(" Market price Bids"):
                    n += 1
            return n

        fill_requests, fill_ms, wave_s, rss = [], [], [], {}
        wait(lambda: orders("BUY"))
        drain_cycles()
        cpu0 = proc_times(pid)
        cycles = 0
        for wave in range(1, waves + 1):
            buy = max(wait(lambda: len(orders("BUY")) == 2 and orders("BUY")),
                      key=lambda o: Decimal(o["price"]))
            mark, t0 = proxy.count(), time.monotonic()
            # The price falls onto the entry order (a take-profit must not
            # cross the market, so filling it at the old price would not do).
            sim.set_price(buy["price"])
            try:
                sell = wait(lambda: orders("SELL"))[0]
            except TimeoutError:
                raise AssertionError("wave %d: no take-profit; BUY %r, balances %r" % (
                    wave, orders("BUY"), next(a for a in sim.state()["accounts"]
                                              if a["apiKey"] == simctl.DEMO_API_KEY)["balances"]))
            # The sim may show the order a moment before the proxy has noted
            # its answer.
            live = wait(lambda: next((e for e in proxy.entries()[mark:] if e["method"] == "POST"
                                      and e["path"] == "/api/v3/order" and e["status"] == 200
                                      and e["side"] == "SELL"), None), 5)
            n = proxy.entries().index(live) - mark + 1
            fill_requests.append(n)
            fill_ms.append((live["answered"] - t0) * 1000)
            # Closing every wave at its take-profit price would walk the price up
            # by a wave's profit each time (1,000 waves: out of every filter);
            # above the start price the take-profit fills without moving it.
            if Decimal(buy["price"]) > START:
                sim.fill(sell["clientOrderId"])
            else:
                sim.set_price(sell["price"])
            stamp = buy["clientOrderId"][12:22]  # the wave's part of the id

            def next_wave():
                buys = orders("BUY")
                return not orders("SELL") and len(buys) == 2 and all(
                    o["clientOrderId"][12:22] != stamp for o in buys)

            try:
                wait(next_wave, timeout=60, step=0.01)
            except TimeoutError:
                drain_cycles()
                raise AssertionError("wave %d: no new wave; open %r, SELL was %r; bot said:\n%s" % (
                    wave, orders("BUY") + orders("SELL"), sell, "".join(
                        line for line in recent if line)))
            wave_s.append(time.monotonic() - t0)
            cycles += drain_cycles()
            if wave == 10 or wave % 100 == 0 or wave == waves:
                rss[wave] = rss_kib(pid)
        cpu = proc_times(pid) - cpu0
        cycles += drain_cycles()
        fill_requests.sort()
        fill_ms.sort()
        mid = len(fill_ms) // 2
        print("waves: %d" % waves)
        print("entry fill -> take-profit live: requests median %d (min %d, max %d), "
              "ms median %.1f (p90 %.1f)" % (fill_requests[mid], fill_requests[0],
                                            fill_requests[-1], fill_ms[mid],
                                            fill_ms[int(len(fill_ms) * 0.9)]))
        wave_s.sort()
        print("wave (entry fill to next grid): median %.2f s, max %.2f s" % (
            wave_s[len(wave_s) // 2], wave_s[-1]))
        print("cycles: %d, bot CPU %.2f s, %.3f ms per cycle" % (cycles, cpu,
                                                               cpu * 1000 / max(cycles, 1)))
        print("resident memory: %s" % ", ".join("after %d waves %d KiB" % (w, k)
                                                for w, k in sorted(rss.items())))
    finally:
        if bot is not None:
            bot.stop()
        proxy.close()
        sim.close()
        folder.cleanup()


if __name__ == "__main__":
    main()
