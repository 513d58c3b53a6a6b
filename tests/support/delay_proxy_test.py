"""The delaying proxy against an echo server: bytes arrive whole and in order,
never before the delay they are meant to take, and a close is passed on."""

from __future__ import annotations

import os
import socket
import socketserver
import threading
import time
import unittest

from delay_proxy import DelayProxy

DELAY = 0.05


class _Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while data := self.request.recv(65536):
            self.request.sendall(data)


class _EchoServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def recv_exactly(sock: socket.socket, size: int) -> bytes:
    parts, got = [], 0
    while got < size:
        part = sock.recv(min(65536, size - got))
        if not part:
            break
        parts.append(part)
        got += len(part)
    return b"".join(parts)


class DelayProxyTest(unittest.TestCase):
    def setUp(self):
        self.echo = _EchoServer(("127.0.0.1", 0), _Echo)
        threading.Thread(target=self.echo.serve_forever, daemon=True).start()
        self.proxy = DelayProxy(self.echo.server_address[1], delay=DELAY).start()

    def tearDown(self):
        self.proxy.stop()
        self.echo.shutdown()
        self.echo.server_close()

    def connect(self) -> socket.socket:
        sock = socket.create_connection(("127.0.0.1", self.proxy.port), timeout=30)
        self.addCleanup(sock.close)
        return sock

    def test_round_trips_take_the_path_they_would_on_a_distant_link(self):
        # Timed from before the connect: the proxy counts the handshake from
        # its accept, which can come before connect() has returned here.
        connecting = time.monotonic()
        sock = self.connect()
        sock.sendall(b"hello")
        self.assertEqual(recv_exactly(sock, 5), b"hello")
        # The handshake's round trip, then the request's.
        self.assertGreaterEqual(time.monotonic() - connecting, 4 * DELAY)
        sent = time.monotonic()
        sock.sendall(b"again")
        self.assertEqual(recv_exactly(sock, 5), b"again")
        self.assertGreaterEqual(time.monotonic() - sent, 2 * DELAY)
        self.assertEqual(len(self.proxy.connections), 1)

    def test_large_transfers_arrive_whole_and_in_order_and_a_close_is_passed_on(self):
        sock = self.connect()
        payload = os.urandom(3 * 1024 * 1024 + 17)
        writer = threading.Thread(target=lambda: (sock.sendall(payload), sock.shutdown(socket.SHUT_WR)))
        writer.start()
        echoed = recv_exactly(sock, len(payload) + 1)  # one byte more: only a close ends it
        writer.join()
        self.assertEqual(len(echoed), len(payload))
        self.assertEqual(echoed, payload)


if __name__ == "__main__":
    unittest.main()
