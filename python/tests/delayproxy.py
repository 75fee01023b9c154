"""A TCP proxy on 127.0.0.1 in front of a local server, holding each request
back for a set delay (a network's latency, where there is none), and
counting the requests and how many were in flight at once; for the tests and
the benchmark of remote listings. It runs its own event loop in a thread,
started and stopped by its context manager.

Each chunk a client sends (an HTTP request, on a connection kept alive) waits
`delay` seconds before it goes on; the answer comes back at once. A request
is in flight from its arrival to its answer's first bytes."""

import asyncio
import threading

STEP_TIMEOUT = 10  # seconds: for starting and stopping, and for each connection to the server


class DelayProxy:
    """A proxy to 127.0.0.1:`upstream` on a free port. A context manager."""

    def __init__(self, upstream: int, delay: float = 0.020) -> None:
        self.upstream = upstream
        self.delay = delay
        self.port = 0
        self.requests = 0
        self.in_flight = 0
        self.most_in_flight = 0
        self._loop = None
        self._thread = None
        self._server = None
        self._tasks = set()

    def url(self, name: str) -> str:
        return f"http://127.0.0.1:{self.port}/{name}"

    def reset_counts(self) -> None:
        """Counts from now on (call while no request is in flight)."""
        self._call(self._reset())

    async def _reset(self) -> None:
        self.requests = 0
        self.most_in_flight = self.in_flight

    def __enter__(self) -> "DelayProxy":
        ready = threading.Event()
        self._loop = asyncio.new_event_loop()

        def run() -> None:
            asyncio.set_event_loop(self._loop)
            ready.set()
            self._loop.run_forever()

        self._thread = threading.Thread(target=run, name="delay-proxy", daemon=True)
        self._thread.start()
        if not ready.wait(STEP_TIMEOUT):
            raise RuntimeError("the proxy's thread did not start")
        self._server = self._call(asyncio.start_server(self._serve, "127.0.0.1", 0))
        self.port = self._server.sockets[0].getsockname()[1]
        return self

    def __exit__(self, *exc) -> None:
        try:
            self._call(self._stop())
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(STEP_TIMEOUT)
            if not self._thread.is_alive():
                self._loop.close()

    def _call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(STEP_TIMEOUT)

    async def _stop(self) -> None:
        self._server.close()
        await self._server.wait_closed()
        for task in list(self._tasks):
            task.cancel()
        await asyncio.gather(*self._tasks, return_exceptions=True)

    async def _serve(self, client_reader, client_writer) -> None:
        task = asyncio.current_task()
        self._tasks.add(task)
        waiting = [False]  # this connection's request is in flight
        try:
            server_reader, server_writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", self.upstream), STEP_TIMEOUT)
            try:
                await asyncio.gather(self._requests(client_reader, server_writer, waiting),
                                     self._answers(server_reader, client_writer, waiting))
            finally:
                server_writer.close()
        except (OSError, asyncio.TimeoutError):  # a connection reset or refused, a server that did not answer
            pass
        finally:
            if waiting[0]:
                self.in_flight -= 1
            client_writer.close()
            self._tasks.discard(task)

    async def _requests(self, reader, writer, waiting) -> None:
        while True:
            data = await reader.read(65536)
            if not data:  # the client is done
                writer.write_eof()
                return
            if not waiting[0]:
                waiting[0] = True
                self.requests += 1
                self.in_flight += 1
                self.most_in_flight = max(self.most_in_flight, self.in_flight)
            await asyncio.sleep(self.delay)
            writer.write(data)
            await writer.drain()

    async def _answers(self, reader, writer, waiting) -> None:
        while True:
            data = await reader.read(65536)
            if not data:
                writer.write_eof()
                return
            if waiting[0]:
                waiting[0] = False
                self.in_flight -= 1
            writer.write(data)
            await writer.drain()
