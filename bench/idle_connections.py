#!/usr/bin/env python3
"""Many idle connections on one exchange-sim: can it hold them and still serve?

Opens HTTP keep-alive connections (each makes one request and then idles) and
WebSocket connections subscribed to btcusdt@bookTicker, all at once, then:
- how many HTTP requests were answered, and how many WebSocket upgrades;
- the time a fresh connection's GET /api/v3/ping takes while all are held;
- one price move through the admin API, and the time until each subscriber
  has the bookTicker event (p50, p99, last);
- the sim's resident memory, threads and CPU time.

  idle_connections.py SIM_BINARY [--http N] [--ws M]

Starts its own sim on free ports; prints one result line per figure."""
import argparse, base64, json, os, re, selectors, socket, subprocess, sys, tempfile, time, urllib.request


def start_sim(binary, work):
    out = open(os.path.join(work, "sim.out"), "w+")
    proc = subprocess.Popen([binary, "--port", "0", "--admin-port", "0", "--weight-limit", "1000000000"],
                            stdout=out, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline:
        out.seek(0)
        m = re.search(r"listening api=(\d+) admin=(\d+)", out.read())
        if m:
            return proc, int(m.group(1)), int(m.group(2))
        time.sleep(0.05)
    proc.kill()
    sys.exit("exchange-sim did not start")


def proc_figures(pid):
    status = open(f"/proc/{pid}/status").read()
    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return rss, threads, cpu


def collect(socks, done, deadline):
    """Reads every socket until done(sock, data) says so or the deadline passes; arrival times."""
    sel = selectors.DefaultSelector()
    buf = {}
    arrived = {}
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        buf[s] = b""
    while len(arrived) < len(socks) and time.time() < deadline:
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            buf[s] += data
            if not data or done(buf[s]):
                arrived[s] = time.time()
                sel.unregister(s)
    sel.close()
    for s in socks:
        s.setblocking(True)
    return arrived, buf


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sim")
    ap.add_argument("--http", type=int, default=1000)
    ap.add_argument("--ws", type=int, default=1000)
    a = ap.parse_args()
    work = tempfile.mkdtemp()
    proc, port, admin = start_sim(a.sim, work)
    try:
        rss0, threads0, cpu0 = proc_figures(proc.pid)
        http_socks, ws_socks = [], []
        t0 = time.time()
        for _ in range(a.http):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /api/v3/ping HTTP/1.1\r\nHost: sim\r\n\r\n")
            http_socks.append(s)
        for _ in range(a.ws):
            s = socket.create_connection(("127.0.0.1", port))
            key = base64.b64encode(os.urandom(16)).decode()
            s.sendall(("GET /ws/btcusdt@bookTicker HTTP/1.1\r\nHost: sim\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                       % key).encode())
            ws_socks.append(s)
        answered, _ = collect(http_socks, lambda b: b.endswith(b"{}"), time.time() + 15)
        upgraded, _ = collect(ws_socks, lambda b: b"\r\n\r\n" in b, time.time() + 15)
        opened = time.time() - t0
        ok_upgrades = len(upgraded)
        print(f"connections: {a.http} http answered {len(answered)}, {a.ws} websocket upgraded "
              f"{ok_upgrades}, in {opened:.2f} s")

        # A fresh client while everything is held.
        times = []
        for _ in range(10):
            t = time.time()
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v3/ping", timeout=15).read()
                times.append((time.time() - t) * 1000)
            except Exception as e:  # a stalled server is a figure too
                times.append(float("inf"))
        times.sort()
        print(f"fresh ping while held: median {times[5]:.2f} ms, max {times[-1]:.2f} ms")

        if ws_socks:
            t = time.time()
            req = urllib.request.Request(f"http://127.0.0.1:{admin}/admin/price", method="POST",
                                         data=json.dumps({"price": "30100"}).encode())
            urllib.request.urlopen(req, timeout=15).read()
            got, _ = collect(ws_socks, lambda b: b'"b":"30100.00000000"' in b, time.time() + 15)
            lat = sorted((v - t) * 1000 for v in got.values())
            if lat:
                p = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
                print(f"bookTicker fan-out to {len(lat)}/{len(ws_socks)} subscribers after the admin "
                      f"call began: p50 {p(0.5):.1f} ms, p99 {p(0.99):.1f} ms, last {lat[-1]:.1f} ms")
            else:
                print("bookTicker fan-out: no subscriber got the event")

        rss, threads, cpu = proc_figures(proc.pid)
        print(f"sim: rss {rss0 / 1024:.1f} -> {rss / 1024:.1f} MiB, threads {threads0} -> {threads}, "
              f"cpu {cpu - cpu0:.2f} s over the run")
        for s in http_socks + ws_socks:
            s.close()
    finally:
        proc.terminate()
        proc.wait(timeout=20)


if __name__ == "__main__":
    main()
