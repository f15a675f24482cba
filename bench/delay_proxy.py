#!/usr/bin/python3
"""A plain TCP relay that behaves like a slow, distant link, for bench/run.sh.

    python3 bench/delay_proxy.py --target HOST:PORT [--listen HOST:PORT] [--delay-ms 25] [--rate-mb 4]
                                 [--reset-after BYTES --arm-file PATH] [--cut-every BYTES]
    python3 bench/delay_proxy.py --status CODE --cert PEM --key PEM [--listen HOST:PORT]

Every connection accepted on --listen (default 127.0.0.1:0, a free port) is relayed to --target
byte for byte: TLS passes through untouched, so the client still talks to the server behind it.
Each direction of each connection is a link of its own:

  * a rate cap (--rate-mb, in MB/s of 1 000 000 bytes; 0 for none): a chunk read at time t leaves
    the link at max(t, when the link is free) + its size / rate;
  * then a fixed one-way delay (--delay-ms): it is written out delay later.

Data keeps flowing while it is delayed: every chunk carries its own due time, so a direction
holds up to rate x delay bytes "on the wire" (plus a little queue) and round trips overlap as
they do on a real link. Since the client's TCP handshake with this relay completes at once, the
client's first bytes also wait one round trip, as they would behind a real SYN / SYN-ACK.

With --reset-after BYTES and --arm-file PATH it also cuts one transfer, as a dropped link does:
the first connection whose server-to-client bytes pass BYTES while PATH exists removes PATH and
is reset at once (a TCP reset to the client, the server's side closed). The bench creates PATH
again before each run that is to be cut.

With --log FILE a line is appended to FILE as each connection ends: the bytes it gave the client,
which is what the client received, and when it was accepted (seconds since the epoch), so that a
connection of an earlier client that ends late (its server keeps it open until its own time-out)
is told apart.

With --cut-every BYTES every connection is reset once its server-to-client bytes pass BYTES: a node
that keeps dropping its links.

With --status CODE (and --cert, --key) it is no relay but a node that refuses: it ends TLS itself
with that certificate and answers every request on a connection with CODE and an empty body
(403 or 503, say), keeping the connection open. Put a relay with a delay in front of it to have it
at a distance. A node that trickles is a relay with a small --rate-mb.

The chosen port is printed on stdout as "listening PORT" once the relay accepts connections.
SIGTERM or SIGINT ends it. Only Python's standard library is used.
"""

import argparse
import asyncio
import collections
import os
import signal
import socket
import ssl
import struct
import sys
import time

CHUNK = 64 * 1024
QUEUE_EXTRA = 256 * 1024  # what a direction may hold beyond what is "on the wire"


