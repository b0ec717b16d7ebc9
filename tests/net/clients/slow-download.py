"""A Python websockets client with its own keepalive that reads slowly: it asks the control server
for one asset by command and reports what arrived.

Usage: slow-download.py URL ASSET_PATH PING_INTERVAL PING_TIMEOUT RECEIVE_BUFFER BYTES_PER_SECOND

The client pings every PING_INTERVAL seconds and gives up (closing with 1011) when a Pong takes
longer than PING_TIMEOUT, as the library does by default with 20 s each. It reads through a
receive buffer of RECEIVE_BUFFER bytes at about BYTES_PER_SECOND, pausing after each read until
its average is back to that, as a reader on a slow link. Prints one JSON line: the reply's file digest and size, or the error it got, and
the longest Pong round trip it saw.
"""
import asyncio
import base64
import hashlib
import json
import socket
import sys
import time
import urllib.parse

import websockets
import websockets.client


async def main():
    url, asset, ping_interval, ping_timeout, receive_buffer, rate = sys.argv[1:7]
    ping_interval, ping_timeout, rate = float(ping_interval), float(ping_timeout), float(rate)
    loop = asyncio.get_running_loop()
    started = time.monotonic()
    received = 0

    def ahead():
        return started + received / rate - time.monotonic()

    class SlowReader(websockets.client.WebSocketClientProtocol):
        def connection_made(self, transport):
            # The library's stream reader resumes reading whenever it waits for more of a frame:
            # no resumption comes before the average allows it.
            resume = transport.resume_reading

            def paced_resume():
                if ahead() > 0:
                    loop.call_later(ahead(), paced_resume)
                else:
                    resume()
            transport.resume_reading = paced_resume
            super().connection_made(transport)

        def data_received(self, data):
            nonlocal received
            super().data_received(data)
            received += len(data)
            if ahead() > 0:
                self.transport.pause_reading()
                loop.call_later(ahead(), self.transport.resume_reading)

    parsed = urllib.parse.urlparse(url)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # Before connecting, so that the window the server sees is this small from the start.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(receive_buffer))
    sock.connect((parsed.hostname, parsed.port))
    sock.setblocking(False)

    longest_pong = 0.0
    outcome = {}
    began = time.monotonic()
    try:
        async with websockets.client.connect(url, sock=sock, create_protocol=SlowReader,
                                             ping_interval=ping_interval, ping_timeout=ping_timeout,
                                             max_size=None) as connection:
            original_ping = connection.ping

            # The library's keepalive pings through this method: time each round trip.
            async def timed_ping(data=None):
                sent = time.monotonic()
                waiter = await original_ping(data)

                def record(_):
                    nonlocal longest_pong
                    longest_pong = max(longest_pong, time.monotonic() - sent)
                waiter.add_done_callback(record)
                return waiter
            connection.ping = timed_ping
            await connection.send(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "callAction",
                                              "params": {"objectURI": "tessaron", "actionName": "downloadFile",
                                                         "params": {"path": asset}}}))
            reply = json.loads(await connection.recv())
            data = base64.b64decode(reply["result"]["data"])
            outcome = {"sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}
    except websockets.exceptions.ConnectionClosed as closed:
        outcome = {"error": "closed", "code": closed.code, "reason": closed.reason}
    outcome["seconds"] = round(time.monotonic() - began, 3)
    outcome["longestPong"] = round(longest_pong, 3)
    print(json.dumps(outcome), flush=True)


asyncio.run(main())
