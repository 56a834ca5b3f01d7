"""Another Unix user on the machine (issue 26, items 5 to 7): before two bots
start, that user plants the files where the bots used to share them (a
request-budget ledger booked full for the next 28,000 minutes, the bots'
instance lock files) in a temporary folder everyone may write, and holds the
lock of each for ever. The bots keep theirs in a folder private to their own
user, so they start, share one ledger, cover a fill with a take-profit at
once and are seen by vantrel-fleet; the other user can neither look into
that folder, plant in it nor move it. A folder of the private folder's name
that the other user made first is refused with a line that says whose it is.

The second user is `nobody`, reached through setpriv; the scenario is
skipped, saying why, where the tests do not run as root, setpriv or that
user is missing, or that user cannot reach the temporary folder."""

import fcntl
import json
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import fleet_sim
import harness
import simctl

# What the other user runs: it takes one JSON command a line from its input
# and answers each with one JSON line. "plant" makes files (mode 0644, or a
# folder) and holds an exclusive lock on each until its input ends; "try"
# attempts things on paths and tells what the system answered.
OTHER_USER = r"""
import errno, fcntl, json, os, sys
held = []

def attempt(action):
    try:
        action()
        return "done"
    except OSError as e:
        return errno.errorcode.get(e.errno, str(e.errno))

def plant(path, text):
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
    os.write(fd, text.encode())
    fcntl.flock(fd, fcntl.LOCK_EX)
    held.append(fd)

def make_folder(path):
    os.mkdir(path)
    os.chmod(path, 0o777)

def write_new(path):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))

def read(path):
    with open(path) as f:
        f.read()

TRIES = {"list": os.listdir, "read": read, "create": write_new, "mkdir": make_folder,
         "rmdir": os.rmdir, "link": lambda p: os.symlink("/etc/passwd", p),
         "rename": lambda p: os.rename(p, p + ".moved")}

for line in sys.stdin:
    command = json.loads(line)
    if command["do"] == "plant":
        answer = {}
        for path, text in command.get("folders", []):
            make_folder(path)
            answer[path] = "folder"
        for path, text in command.get("files", []):
            plant(path, text)
            answer[path] = "held"
    else:
        answer = {how + " " + path: attempt(lambda: TRIES[how](path))
                  for how, path in command["tries"]}
    print(json.dumps(answer), flush=True)
"""

PAIRS = fleet_sim.bases(2)  # BTC, ETH