def host_port(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, got {text!r}")
    return host, int(port)


class Cut(Exception):
    """The connection is to be reset: it passed the armed byte count."""


class Armed:
    """--reset-after and --arm-file: whether a connection that passed the count is to be cut."""

    def __init__(self, after, path, every=0):
        self.after = after
        self.path = path
        self.every = every

    def cut(self, passed):
        if self.every and passed >= self.every:
            return True
        if self.path is None or passed < self.after:
            return False
        try:
            os.unlink(self.path)  # only one connection gets to remove it
        except FileNotFoundError:
            return False
        return True


class Direction:
    """One direction of one connection: read, stamp each chunk with its due time, write it then."""

    def __init__(self, reader, writer, delay, rate, opens_at, armed=None):
        self.reader = reader
        self.writer = writer
        self.delay = delay
        self.rate = rate
        self.link_free = opens_at  # when the capped link has sent everything it was given
        self.queue = collections.deque()  # (due, bytes); b"" marks the end
        self.queued = 0
        self.limit = (int(rate * delay) if rate else 16 * 1024 * 1024) + QUEUE_EXTRA
        self.has_data = asyncio.Event()
        self.has_room = asyncio.Event()
        self.armed = armed  # only on the server-to-client direction
        self.passed = 0
        self.sent = 0  # written out to the other side

    async def receive(self):
        loop = asyncio.get_running_loop()
        # A slow link takes what about 10 ms bring at once, so that its bytes keep coming
        # rather than 64 KiB now and then.
        chunk = min(CHUNK, max(1460, int(self.rate / 100))) if self.rate else CHUNK
        while True:
            try:
                data = await self.reader.read(chunk)
            except (ConnectionError, OSError):
                data = b""
            self.passed += len(data)
            if self.armed is not None and self.armed.cut(self.passed):
                raise Cut()
            now = loop.time()
            self.link_free = max(self.link_free, now)
            if self.rate:
                self.link_free += len(data) / self.rate
            self.queue.append((self.link_free + self.delay, data))
            self.queued += len(data)
            self.has_data.set()
            if not data:
                return
            while self.queued > self.limit:
                self.has_room.clear()
                await self.has_room.wait()

    async def send(self):
        loop = asyncio.get_running_loop()
        while True:
            while not self.queue:
                self.has_data.clear()
                await self.has_data.wait()
            wait = self.queue[0][0] - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            # Everything due by now goes out in one write.
            now = loop.time()
            parts = []
            ended = False
            while self.queue and self.queue[0][0] <= now:
                _, data = self.queue.popleft()
                if not data:
                    ended = True
                    break
                parts.append(data)
            if parts:
                block = b"".join(parts)
                self.writer.write(block)
                await self.writer.drain()
                self.sent += len(block)
                self.queued -= len(block)
                self.has_room.set()
            if ended:
                if self.writer.can_write_eof():
                    self.writer.write_eof()
                return

    async def run(self):
        tasks = [asyncio.create_task(self.receive()), asyncio.create_task(self.send())]
        try:
            await asyncio.gather(*tasks)
        finally:
            for task in tasks:
                task.cancel()


async def relay(client_reader, client_writer, target, delay, rate, armed, log=None):
    loop = asyncio.get_running_loop()
    accepted = loop.time()
    accepted_at = time.time()
    try:
        server_reader, server_writer = await asyncio.open_connection(*target)
    except OSError as error:
        print(f"delay_proxy: cannot reach {target[0]}:{target[1]}: {error}", file=sys.stderr)
        client_writer.transport.abort()
        return
    for writer in (client_writer, server_writer):
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    upstream = Direction(client_reader, server_writer, delay, rate, accepted + 2 * delay)
    downstream = Direction(server_reader, client_writer, delay, rate, accepted, armed)
    tasks = [asyncio.create_task(upstream.run()), asyncio.create_task(downstream.run())]
    # Both directions end at their EOF; a reset or a failed write ends the connection at once.
    _, pending = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
    failed = any(task.done() and not task.cancelled() and task.exception() for task in tasks)
    cut = any(task.done() and not task.cancelled() and isinstance(task.exception(), Cut) for task in tasks)
    for task in pending:
        task.cancel()
    if cut:
        # A reset, not a close: the client sees "connection reset by peer" at once.
        sock = client_writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    for writer in (client_writer, server_writer):
        if failed:
            writer.transport.abort()
        else:
            writer.close()
    if log:
        with open(log, "a") as out:
            out.write(f"{downstream.sent} {accepted_at:.6f}\n")


REASONS = {403: "Forbidden", 404: "Not Found", 429: "Too Many Requests", 500: "Internal Server Error",
           502: "Bad Gateway", 503: "Service Unavailable"}


async def refuse(reader, writer, status):
    """--status: every request on the connection gets status and an empty body."""
    answer = (f"HTTP/1.1 {status} {REASONS.get(status, 'Refused')}\r\nContent-Length: 0\r\n"
              "Content-Type: text/plain\r\nConnection: keep-alive\r\n\r\n").encode()
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            if not head:
                break
            writer.write(answer)
            await writer.drain()
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description="TCP relay with a one-way delay and a rate cap")
    parser.add_argument("--listen", type=host_port, default=("127.0.0.1", 0))
    parser.add_argument("--target", type=host_port, default=None)
    parser.add_argument("--delay-ms", type=float, default=25.0, help="one-way delay (default 25)")
    parser.add_argument("--rate-mb", type=float, default=4.0,
                        help="cap per connection and direction, MB/s (default 4; 0 for none)")
    parser.add_argument("--reset-after", type=int, default=0,
                        help="with --arm-file: reset the first connection past this many bytes to the client")
    parser.add_argument("--arm-file", default=None, help="the cut is armed while this file exists")
    parser.add_argument("--cut-every", type=int, default=0,
                        help="reset every connection once this many bytes have gone to the client")
    parser.add_argument("--log", default=None,
                        help="append a line to this file as each connection ends: the bytes it gave the client")
    parser.add_argument("--status", type=int, default=0, help="answer every request with this status instead")
    parser.add_argument("--cert", default=None, help="with --status: the certificate (PEM)")
    parser.add_argument("--key", default=None, help="with --status: its key (PEM)")
    args = parser.parse_args()
    if args.target is None and not args.status:
        parser.error("--target is needed (or --status)")
    if args.delay_ms < 0 or args.rate_mb < 0:
        parser.error("--delay-ms and --rate-mb cannot be negative")
    delay = args.delay_ms / 1000.0
    rate = args.rate_mb * 1_000_000

    if args.status:
        if not args.cert or not args.key:
            parser.error("--status needs --cert and --key")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server = await asyncio.start_server(lambda r, w: refuse(r, w, args.status), *args.listen,
                                            backlog=256, ssl=context)
    else:
        server = await asyncio.start_server(
            lambda r, w: relay(r, w, args.target, delay, rate,
                               Armed(args.reset_after, args.arm_file, args.cut_every), args.log),
            *args.listen, backlog=256)
    port = server.sockets[0].getsockname()[1]
    print(f"listening {port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
