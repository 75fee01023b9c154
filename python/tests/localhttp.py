"""A local nginx serving a folder over HTTP with Range requests, for the tests
and the benchmark: started on 127.0.0.1 at a free port with its own
configuration and prefix in a temporary folder, its access log read for the
requests and bytes each listing costs, and stopped (by its process id)
afterwards."""

import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 64; }}
http {{
    log_format counts '$request_method $status $body_bytes_sent "$http_range" $request_uri';
    access_log {prefix}/access.log counts;
    client_body_temp_path {prefix}/tmp/body;
    proxy_temp_path {prefix}/tmp/proxy;
    fastcgi_temp_path {prefix}/tmp/fastcgi;
    uwsgi_temp_path {prefix}/tmp/uwsgi;
    scgi_temp_path {prefix}/tmp/scgi;
    types {{ application/octet-stream grb grb2 bin; }}
    default_type application/octet-stream;
    sendfile on;
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        location / {{ }}
        location /forbidden/ {{ deny all; }}
    }}
}}
"""


def available() -> bool:
    return os.access(NGINX, os.X_OK)


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Request:
    def __init__(self, line: str) -> None:
        method, status, sent, rest = line.split(" ", 3)
        self.method = method
        self.status = int(status)
        self.bytes = int(sent)
        given, _, self.uri = rest[1:].partition('" ')
        self.range = None if given == "-" else given


class Nginx:
    """nginx serving `root`, with its files in `prefix`. A context manager."""

    def __init__(self, root: Path, prefix: Path) -> None:
        self.root = Path(root)
        self.prefix = Path(prefix)
        self.process: subprocess.Popen | None = None
        self.port = 0

    def __enter__(self) -> "Nginx":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> None:
        (self.prefix / "tmp").mkdir(parents=True, exist_ok=True)
        for attempt in range(5):
            self.port = _free_port()
            conf = self.prefix / "nginx.conf"
            conf.write_text(CONFIG.format(prefix=self.prefix, root=self.root, port=self.port))
            self.process = subprocess.Popen(
                [NGINX, "-p", str(self.prefix), "-e", str(self.prefix / "error.log"), "-c", str(conf)],
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                        return
                except OSError:
                    time.sleep(0.02)
            self.stop()  # the port was taken meanwhile, or nginx failed
        log = (self.prefix / "error.log").read_text(errors="replace") if (self.prefix / "error.log").exists() else ""
        raise RuntimeError(f"nginx did not start:\n{log}")

    def stop(self) -> None:
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def url(self, name: str) -> str:
        return f"http://127.0.0.1:{self.port}/{name}"

    def log_size(self) -> int:
        log = self.prefix / "access.log"
        return log.stat().st_size if log.exists() else 0

    def requests_since(self, mark: int, settle: float = 0.2) -> list[Request]:
        """The requests logged after `mark` (a log_size()), once the log has
        stopped growing for `settle` seconds (nginx writes each line when it
        has sent the response, which the client may have read just before)."""
        log = self.prefix / "access.log"
        last, still_since = -1, time.monotonic()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            size = self.log_size()
            if size != last:
                last, still_since = size, time.monotonic()
            elif time.monotonic() - still_since >= settle:
                break
            time.sleep(0.02)
        with open(log, "rb") as f:
            f.seek(mark)
            text = f.read().decode()
        return [Request(line) for line in text.splitlines() if line]
