"""A Python websockets client that pipelines its messages: it sends them all at once, then reads
one reply for each, answering the server's Pings throughout as the library does.

Usage: pipeline.py URL COUNT PING_INTERVAL PING_TIMEOUT

Sends COUNT text messages ("message <i>", padded to 64 bytes). PING_INTERVAL and PING_TIMEOUT are
the client's own keepalive, in seconds ("none" turns it off; the library's default is 20 each).
Prints one JSON line: how many replies came, and the close code and reason when the connection
ended first.
"""
import asyncio
import json
import sys
import time

import websockets
import websockets.client


async def main():
    url, count, ping_interval, ping_timeout = sys.argv[1:5]
    count = int(count)
    ping_interval = None if ping_interval == "none" else float(ping_interval)
    ping_timeout = None if ping_timeout == "none" else float(ping_timeout)
    outcome = {"received": 0}
    began = time.monotonic()
    try:
        async with websockets.client.connect(url, ping_interval=ping_interval, ping_timeout=ping_timeout,
                                             max_size=None) as connection:
            for i in range(count):
                await connection.send(f"message {i}".ljust(64, "."))
            for _ in range(count):
                await connection.recv()
                outcome["received"] += 1
    except websockets.exceptions.ConnectionClosed as closed:
        outcome.update({"error": "closed", "code": closed.code, "reason": closed.reason})
    outcome["seconds"] = round(time.monotonic() - began, 3)
    print(json.dumps(outcome), flush=True)


asyncio.run(main())
