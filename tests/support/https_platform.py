"""A stand-in for the Tarvo web platform: an HTTPS server on 127.0.0.1 with a
test CA and server certificate made at run time with openssl, serving the
main page (/main) and the customer-screen page (/device/screen/customer/index),
and recording every request (path and query) to a log a test can read.

    with HttpsPlatform() as platform:
        platform.origin          # "https://127.0.0.1:PORT"
        platform.ca_path         # PEM of the test CA, for TARVO_EXTRA_ROOT_CERTS
        platform.wait_request("/main")

As a command:

    python3 https_platform.py --dir DIR [--port N]

prints the origin and the CA path, then serves until interrupted.
Python standard library only, plus the openssl program.
"""

from __future__ import annotations

import argparse
import http.server
import itertools
import json
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from urllib.parse import urlsplit

MAIN_PATH = "/main"
CUSTOMER_PATH = "/device/screen/customer/index"

DEFAULT_PAGES = {
    MAIN_PATH: ("Tarvo platform", "#2a6f4e"),
    CUSTOMER_PATH: ("Tarvo customer screen", "#6f2a5e"),
}


def page(title: str, colour: str, body: str = "") -> bytes:
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{title}</title></head>"
            f"<body style='margin:0;background:{colour}'><h1>{title}</h1>{body}</body></html>").encode()


def make_certificates(directory: Path, host: str = "127.0.0.1", name: str = "Tarvo Test CA",
                      ca_dir: Path | None = None) -> tuple[Path, Path, Path]:
    """A server certificate for `host`, signed by the CA in `ca_dir` (ca.pem, ca.key) or by a
    fresh one; returns (ca.pem, server.pem, server.key)."""
    directory.mkdir(parents=True, exist_ok=True)
    ca_key, ca_pem = directory / "ca.key", directory / "ca.pem"
    if ca_dir is not None:
        ca_key, ca_pem = Path(ca_dir) / "ca.key", Path(ca_dir) / "ca.pem"
    key, csr, pem = directory / "server.key", directory / "server.csr", directory / "server.pem"
    ext = directory / "server.ext"

    def openssl(*args: str) -> None:
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    if ca_dir is None:
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", str(ca_key), "-out", str(ca_pem), "-days", "2", "-subj", f"/CN={name}",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={host}")
    san = f"IP:{host}" if host.replace(".", "").isdigit() else f"DNS:{host}"
    ext.write_text(f"subjectAltName={san},DNS:localhost\nextendedKeyUsage=serverAuth\n"
                   "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n")
    openssl("x509", "-req", "-in", str(csr), "-CA", str(ca_pem), "-CAkey", str(ca_key), "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
            "-out", str(pem), "-days", "2", "-extfile", str(ext))
    return ca_pem, pem, key


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    platform: "HttpsPlatform"

    def finish_request(self, request, client_address):
        # The handshake happens here, per connection, so a refused one is
        # recorded instead of vanishing inside the accept loop.
        # Each connection runs on a thread of its own, which names it in the record.
        conn = self.platform._local.conn = next(self.platform._connection_ids)
        self.platform._record({"event": "connection", "conn": conn})
        try:
            tls = self.platform._tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.platform._record({"event": "tls-error", "reason": str(error), "conn": conn})
            return
        self.platform._record({"event": "handshake", "conn": conn})
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()


class _Handler(http.server.BaseHTTPRequestHandler):
    server: _Server

    def do_GET(self):
        platform = self.server.platform
        target = urlsplit(self.path)
        platform._record({"event": "request", "method": "GET", "path": target.path, "query": target.query,
                          "user_agent": self.headers.get("User-Agent", ""),
                          "conn": getattr(platform._local, "conn", None)})
        held = platform._held.get(target.path)
        if held:
            held.wait(120)
        found = platform.routes.get(target.path)
        if found is None:
            status, content_type, body = 404, "text/plain", b"not found"
        else:
            status, content_type, body = found
        self.send_response(status)
        self.send_header("Cache-Control", "no-store")
        if status == 204:  # no content, and so no length either
            self.end_headers()
            return
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):  # the request log is the record
        pass


class HttpsPlatform:
    def __init__(self, workdir: str | Path | None = None, host: str = "127.0.0.1", port: int = 0,
                 ca_name: str = "Tarvo Test CA", ca_dir: str | Path | None = None):
        self.ca_dir = Path(ca_dir) if ca_dir else None
        self._own_dir = workdir is None
        self.dir = Path(workdir or tempfile.mkdtemp(prefix="tarvo-platform-"))
        self.host, self.port, self.ca_name = host, port, ca_name
        self.routes: dict[str, tuple[int, str, bytes]] = {
            path: (200, "text/html; charset=utf-8", page(title, colour)) for path, (title, colour) in DEFAULT_PAGES.items()
        }
        self.log_path = self.dir / "requests.jsonl"
        self._lock = threading.Lock()
        self._held: dict[str, threading.Event] = {}
        self._entries: list[dict] = []
        self._connection_ids = itertools.count(1)
        self._local = threading.local()
        self._server: _Server | None = None
        self._thread: threading.Thread | None = None

    # ---- pages ----

    def set_page(self, path: str, html: str | bytes, status: int = 200, content_type: str = "text/html; charset=utf-8"):
        self.routes[path] = (status, content_type, html.encode() if isinstance(html, str) else html)

    def hold(self, path: str) -> None:
        """Requests for `path` are recorded at once and answered only after release(path)."""
        self._held[path] = threading.Event()

    def release(self, path: str) -> None:
        held = self._held.pop(path, None)
        if held:
            held.set()

    # ---- life ----

    def start(self) -> "HttpsPlatform":
        self.ca_path, cert, key = make_certificates(self.dir / "tls", self.host, self.ca_name, self.ca_dir)
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(cert, key)
        self.log_path.write_text("")
        self._server = _Server((self.host, self.port), _Handler)
        self._server.platform = self
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, name="https-platform", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        for path in list(self._held):
            self.release(path)
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> "HttpsPlatform":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    @property
    def origin(self) -> str:
        return f"https://{self.host}:{self.port}"

    def url(self, path: str) -> str:
        return self.origin + path

    # ---- the record ----

    def _record(self, entry: dict) -> None:
        entry = {"time": time.time(), **entry}
        with self._lock:
            self._entries.append(entry)
            with open(self.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")

    def entries(self) -> list[dict]:
        with self._lock:
            return list(self._entries)

    def requests(self, path: str | None = None) -> list[dict]:
        return [e for e in self.entries() if e["event"] == "request" and (path is None or e["path"] == path)]

    def connections(self) -> list[dict]:
        """Accepted connections and finished handshakes, in order."""
        return [e for e in self.entries() if e["event"] in ("connection", "handshake")]

    def tls_errors(self) -> list[dict]:
        return [e for e in self.entries() if e["event"] == "tls-error"]

    def wait_request(self, path: str, timeout: float = 20) -> dict:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.requests(path)
            if found:
                return found[0]
            time.sleep(0.05)
        raise TimeoutError(f"no request for {path} within {timeout}s; saw {self.entries()}")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description="Serve a local stand-in for the Tarvo web platform over HTTPS.")
    parser.add_argument("--dir", required=True, help="folder for the certificates and the request log")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--ca-dir", default=None, help="sign with the CA in this folder (ca.pem, ca.key)")
    args = parser.parse_args(argv)
    platform = HttpsPlatform(args.dir, args.host, args.port, ca_dir=args.ca_dir).start()
    print(f"origin {platform.origin}", flush=True)
    print(f"ca {platform.ca_path}", flush=True)
    print(f"log {platform.log_path}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        platform.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
