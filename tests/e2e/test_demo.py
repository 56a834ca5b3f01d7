"""The paper-trading demo as `make demo` runs it (scripts/demo.sh against the
programs of the build under test), and the run report exchange-sim draws."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import simctl
from harness import TIME_SCALE, build_dir, program, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SVG = "{http://www.w3.org/2000/svg}"


def leftover_processes(sid, folder):
    """Live processes of session sid or working inside folder (the demo starts
    the sim in a session of its own)."""
    alive = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            cwd = os.readlink("/proc/%s/cwd" % entry)
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        # fields[0] is the state, fields[3] the session; zombies are already ended.
        if fields[0] != "Z" and (int(fields[3]) == sid or cwd.startswith(folder)):
            alive.append(int(entry))
    return alive


def parse_svg(text):
    root = ET.fromstring(text)
    assert root.tag == SVG + "svg", root.tag
    return root


class Demo(unittest.TestCase):
    def setUp(self):
        for name in ("vantrel", "vantrel-keytool"):
            program(name)
        simctl.sim_binary()
        self.dir = tempfile.mkdtemp(prefix="vantrel-demo-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def run_demo(self, timeout, interrupt_after_cycles=None, **env):
        """Runs the demo to its end, within timeout seconds (after the
        interrupt, when one is asked for); (exit status, output, errors)."""
        full = dict(os.environ, DEMO_BUILD_DIR=build_dir(), DEMO_DIR=self.dir, NO_COLOR="1",
                    **env)
        # A session of its own: whatever the demo starts can be found afterwards.
        proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "demo.sh")], cwd=ROOT,
                                env=full, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
        # Both outputs are read as they come, so the bot's progress can be
        # watched and neither pipe fills up.
        out_lines, err_lines = [], []

        def pump(stream, lines):
            for line in stream:
                lines.append(line)

        readers = [threading.Thread(target=pump, args=(proc.stdout, out_lines), daemon=True),
                   threading.Thread(target=pump, args=(proc.stderr, err_lines), daemon=True)]
        for reader in readers:
            reader.start()

        def output():
            for reader in readers:
                reader.join(10 * TIME_SCALE)
            return "".join(out_lines), "".join(err_lines)

        if interrupt_after_cycles is not None:
            wait_until("%d status blocks of the demo's bot" % interrupt_after_cycles,
                       lambda: proc.poll() is not None or sum(
                           " Market price Bids : " in line for line in list(out_lines))
                       >= interrupt_after_cycles,
                       detail=lambda: "".join(out_lines)[-3000:])
            if proc.poll() is None:
                # Ctrl-C on a terminal: SIGINT to the whole foreground process group.
                os.killpg(proc.pid, signal.SIGINT)
        try:
            proc.wait(timeout=timeout * TIME_SCALE)
        except subprocess.TimeoutExpired:
            for pid in leftover_processes(proc.pid, self.dir):
                os.kill(pid, signal.SIGKILL)
            proc.wait()
            out, err = output()
            self.fail("the demo did not end in %ds:\n%s\n%s" % (timeout, out[-3000:], err))
        out, err = output()
        # Children the demo has just ended may still be on their way out.
        deadline = time.monotonic() + 10 * TIME_SCALE
        left = leftover_processes(proc.pid, self.dir)
        while left and time.monotonic() < deadline:
            time.sleep(0.1)
            left = leftover_processes(proc.pid, self.dir)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        self.assertEqual(left, [], "processes left running")
        return proc.returncode, out, err

    def test_a_short_demo_closes_waves_and_leaves_a_chart(self):
        status, out, err = self.run_demo(150, DEMO_MINUTES="1")
        self.assertEqual(status, 0, err + out[-3000:])
        self.assertIn(" Market price Bids : ", out)  # the bot's status block
        summary = out[out.index("---- demo summary"):]
        waves = int(re.search(r"waves closed\s*: (\d+)", summary).group(1))
        fills = int(re.search(r"fills\s*: (\d+)", summary).group(1))
        self.assertGreaterEqual(waves, 1, out[-4000:])
        self.assertRegex(summary, r"realised profit\s*: \d+\.\d+ USDT")
        self.assertRegex(summary, r"notices sent\s*: [1-9]")  # at least the stop notices
        self.assertIn("run report        : %s/report.svg" % self.dir, summary)

        report = os.path.join(self.dir, "report.svg")
        with open(report, encoding="utf-8") as f:
            root = parse_svg(f.read())
        if shutil.which("rsvg-convert"):  # renders, not only parses
            png = subprocess.run(["rsvg-convert", report], capture_output=True, timeout=60)
            self.assertEqual(png.returncode, 0, png.stderr)
            self.assertTrue(png.stdout.startswith(b"\x89PNG"))
        self.assertIsNotNone(root.find(".//%spolyline[@id='price-path']" % SVG))
        self.assertEqual(len(root.findall(".//%scircle[@class='fill']" % SVG)), fills)
        self.assertEqual(len(root.findall(".//%sline[@class='wave']" % SVG)), waves)
        self.assertTrue(root.findall(".//%sline[@class='take-profit']" % SVG))
        # The key file came from the keytool: private, nothing in the clear.
        self.assertEqual(os.stat(os.path.join(self.dir, "API.ini")).st_mode & 0o777, 0o600)
        with open(os.path.join(self.dir, "API.ini"), encoding="utf-8") as f:
            self.assertNotIn(simctl.DEMO_API_KEY, f.read())

    def test_ctrl_c_ends_it_early_with_its_summary(self):
        status, out, err = self.run_demo(60, interrupt_after_cycles=3, DEMO_MINUTES="10")
        self.assertEqual(status, 0, err + out[-3000:])
        self.assertIn("---- demo summary (interrupted) ----", out)
        self.assertRegex(out, r"open orders\s*: \d+")
        with open(os.path.join(self.dir, "report.svg"), encoding="utf-8") as f:
            parse_svg(f.read())

    def test_bad_settings_are_refused_before_anything_starts(self):
        for env, message in [({"DEMO_MINUTES": "abc"}, "DEMO_MINUTES"),
                             ({"DEMO_MINUTES": "-1"}, "DEMO_MINUTES"),
                             ({"DEMO_DIRECTION": "long"}, "DEMO_DIRECTION"),
                             ({"DEMO_SPEED": "0"}, "DEMO_SPEED")]:
            with self.subTest(env=env):
                status, out, err = self.run_demo(30, **env)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(os.listdir(self.dir), [])


class RunReport(unittest.TestCase):
    """Waves drawn from a few orders filled by hand, in both directions."""

    def setUp(self):
        self.sim = simctl.Sim()
        self.sim.start()
        self.addCleanup(self.sim.close)

    def order(self, side, price, qty="0.01"):
        status, _, body = self.sim.signed("POST", "/api/v3/order", {
            "symbol": "BTCUSDT", "side": side, "type": "LIMIT", "timeInForce": "GTC",
            "quantity": qty, "price": price})
        self.assertEqual(status, 200, body)

    def report(self, query=""):
        return simctl.http("GET", self.sim.admin_url + "/admin/report.svg" + query)

    def test_fills_and_wave_boundaries(self):
        # (start BTC, orders as (side, limit, qty, price that fills it), waves, entry legend)
        cases = [
            ("0", [("BUY", "29900", "0.01", "29890"), ("BUY", "29800", "0.01", "29790"),
                   ("SELL", "30100", "0.01998", "30110")], 1, "BUY entry orders"),
            ("1", [("SELL", "30100", "0.01", "30110"), ("BUY", "29900", "0.01006", "29890"),
                   ("SELL", "30200", "0.01", "30210")], 1, "SELL entry orders"),
        ]
        for btc, orders, waves, legend in cases:
            with self.subTest(legend=legend):
                self.sim.reset()
                self.sim.set_price("30000")
                self.sim.admin("POST", "/admin/balance", {"asset": "BTC", "free": btc})
                for side, limit, qty, fill_at in orders:
                    self.order(side, limit, qty)
                    self.sim.set_price(fill_at)
                r = self.report()
                self.assertEqual(r.status, 200, r.text)
                self.assertEqual(r.headers["content-type"], "image/svg+xml")
                root = parse_svg(r.text)
                self.assertEqual(len(root.findall(".//%scircle[@class='fill']" % SVG)),
                                 len(orders))
                self.assertEqual(len(root.findall(".//%sline[@class='wave']" % SVG)), waves)
                self.assertIn(legend, r.text)
                self.assertRegex(r.text, r"\b%d waves? closed" % waves)

    def test_unknown_symbol_or_account_is_a_bad_request(self):
        for query in ("?symbol=NOPEUSDT", "?apiKey=nobody", "?symbol=%3Cscript%3E"):
            with self.subTest(query=query):
                r = self.report(query)
                self.assertEqual(r.status, 400)
                self.assertIn("error", r.json())


if __name__ == "__main__":
    unittest.main()
