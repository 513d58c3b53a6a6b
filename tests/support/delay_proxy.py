"""A TCP proxy that puts a fixed one-way delay between its clients and an
upstream server, for running against a server "far away" on a kernel without
a network emulator.

    with DelayProxy(upstream_port=47444, listen_port=47443, delay=0.025) as proxy:
        ...                                  # connect to 127.0.0.1:47443
        proxy.connections                    # the time each connection was accepted

Every byte is handed on `delay` seconds after it arrived, in order, in both
directions. The client's connect() is answered by the local kernel at once,
so the handshake a real path would cost (SYN there, SYN-ACK back) is added to
the first bytes a client sends: they reach the upstream server three delays
after the accept, as they would when the client had waited for its connect.
A side that closes its end is passed on after the same delay.

Python standard library only.
"""

from __future__ import annotations

import asyncio
import threading
import time

CHUNK = 65536


class DelayProxy:
    def __init__(self, upstream_port: int, listen_port: int = 0, delay: float = 0.025,
                 host: str = "127.0.0.1", upstream_host: str = "127.0.0.1"):
        self.upstream = (upstream_host, upstream_port)
        self.host, self.port, self.delay = host, listen_port, delay
        self.connections: list[float] = []  # time.time() of each accept
        self._loop: asyncio.AbstractEventLoop | None = None
        self._server: asyncio.AbstractServer | None = None
        self._thread: threading.Thread | None = None
        self._tasks: set[asyncio.Task] = set()

    # ---- life ----

    def start(self) -> "DelayProxy":
        ready = threading.Event()
        failure: list[BaseException] = []

        def serve() -> None:
            loop = asyncio.new_event_loop()
            self._loop = loop
            try:
                self._server = loop.run_until_complete(
                    asyncio.start_server(self._accept, self.host, self.port, reuse_address=True))
                self.port = self._server.sockets[0].getsockname()[1]
            except BaseException as error:  # reported to the starting thread
                failure.append(error)
                ready.set()
                loop.close()
                return
            ready.set()
            loop.run_forever()
            loop.close()

        self._thread = threading.Thread(target=serve, name="delay-proxy", daemon=True)
        self._thread.start()
        ready.wait()
        if failure:
            raise failure[0]
        return self

    def stop(self) -> None:
        loop = self._loop
        if loop is None or self._thread is None:
            return

        async def close() -> None:
            self._server.close()
            for task in list(self._tasks):
                task.cancel()
            await asyncio.gather(*self._tasks, return_exceptions=True)
            loop.stop()

        asyncio.run_coroutine_threadsafe(close(), loop)
        self._thread.join(10)
        self._loop = self._thread = None

    def __enter__(self) -> "DelayProxy":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def origin(self) -> str:
        return f"https://{self.host}:{self.port}"

    # ---- the connections ----

    async def _accept(self, client_reader: asyncio.StreamReader, client_writer: asyncio.StreamWriter) -> None:
        accepted = time.monotonic()
        self.connections.append(time.time())
        task = asyncio.current_task()
        self._tasks.add(task)
        try:
            try:
                upstream_reader, upstream_writer = await asyncio.open_connection(*self.upstream)
            except OSError:
                client_writer.close()
                return
            # The client's first bytes wait out the handshake a real path costs.
            first_due = accepted + 2 * self.delay
            await asyncio.gather(self._pipe(client_reader, upstream_writer, first_due),
                                 self._pipe(upstream_reader, client_writer, 0.0),
                                 return_exceptions=True)
            for writer in (client_writer, upstream_writer):
                writer.close()
        except asyncio.CancelledError:  # the proxy stops; the sockets go with the loop
            client_writer.close()
        finally:
            self._tasks.discard(task)

    async def _pipe(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter, not_before: float) -> None:
        """Copies `reader` to `writer`, each piece `delay` seconds after it arrived."""
        loop = asyncio.get_running_loop()
        queue: asyncio.Queue[tuple[float, bytes]] = asyncio.Queue()

        async def deliver() -> None:
            while True:
                due, data = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:  # the reading side closed
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()

        delivering = loop.create_task(deliver())
        try:
            while True:
                try:
                    data = await reader.read(CHUNK)
                except (ConnectionError, OSError):
                    data = b""
                queue.put_nowait((max(time.monotonic(), not_before) + self.delay, data))
                if not data:
                    break
            await delivering
        except (ConnectionError, OSError):
            pass
        finally:
            delivering.cancel()
