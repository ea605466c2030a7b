"""The window's page seen through WebKit's remote inspector: the program started with
WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port> serves it on that port, and a script can
be run in the page as the page's own code."""
import asyncio
import json

import websockets


class PageInspector:
    """One remote-inspector session on the window's page: commands and their events."""

    def __init__(self, port):
        self.port, self.next_id, self.events = port, 0, []

    async def __aenter__(self):
        self.ws = await websockets.connect("ws://127.0.0.1:%d/socket/1/1/WebPage" % self.port, max_size=None)
        self.target = None
        while self.target is None:
            message = json.loads(await asyncio.wait_for(self.ws.recv(), 10))
            if message.get("method") == "Target.targetCreated":
                self.target = message["params"]["targetInfo"]["targetId"]
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()

    async def call(self, method, **params):
        self.next_id += 1
        inner = {"id": self.next_id, "method": method, "params": params}
        await self.ws.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                       "params": {"targetId": self.target, "message": json.dumps(inner)}}))
        while True:
            reply = await self.receive(10)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s failed: %s" % (method, reply["error"]))
                return reply.get("result", {})

    async def receive(self, timeout):
        """The next message of the page target; events are also kept in self.events."""
        while True:
            message = json.loads(await asyncio.wait_for(self.ws.recv(), timeout))
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            inner = json.loads(message["params"]["message"])
            if "method" in inner:
                self.events.append(inner)
            return inner

    async def evaluate(self, expression):
        result = await self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if result.get("wasThrown"):
            raise RuntimeError("page script failed: %s" % result)
        return result["result"].get("value")


async def evaluate(inspector_port, expression):
    """The value of a script expression in the window's page, from a short session."""
    async with PageInspector(inspector_port) as page:
        return await page.evaluate(expression)
