#!/usr/bin/env python3
"""Hostile clients for bench/soap.sh: holds IDLE keep-alive connections (each
has had one request answered and then sends nothing) and TRICKLE clients (a
request sent one byte a second) open against 127.0.0.1:PORT, from many
loopback source addresses (at most 50 connections each), reconnecting
whatever the server closes. Prints "ready" once every connection has been
open at least once, then a line of counts every 5 s; runs until killed.

usage: hostile.py PORT IDLE TRICKLE
"""
import asyncio
import resource
import sys

PER_ADDRESS = 50


def source(i):
    n = i // PER_ADDRESS
    return "127.1.%d.%d" % (n // 250, n % 250 + 1)


class Counts:
    open_idle = 0
    open_trickle = 0
    connects = 0
    cuts = 0
    started = 0


async def connect(i, port):
    while True:
        try:
            r, w = await asyncio.open_connection("127.0.0.1", port, local_addr=(source(i), 0))
            Counts.connects += 1
            return r, w
        except OSError:
            await asyncio.sleep(0.5)


async def idle(i, port, first):
    while True:
        r, w = await connect(i, port)
        try:
            w.write(b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n")
            head = await r.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            await r.readexactly(length)
            Counts.open_idle += 1
            if first:
                first = False
                Counts.started += 1
            try:
                await r.read(1)  # until the server closes it (its read time-out)
            finally:
                Counts.open_idle -= 1
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError):
            pass
        finally:
            w.close()
        Counts.cuts += 1
        await asyncio.sleep(0.2)


async def trickle(i, port, first):
    request = (b"POST /soap/IClientWebService HTTP/1.1\r\nHost: bench\r\n"
               b"Content-Type: text/xml\r\nContent-Length: 1000\r\n\r\n" + b"x" * 1000)
    while True:
        r, w = await connect(i, port)
        Counts.open_trickle += 1
        if first:
            first = False
            Counts.started += 1
        try:
            for k in range(len(request)):
                w.write(request[k:k + 1])
                try:
                    if await asyncio.wait_for(r.read(1), 1.0) == b"":
                        break  # cut
                except asyncio.TimeoutError:
                    pass
        except OSError:
            pass
        finally:
            Counts.open_trickle -= 1
            w.close()
        Counts.cuts += 1
        await asyncio.sleep(0.2)


async def main():
    port, n_idle, n_trickle = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    tasks = []
    total = n_idle + n_trickle
    for i in range(total):
        f = idle if i < n_idle else trickle
        tasks.append(asyncio.create_task(f(i, port, True)))
        if i % 200 == 199:
            await asyncio.sleep(0.05)  # a ramp, not a burst the listen queue drops
    while Counts.started < total:
        await asyncio.sleep(0.1)
    print("ready", flush=True)
    while True:
        print("open idle %d, open trickling %d, connects %d, closed by the server %d" %
              (Counts.open_idle, Counts.open_trickle, Counts.connects, Counts.cuts), flush=True)
        await asyncio.sleep(5)


if __name__ == "__main__":
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    asyncio.run(main())
