#!/usr/bin/env python3
"""A scripted update server on 127.0.0.1 for the updater's tests.

Subcommands:
  make-ca DIR            a test CA (ca.pem, ca.key) made with openssl
  make-package ENTRIES OUT  a tar.gz built from a JSON list of entries
  serve --workdir DIR --ca-cert PEM --ca-key KEY [--https-port N]
                         HTTPS (certificate from the given CA), HTTPS with a
                         certificate from a CA nobody trusts, HTTPS with a
                         certificate of the given CA for another host name,
                         and plain HTTP;
                         prints one JSON line with the ports, then serves
                         until standard input closes.

The plain HTTP port also answers the control paths:
  POST /_control/routes    JSON {path: response} added to the script
  POST /_control/reset     forget routes and recorded requests
  GET  /_control/requests  JSON list of {port, method, path, accept, user_agent}

A response is a JSON object:
  status          number (200)
  headers         [[name, value], ...]
  body            text, or body_b64 base64, or body_file a path
  gzip            true: send the body gzip-compressed (Content-Encoding)
  content_length  "auto" (default), null (none: the connection is closed at
                  the end), or the literal header value
  chunks          [n, ...] write the body in pieces of these sizes, pausing
                  between them so the client reads them apart
  trickle         write the body n bytes at a time, each in a packet of its own
  stall_after     send this many body bytes, then go quiet for a minute
  stall_head      true: answer nothing for a minute
  endless         true: a chunked body that never ends (gzip: endless
                  compressed zeros)
  endless_trailers
                  true: the body in one chunk, then trailer lines that never
                  end
  drip            write the body one byte at a time, this many seconds apart
  reset_after     send this many body bytes, then reset the connection
  then            the response that takes this one's place once it was played
"""

import base64
import gzip
import http.server
import io
import json
import os
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tarfile
import threading
import time
import zlib


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(out_dir, name="Tarvo Test CA"):
    os.makedirs(out_dir, exist_ok=True)
    key = os.path.join(out_dir, "ca.key")
    pem = os.path.join(out_dir, "ca.pem")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "3650", "-subj", "/CN=" + name, "-keyout", key, "-out", pem,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    return pem, key


def make_server_cert(out_dir, ca_pem, ca_key, prefix, names="IP:127.0.0.1,DNS:localhost"):
    key = os.path.join(out_dir, prefix + ".key")
    csr = os.path.join(out_dir, prefix + ".csr")
    pem = os.path.join(out_dir, prefix + ".pem")
    ext = os.path.join(out_dir, prefix + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + names + "\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr])
    # A random serial: no serial file beside a CA that parallel tests share.
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
         "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "30",
         "-extfile", ext, "-out", pem])
    return pem, key


