#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that makes a loopback server look one network round trip away:
a new connection waits DELAY before it reaches the server (the TCP handshake), and every
piece of what the client sends is passed on DELAY after it arrived, in order, so each request
costs one round trip more; the answers come back at once. It prints its port, then serves
until its standard input closes or it gets SIGTERM.

Usage: bench/delay_proxy.py TARGET_PORT [DELAY_MS]   (default 50)
"""

import asyncio
import signal
import sys
import time

LOOPBACK = "127.0.0.1"


async def _pipe_delayed(reader, writer, delay):
    """Client to server: each piece leaves delay seconds after it came."""
    queue: asyncio.Queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(send())
    try:
        while data := await reader.read(1 << 16):
            queue.put_nowait((time.monotonic() + delay, data))
    except (ConnectionError, OSError):
        pass
    finally:
        queue.put_nowait((0, None))
        try:
            await sender
        except (ConnectionError, OSError):
            pass


async def _pipe(reader, writer):
    try:
        while data := await reader.read(1 << 16):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def main(target, delay):
    async def handle(client_r, client_w):
        await asyncio.sleep(delay)
        try:
            server_r, server_w = await asyncio.open_connection(LOOPBACK, target)
        except OSError:
            client_w.close()
            return
        await asyncio.gather(_pipe_delayed(client_r, server_w, delay), _pipe(server_r, client_w))

    server = await asyncio.start_server(handle, LOOPBACK, 0, backlog=256)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.read1(4096) or stop.set())
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), (float(sys.argv[2]) if len(sys.argv) > 2 else 50) / 1000))
