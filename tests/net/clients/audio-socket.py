"""A Python websockets client of an audio socket (the WebSocketServer node, the WebSocket engine):
connects with the Origin header given (none when empty), sends one block of COUNT floats of 0.25
when COUNT is not 0, and prints one JSON line: the upgrade's status, and for an open connection
the size in bytes of the first binary message that came within five seconds (0 when none did).

Usage: audio-socket.py URL ORIGIN COUNT
"""
import asyncio
import json
import struct
import sys

import websockets
import websockets.exceptions


async def main():
    url, origin, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    try:
        async with websockets.connect(url, origin=origin or None, open_timeout=5) as socket:
            if count:
                await socket.send(struct.pack('<%df' % count, *([0.25] * count)))
            try:
                message = await asyncio.wait_for(socket.recv(), 5)
                received = len(message) if isinstance(message, bytes) else 0
            except asyncio.TimeoutError:
                received = 0
            print(json.dumps({'status': 101, 'received': received}))
    except websockets.exceptions.InvalidStatusCode as refused:
        print(json.dumps({'status': refused.status_code}))


asyncio.run(main())
