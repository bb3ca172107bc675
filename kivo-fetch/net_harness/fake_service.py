#!/usr/bin/env python3
"""A fake of the stock price service for tests, reached as an HTTP proxy.

It listens on 127.0.0.1, answers CONNECT itself and ends the TLS of the tunnel
with a certificate of its own, then plays scripted answers; a plain request (a
proxied http one, or a direct one) gets the same answers without TLS. Each
connection plays the next answer of the script, the last one again once the
script is used up, and is closed after it. It stops itself after --lifetime
seconds. Normally started by with_fake_service.sh, which also makes the
certificates; see there for the scenario format and the log.
"""

import argparse
import json
import os
import select
import socket
import ssl
import sys
import threading
import time

CERT_KINDS = ("good", "wrong_host", "untrusted")


class Fake:
    def __init__(self, scenario, log_path, certs):
        self.answers = scenario.get("answers") or [{}]
        self.next = 0
        self.lock = threading.Lock()
        self.log_file = open(log_path, "a", encoding="utf-8")
        self.contexts = {}
        for kind in CERT_KINDS:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(certs, kind + ".pem"), os.path.join(certs, kind + ".key"))
            ctx.set_alpn_protocols(["http/1.1"])
            self.contexts[kind] = ctx

    def log(self, **event):
        event["t"] = time.monotonic()
        with self.lock:
            self.log_file.write(json.dumps(event, ensure_ascii=False) + "\n")
            self.log_file.flush()

    def take_answer(self):
        with self.lock:
            index = self.next
            self.next += 1
        return index, self.answers[min(index, len(self.answers) - 1)]


def read_head(conn):
    """The request head up to its blank line, or None when the peer left first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    lines = head.split("\r\n")
    names = [line.split(":", 1)[0] for line in lines[1:] if line]
    return lines[0], names


def pause(conn, ms):
    """Waits `ms` milliseconds; False when the peer hung up meanwhile."""
    end = time.monotonic() + ms / 1000.0
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return True
        ready, _, _ = select.select([conn], [], [], left)
        if ready:
            # Nothing more is expected from the client: an end of stream means it left.
            try:
                if not conn.recv(4096):
                    return False
            except ssl.SSLWantReadError:
                pass
            except (OSError, ssl.SSLError):
                return False


def body_of(answer):
    if "body_json" in answer:
        return json.dumps(answer["body_json"], ensure_ascii=False).encode("utf-8")
    return answer.get("body", "").encode("utf-8")


def play_endless(fake, conn, index):
    """A head without a length, then filler until the client leaves."""
    conn.sendall(b"HTTP/1.1 200 Scripted\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n")
    fake.log(event="answered", answer=index, status=200)
    chunk = b" " * (1 << 20)
    try:
        while True:
            conn.sendall(chunk)
    except (OSError, ssl.SSLError):
        fake.log(event="client_left", answer=index)


def play(fake, conn, index, answer):
    if answer.get("endless_body"):
        play_endless(fake, conn, index)
        return
    status = int(answer.get("status", 200))
    body = body_of(answer)
    if answer.get("stall_before_head_ms") and not pause(conn, answer["stall_before_head_ms"]):
        fake.log(event="client_left", answer=index)
        return
    headers = {"Content-Type": "application/json;charset=UTF-8"}
    headers.update(answer.get("headers", {}))
    headers["Content-Length"] = str(len(body) + int(answer.get("short_by", 0)))
    headers["Connection"] = "close"
    head = "HTTP/1.1 %d Scripted\r\n" % status
    head += "".join("%s: %s\r\n" % kv for kv in headers.items()) + "\r\n"
    stall = answer.get("stall_after_head_ms")
    first = body[: len(body) // 2] if stall else body
    conn.sendall(head.encode("latin-1") + first)
    fake.log(event="answered", answer=index, status=status)
    if stall:
        if not pause(conn, stall):
            fake.log(event="client_left", answer=index)
            return
        conn.sendall(body[len(body) // 2:])


def handle(fake, conn):
    try:
        head = read_head(conn)
        if head is None:
            return
        line, names = head
        if line.upper().startswith("CONNECT "):
            target = line.split(" ")[1] if " " in line else ""
            fake.log(event="connect", target=target, headers=names)
            index, answer = fake.take_answer()
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            kind = answer.get("cert", "good")
            try:
                conn = fake.contexts[kind].wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                fake.log(event="tls_error", answer=index, cert=kind, error=str(e))
                return
            head = read_head(conn)
            if head is None:
                fake.log(event="client_left", answer=index)
                return
            line, names = head
            fake.log(event="request", line=line, headers=names, tls=True, answer=index)
        else:
            index, answer = fake.take_answer()
            fake.log(event="request", line=line, headers=names, tls=False, answer=index)
        play(fake, conn, index, answer)
    except (OSError, ssl.SSLError) as e:
        fake.log(event="connection_error", error=str(e))
    finally:
        try:
            conn.close()
        except OSError:
            pass


def swallow_dns(fake, sock):
    """A name server that takes every query and never answers."""
    while True:
        sock.recvfrom(4096)
        fake.log(event="dns_query")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--scenario", required=True, help="scenario JSON file")
    ap.add_argument("--log", required=True, help="JSON Lines log to append to")
    ap.add_argument("--certs", required=True, help="folder of good/wrong_host/untrusted .pem/.key")
    ap.add_argument("--port-file", required=True, help="where the listening port is written")
    ap.add_argument("--lifetime", type=float, default=60.0, help="seconds before it stops itself")
    args = ap.parse_args()

    with open(args.scenario, encoding="utf-8") as f:
        scenario = json.load(f)
    fake = Fake(scenario, args.log, args.certs)

    # Whatever happens to the test, the fake does not outlive its minute.
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()

    if scenario.get("name_server") == "silent":
        # bound before the port is announced: the first look-up already meets it
        dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        dns.bind(("127.0.0.1", 53))
        threading.Thread(target=swallow_dns, args=(fake, dns), daemon=True).start()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(tmp, args.port_file)
    fake.log(event="listening", port=server.getsockname()[1])

    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(fake, conn), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