def make_package(spec_path, out_path):
    """Entries: {name, type: file|dir|symlink|hardlink, data, mode, target}."""
    with open(spec_path) as f:
        entries = json.load(f)
    with tarfile.open(out_path, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.mtime = int(time.time())
            kind = e.get("type", "file")
            data = None
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = e.get("mode", 0o755)
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = e["target"]
                info.mode = 0o777
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = e["target"]
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            else:
                data = e.get("data", "").encode()
                info.size = len(data)
                info.mode = e.get("mode", 0o644)
            tar.addfile(info, io.BytesIO(data) if data is not None else None)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.routes = {}
        self.requests = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set per server class

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if self.server.control and self.path == "/_control/routes":
            with self.state.lock:
                self.state.routes.update(json.loads(body or b"{}"))
            return self.reply_json({"ok": True})
        if self.server.control and self.path == "/_control/reset":
            with self.state.lock:
                self.state.routes.clear()
                self.state.requests.clear()
            return self.reply_json({"ok": True})
        self.send_error(405)

    def do_GET(self):
        if self.server.control and self.path == "/_control/requests":
            with self.state.lock:
                return self.reply_json(list(self.state.requests))
        with self.state.lock:
            self.state.requests.append({
                "port": self.server.server_address[1],
                "method": self.command,
                "path": self.path,
                "accept": self.headers.get("Accept"),
                "user_agent": self.headers.get("User-Agent"),
                "accept_encoding": self.headers.get("Accept-Encoding"),
            })
            route = self.state.routes.get(self.path)
            if route is not None and "then" in route:
                self.state.routes[self.path] = route["then"]
        if route is None:
            return self.play({"status": 404, "body": "no route"})
        self.play(route)

    def reply_json(self, value):
        data = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def play(self, r):
        if r.get("stall_head"):
            time.sleep(60)
            self.close_connection = True
            return
        body = b""
        if "body_file" in r:
            with open(r["body_file"], "rb") as f:
                body = f.read()
        elif "body_b64" in r:
            body = base64.b64decode(r["body_b64"])
        elif "body" in r:
            body = r["body"].encode()
        status = r.get("status", 200)
        self.send_response(status)
        for name, value in r.get("headers", []):
            self.send_header(name, value)
        if r.get("endless"):
            return self.play_endless(r)
        if r.get("endless_trailers"):
            return self.play_endless_trailers(body)
        if r.get("gzip"):
            body = gzip.compress(body)
            self.send_header("Content-Encoding", "gzip")
        length = r.get("content_length", "auto")
        if length == "auto":
            self.send_header("Content-Length", str(len(body)))
        elif length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        if "reset_after" in r:
            self.wfile.write(body[: r["reset_after"]])
            self.wfile.flush()
            time.sleep(0.05)
            # Closed with no goodbye: a zero linger time makes it a reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.tarvo_reset = True
            self.close_connection = True
            return
        if "stall_after" in r:
            self.wfile.write(body[: r["stall_after"]])
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
            return
        if "drip" in r:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                for at in range(len(body)):
                    self.wfile.write(body[at: at + 1])
                    self.wfile.flush()
                    time.sleep(r["drip"])
            except OSError:
                pass
            self.close_connection = True
            return
        if "trickle" in r:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            n = r["trickle"]
            for at in range(0, len(body), n):
                self.wfile.write(body[at: at + n])
                self.wfile.flush()
            return
        chunks = r.get("chunks")
        if chunks:
            at = 0
            for n in chunks:
                self.wfile.write(body[at: at + n])
                self.wfile.flush()
                at += n
                time.sleep(0.05)
            if at < len(body):
                self.wfile.write(body[at:])
        else:
            self.wfile.write(body)
        self.wfile.flush()

    def play_endless(self, r):
        """Chunked pieces until the client gives up."""
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.close_connection = True
        zeros = bytes(64 * 1024)
        packer = None
        if r.get("gzip"):
            self.send_header("Content-Encoding", "gzip")
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        self.end_headers()
        try:
            while True:
                piece = packer.compress(zeros) + packer.flush(zlib.Z_SYNC_FLUSH) if packer else zeros
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
        except (OSError, ValueError):
            pass

    def play_endless_trailers(self, body):
        """The whole body in one chunk, the last chunk, then trailer lines
        until the client gives up."""
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        line = b"X-Padding: " + b"t" * 1000 + b"\r\n"
        try:
            if body:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(body), body))
            self.wfile.write(b"0\r\n")
            while True:
                self.wfile.write(line * 64)
                self.wfile.flush()
        except (OSError, ValueError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, handler, tls=None, control=False, port=0):
        super().__init__(("127.0.0.1", port), handler)
        self.tls = tls
        self.control = control

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.tls:
            # The handshake happens in the request's own thread.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def shutdown_request(self, request):
        if getattr(request, "tarvo_reset", False):
            request.close()
        else:
            super().shutdown_request(request)

    def handle_error(self, request, client_address):
        pass  # clients that give up (bad certificates) are part of the script


def tls_context(pem, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pem, key)
    return ctx


def serve(workdir, ca_pem, ca_key, https_port=0):
    os.makedirs(workdir, exist_ok=True)
    trusted = make_server_cert(workdir, ca_pem, ca_key, "server")
    other_ca = make_ca(os.path.join(workdir, "other-ca"), "Nobody Trusts This CA")
    untrusted = make_server_cert(workdir, other_ca[0], other_ca[1], "untrusted")
    wrong_host = make_server_cert(workdir, ca_pem, ca_key, "wronghost", "DNS:updates.tarvo.invalid")

    state = State()
    handler = type("ScriptedHandler", (Handler,), {"state": state})
    servers = {
        "https": Server(handler, tls_context(*trusted), port=https_port),
        "untrusted": Server(handler, tls_context(*untrusted)),
        "wronghost": Server(handler, tls_context(*wrong_host)),
        "http": Server(handler, control=True),
    }
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(json.dumps({name: s.server_address[1] for name, s in servers.items()}), flush=True)
    # Ends when the test closes our standard input (or goes away).
    sys.stdin.read()
    for s in servers.values():
        s.shutdown()


def main(argv):
    if len(argv) >= 3 and argv[1] == "make-ca":
        make_ca(argv[2])
    elif len(argv) >= 4 and argv[1] == "make-package":
        make_package(argv[2], argv[3])
    elif len(argv) >= 2 and argv[1] == "serve":
        args = dict(zip(argv[2::2], argv[3::2]))
        serve(args["--workdir"], args["--ca-cert"], args["--ca-key"], int(args.get("--https-port", 0)))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
