#!/usr/bin/python3
"""Hub WebSocket server benchmark: S clients (10, 100, 1000) on loopback, one publisher
at 100 texts a second plus bursts, against the program's hub server and against a
reference relay written with the npm `ws` package. Prints both rows and the ratios.

    /usr/bin/python3 bench/hub_ws.py [--seconds 10] [--clients 10,100,1000]

Needs the build with its benchmarks (bash scripts/build.sh test); installs the npm `ws`
package into tests/node/node_modules itself.
"""
import argparse
import json
import os
import resource
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.environ.get("VALDRIN_BUILD_DIR", os.path.join(ROOT, "build"))
BENCH = os.path.join(BUILD, "bench", "bench_hub_ws")
NODE_PATH = os.path.join(ROOT, "tests", "node", "node_modules")

TARGET_P99_US = {100: 2000, 1000: 10000}
TARGET_RSS_KIB_AT_1000 = 64 * 1024
TARGET_CPU_RATIO = 3.0


def start(kind):
    if kind == "valdrin":
        cmd, env = [BENCH, "serve"] + (["--threads", os.environ["HUB_WS_THREADS"]] if "HUB_WS_THREADS" in os.environ else []), None
    else:
        cmd, env = ["node", os.path.join(HERE, "hub_ws_relay.cjs")], dict(os.environ, NODE_PATH=NODE_PATH)
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    ready = json.loads(proc.stdout.readline())
    assert ready[0] == "ready", ready
    return proc, ready[1]


def run(kind, clients, args):
    proc, port = start(kind)
    try:
        out = subprocess.run(
            [BENCH, "load", "--port", str(port), "--clients", str(clients), "--server-pid", str(proc.pid),
             "--seconds", str(args.seconds), "--rate", "100", "--burst", str(args.burst),
             "--burst-every-ms", "1000", "--size", "160"],
            check=True, capture_output=True, text=True)
        row = json.loads(out.stdout)
    finally:
        proc.stdin.close()
        proc.wait(timeout=10)
    row["server"] = kind
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--burst", type=int, default=10)
    parser.add_argument("--clients", default="10,100,1000")
    args = parser.parse_args()
    subprocess.run(["bash", os.path.join(ROOT, "scripts", "npm-modules.sh"), os.path.join(ROOT, "tests", "node")],
                   check=True)
    if not os.access(BENCH, os.X_OK):
        sys.exit("hub_ws bench: build %s first (bash scripts/build.sh test)" % BENCH)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))

    print(f"hub_ws: 100 texts/s of 160 bytes plus a burst of {args.burst} every second, {args.seconds:g} s per row")
    head = f"{'server':<8} {'S':>5} {'texts':>6} {'delivered':>10} {'p50 ms':>8} {'p99 ms':>8} {'max ms':>8} " \
           f"{'CPU us/msg':>10} {'peak RSS MiB':>12}"
    print(head)
    results = {}
    for s in [int(x) for x in args.clients.split(",")]:
        for kind in ("valdrin", "node-ws"):
            r = run(kind, s, args)
            results[(kind, s)] = r
            note = "" if r["complete"] else f"  INCOMPLETE ({r['delivered']}/{r['expected']}, {r['closed']} closed)"
            print(f"{kind:<8} {s:>5} {r['texts']:>6} {r['delivered']:>10} {r['p50_us'] / 1000:>8.3f} "
                  f"{r['p99_us'] / 1000:>8.3f} {r['max_us'] / 1000:>8.3f} {r['cpu_ns_per_delivery'] / 1000:>10.3f} "
                  f"{r['peak_rss_kib'] / 1024:>12.1f}{note}", flush=True)
    print()
    print("ratios (node-ws / valdrin; above 1 means valdrin is better):")
    failed = []
    for s in [int(x) for x in args.clients.split(",")]:
        v, n = results[("valdrin", s)], results[("node-ws", s)]
        cpu_ratio = n["cpu_ns_per_delivery"] / v["cpu_ns_per_delivery"]
        print(f"  S={s:<5} p50 {n['p50_us'] / v['p50_us']:.2f}  p99 {n['p99_us'] / v['p99_us']:.2f}  "
              f"max {n['max_us'] / v['max_us']:.2f}  CPU/msg {cpu_ratio:.2f}  RSS {n['peak_rss_kib'] / v['peak_rss_kib']:.2f}")
        if s in TARGET_P99_US and v["p99_us"] >= TARGET_P99_US[s]:
            failed.append(f"p99 at S={s}: {v['p99_us'] / 1000:.3f} ms (target < {TARGET_P99_US[s] / 1000:g} ms)")
        if s == 1000 and v["peak_rss_kib"] >= TARGET_RSS_KIB_AT_1000:
            failed.append(f"peak RSS at S=1000: {v['peak_rss_kib'] / 1024:.1f} MiB (target < 64 MiB)")
        if cpu_ratio < TARGET_CPU_RATIO:
            failed.append(f"CPU per message at S={s}: {cpu_ratio:.2f} times less than node-ws (target >= 3)")
        if not v["complete"]:
            failed.append(f"valdrin lost deliveries at S={s}")
    print()
    print("targets: " + ("all met" if not failed else "MISSED: " + "; ".join(failed)))


if __name__ == "__main__":
    sys.exit(main())