def second_user_command():
    """The command line that runs Python as `nobody`, or raise SkipTest."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root to act as a second user (setpriv)")
    setpriv = shutil.which("setpriv")
    if not setpriv:
        raise unittest.SkipTest("setpriv (util-linux) is not installed")
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        raise unittest.SkipTest("the machine has no user 'nobody'")
    python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else shutil.which(
        "python3")
    return [setpriv, "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
            "--clear-groups", python, "-I", "-c", OTHER_USER], nobody.pw_uid


class OtherUser:
    """The other user's process: holds what it plants until closed."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, cwd="/")

    def ask(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the other user's process ended: " + self.process.stderr.read())
        return json.loads(line)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()


def poisoned_ledger(now_ms, minutes=28000):
    """A ledger in the bots' format, the machine's weight used up in every
    minute from now on."""
    first = now_ms // 60000
    lines = ["vantrel-request-budget 1"]
    lines += ["X 60000 %d * 1000000000" % (first + m) for m in range(minutes)]
    return "\n".join(lines) + "\n"


class FleetOtherUser(unittest.TestCase):
    def setUp(self):
        harness.program("vantrel")
        harness.program("vantrel-fleet")
        command, self.other_uid = second_user_command()
        # A temporary folder every user may write, as /tmp is.
        self.shared = tempfile.mkdtemp(prefix="vantrel-e2e-shared-")
        self.addCleanup(shutil.rmtree, self.shared, ignore_errors=True)
        os.chmod(self.shared, 0o1777)
        self.other = OtherUser(command)
        self.addCleanup(self.other.close)
        probe = os.path.join(self.shared, "reachable")
        try:
            reached = self.other.ask(do="try", tries=[["create", probe]])
        except AssertionError as e:
            raise unittest.SkipTest("the second user cannot run Python here: %s" % e)
        if reached["create " + probe] != "done":
            raise unittest.SkipTest("the second user cannot write %s (%s)" % (
                self.shared, reached["create " + probe]))
        self.private = harness.private_folder(self.shared)

        self.folders = [harness.WorkFolder() for _ in PAIRS]
        for folder in self.folders:
            self.addCleanup(folder.cleanup)
        config = fleet_sim.write_config(os.path.join(self.folders[0].path, "sim.json"), 2)
        self.sim = simctl.Sim("--config", config, "--weight-limit",
                              str(harness.E2E_WEIGHT_LIMIT))
        self.sim.start()
        self.addCleanup(self.sim.close)
        self.env = fleet_sim.bot_env(self.sim, self.shared)
        self.ledger_name = "vantrel-budget-127.0.0.1_%d.txt" % self.sim.api_port

    def start_bot(self, folder, base):
        bot = harness.Running(folder, ["USDT", base, "LONG"], env=self.env)
        self.addCleanup(bot.stop)
        return bot

    def orders_of(self, symbol, side):
        account = self.sim.state()["accounts"][0]
        return [o for o in account["openOrders"] if o["symbol"] == symbol and o["side"] == side]

    def fleet_states(self):
        view = subprocess.run([harness.program("vantrel-fleet"), "--json"] +
                              [f.path for f in self.folders], capture_output=True, text=True,
                              timeout=30 * harness.TIME_SCALE,
                              env=self.folders[0].env(self.env))
        self.assertEqual(view.returncode, 0, view.stdout + view.stderr)
        return {e["pair"]: e["state"] for e in json.loads(view.stdout) if "pair" in e}

    def test_planted_and_locked_files_stop_no_bot(self):
        old_ledger = os.path.join(self.shared, self.ledger_name)
        poison = poisoned_ledger(int(time.time() * 1000))
        old_locks = [os.path.join(self.shared, "vantrel-USDT%sLONG.lock" % b) for b in PAIRS]
        planted = self.other.ask(do="plant", files=[[old_ledger, poison]] +
                                 [[lock, ""] for lock in old_locks])
        self.assertEqual(set(planted.values()), {"held"}, planted)

        for folder, base in zip(self.folders, PAIRS):
            fleet_sim.prepare_bot(folder, base)
        bots = [self.start_bot(folder, base) for folder, base in zip(self.folders, PAIRS)]
        for base in PAIRS:
            harness.wait_until(base + "'s grid",
                               lambda: len(self.orders_of(base + "USDT", "BUY")) == 3)
        # A fill is covered at once: no bot waits on the lock the other user holds.
        entry = self.orders_of("BTCUSDT", "BUY")[0]
        self.sim.admin("POST", "/admin/fill",
                       {"clientOrderId": entry["clientOrderId"], "symbol": "BTCUSDT"})
        filled = time.monotonic()
        harness.wait_until("the take-profit", lambda: self.orders_of("BTCUSDT", "SELL"),
                           timeout=10)
        covered_after = time.monotonic() - filled
        harness.next_cycles(bots[0], 2)
        harness.next_cycles(bots[1], 2)

        # One ledger, in the private folder, shared by both bots.
        ledger_path = os.path.join(self.private, self.ledger_name)
        with open(ledger_path) as f:
            fcntl.flock(f, fcntl.LOCK_SH)  # the bots rewrite it in place under their lock
            ledger = f.read().splitlines()
        self.assertEqual(ledger[0], "vantrel-request-budget 1")
        self.assertEqual(len({line.split()[3] for line in ledger[1:] if line[0] == "w"}), 2,
                         ledger)
        self.assertLess(len(ledger), 50)  # nothing of the poison
        for path, mode in ((self.private, 0o700), (ledger_path, 0o600),
                           (os.path.join(self.private, "vantrel-USDTBTCLONG.lock"), 0o600)):
            info = os.lstat(path)
            self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid), (mode, os.geteuid()),
                             path)
        for bot in bots:
            out = bot.output()
            self.assertNotIn("BOT FAILED", out)
            self.assertNotIn("paces itself alone", out)
            self.assertNotIn("replaced by a new ledger", out)
        # The planted files were not touched.
        with open(old_ledger) as f:
            self.assertEqual(f.read(), poison)

        # The other user can neither look in, plant, replace nor move.
        inside = os.path.join(self.private, "planted")
        refused = self.other.ask(do="try", tries=[
            ["list", self.private], ["read", ledger_path], ["create", inside],
            ["link", os.path.join(self.private, "vantrel-USDTXRPLONG.lock")],
            ["rename", self.private], ["rmdir", self.private]])
        self.assertNotIn("done", refused.values(), refused)
        self.assertFalse(os.path.exists(inside))

        # The fleet view finds the locks in the private folder.
        self.assertEqual(self.fleet_states(), {"USDT-BTC": "trading", "USDT-ETH": "trading"})
        bots[1].process.kill()
        bots[1].process.wait(timeout=30)
        self.assertEqual(self.fleet_states(), {"USDT-BTC": "trading", "USDT-ETH": "not running"})
        # Measured last, so a slow machine shows the rest first.
        self.assertLess(covered_after, 10, "the take-profit came %.1f s after the fill"
                        % covered_after)

    def test_a_private_folder_made_by_another_user_is_refused(self):
        # The folder's name is known: made first, and open to all, by the other user.
        planted = self.other.ask(do="plant", folders=[[self.private, ""]], files=[
            [os.path.join(self.private, self.ledger_name), poisoned_ledger(int(time.time() * 1000))],
            [os.path.join(self.private, "vantrel-USDTBTCLONG.lock"), ""]])
        self.assertEqual(planted[self.private], "folder")
        before = sorted(os.listdir(self.private))
        folder = self.folders[0]
        fleet_sim.prepare_bot(folder, "BTC")
        result = harness.run_vantrel(folder, ["USDT", "BTC", "LONG"], stdin=None,
                                     env=self.env, timeout=60 * harness.TIME_SCALE)
        self.assertEqual(result.returncode, 0)
        failure = [line for line in result.stdout.splitlines() if "BOT FAILED" in line]
        self.assertEqual(len(failure), 1, result.stdout)
        self.assertIn("belongs to another user (uid %d)" % self.other_uid, failure[0])
        self.assertIn(self.private, failure[0])
        self.assertEqual(sorted(os.listdir(self.private)), before)
        self.assertEqual(self.orders_of("BTCUSDT", "BUY"), [])


if __name__ == "__main__":
    unittest.main()
