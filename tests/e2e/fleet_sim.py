"""A fleet on one exchange-sim: a config with many pairs, and a working
folder per LONG bot, all sharing one temporary folder (and so one request
budget and one set of instance locks). Used by the fleet scenarios and
bench/fleet."""

import json
import os

import harness
import simctl

# Real-looking pairs first, then as many made-up ones as a fleet needs.
_PAIRS = [("BTC", "30000", "0.01", "0.00001"), ("ETH", "2000", "0.01", "0.0001"),
          ("BNB", "300", "0.1", "0.01"), ("SOL", "100", "0.01", "0.001"),
          ("LTC", "70", "0.01", "0.001"), ("XRP", "0.5", "0.0001", "1"),
          ("ADA", "0.4", "0.0001", "0.1"), ("DOGE", "0.08", "0.00001", "1")]


def bases(count):
    names = [p[0] for p in _PAIRS]
    names += ["TK%02d" % i for i in range(count - len(names))]
    return names[:count]


def write_config(path, count):
    """The sim's config: count USDT pairs and the demo account, rich enough
    for every bot's grid."""
    symbols = []
    for i, base in enumerate(bases(count)):
        price, tick, step = _PAIRS[i][1:] if i < len(_PAIRS) else ("10", "0.001", "0.01")
        symbols.append({"symbol": base + "USDT", "base": base, "quote": "USDT", "price": price,
                        "tickSize": tick, "minPrice": tick, "maxPrice": "1000000",
                        "stepSize": step, "minQty": step, "maxQty": "9000000",
                        "minNotional": "5", "maxNotional": "9000000",
                        "depthLevelQty": "1000"})
    balances = {"USDT": "10000000"}
    balances.update({base: "0" for base in bases(count)})
    config = {"symbols": symbols,
              "accounts": [{"apiKey": simctl.DEMO_API_KEY, "secret": simctl.DEMO_SECRET,
                            "balances": balances}]}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(config, f)
    return path


def prepare_bot(folder, base, http_pause=0):
    """A working folder for `vantrel USDT base LONG`: its settings and API.ini."""
    folder.write("SETTINGS/USDT_%s_LONG.ini" % base,
                 harness.long_settings_file(HTTP_PAUSE=str(http_pause)))
    keytool = harness.run_vantrel(folder, [], stdin="%s\n%s\n" % (simctl.DEMO_API_KEY,
                                                                 simctl.DEMO_SECRET),
                                  name="vantrel-keytool")
    if keytool.returncode != 0:
        raise RuntimeError("vantrel-keytool: " + keytool.stderr)


def bot_env(sim, tmp, extra=None):
    env = {"VANTREL_API_URL": sim.api_url, "VANTREL_NTP_SERVERS": "127.0.0.1:%d" % sim.ntp_port,
           "TMPDIR": tmp}
    env.update(extra or {})
    return env


def limit_counters(sim):
    """What the sim counted against the limits since its start: weight charged
    and 429/418 answers for the loopback address, 429s for the account."""
    limits = sim.state()["rest"]["limits"]
    address = limits["addresses"].get("127.0.0.1", {})
    account = limits["accounts"].get(simctl.DEMO_API_KEY, {})
    return {"weight": address.get("weightCharged", 0),
            "answered429": address.get("answered429", 0) + account.get("answered429", 0),
            "answered418": address.get("answered418", 0),
            "bans": address.get("bans", 0)}
