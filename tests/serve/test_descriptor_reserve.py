"""Clients that take every descriptor they can on the echo route while the hub, the
passage log and the port listing are in use: the program's own work goes on, and new
clients are served again while those clients still hold their sockets."""
import asyncio
import json
import os
import resource
import shutil
import subprocess
import tempfile
import unittest

import websockets

from harness import Harness
from waiting import health_ok, wait_for
from ws_clients import echo_holders, recv_n

LIMIT = 512  # the servers' descriptors, soft and hard
HOLDERS = 700  # echo connections opened and held, more than the limit


class DescriptorReserve(unittest.TestCase):
    def setUp(self):
        mine = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (mine[1], mine[1]))
        self.dir = tempfile.mkdtemp(prefix="valdrin-reserve-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        site = os.path.join(self.dir, "site")
        os.makedirs(site)
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write("<title>x</title>")
        self.web = Harness("web", site, "--dir", self.dir, stderr=subprocess.DEVNULL,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT)))
        self.addCleanup(self.web.stop)
        ready = self.web.line().split()
        self.assertEqual(ready[:1], ["ready"], ready)
        self.hub_port, self.http_port = int(ready[1]), int(ready[2])
        self.calls = 0

    def call(self, cmd):
        self.calls += 1
        word, _, reply = self.web.command(f"call {self.calls} {json.dumps({'cmd': cmd})}").split(" ", 2)
        self.assertEqual(word, "reply")
        return json.loads(reply)

    def passage_nodes(self):
        try:
            with open(os.path.join(self.dir, "logs", "event_log.jsonl"), encoding="utf-8") as f:
                return [json.loads(line)["payload"]["node"] for line in f]
        except FileNotFoundError:
            return []

    def test_echo_connections_leave_the_program_its_own_descriptors(self):
        ports_before = self.call("list_serial_ports")

        async def scenario():
            async with websockets.connect(f"ws://127.0.0.1:{self.hub_port}/") as early:
                holders = await asyncio.to_thread(echo_holders, self.http_port, HOLDERS)
                try:
                    await asyncio.sleep(1)
                    pulses = [json.dumps({"type": "pulse", "payload": {"timeTicks": i, "node": f"held{i}"}})
                              for i in range(20)]
                    for text in pulses:
                        await early.send(text)
                    self.assertEqual(await recv_n(early, 20), pulses, "the pulses reach the hub")
                    logged = await asyncio.to_thread(
                        wait_for, lambda: len([n for n in self.passage_nodes() if n.startswith("held")]) >= 20, 15)
                    self.assertTrue(logged, f"passage log: {len(self.passage_nodes())} of 20 lines")
                    self.assertEqual(self.call("list_serial_ports"), ports_before)
                    # New clients get through while the holders keep their sockets.
                    async with websockets.connect(f"ws://127.0.0.1:{self.hub_port}/", open_timeout=40) as late:
                        await late.send("late")
                        self.assertEqual(await asyncio.wait_for(late.recv(), 10), "late")
                    self.assertTrue(await asyncio.to_thread(wait_for, lambda: health_ok(self.http_port), 40), "the web port answers")
                finally:
                    for s in holders:
                        s.close()

        asyncio.run(scenario())
        self.assertTrue(self.web.alive(), "the servers must still run")


if __name__ == "__main__":
    unittest.main()
