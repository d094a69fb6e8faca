#!/usr/bin/env python3
"""songtool studio as a server: who it lets in, and an edit that changes one cell's text and an
undo that gives back the exact bytes. Usage: studio_server_check.py SONGTOOL SOURCE_DIR WORK_DIR"""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def request(port, method, path, host=None, origin=None, body=None, address="127.0.0.1"):
    conn = http.client.HTTPConnection(address, port, timeout=10)
    headers = {"Host": host if host is not None else f"127.0.0.1:{port}"}
    if origin is not None:
        headers["Origin"] = origin
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
    res = conn.getresponse()
    data = res.read()
    conn.close()
    return res.status, data


def main():
    songtool, source_dir, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    song = os.path.join(work, "song.fgsong")
    shutil.copyfile(os.path.join(source_dir, "examples", "docs-example.fgsong"), song)
    with open(song, "rb") as f:
        original = f.read()
    out = open(os.path.join(work, "stdout"), "w+")
    err = open(os.path.join(work, "stderr"), "w+")
    server = subprocess.Popen([songtool, "studio", song, "--no-browser"], stdout=out, stderr=err)
    try:
        url = ""
        deadline = time.monotonic() + 20
        while not url and time.monotonic() < deadline:
            out.seek(0)
            line = out.readline()
            if line.endswith("\n"):
                url = line.split(": ", 1)[1].strip()
            elif server.poll() is not None:
                fail("the studio ended: " + open(err.name).read())
            else:
                time.sleep(0.05)
        if not url:
            fail("no URL within 20 s")
        hostport, _, path = url[len("http://"):].partition("/")
        port = int(hostport.rsplit(":", 1)[1])
        base = "/" + path.rstrip("/")
        secret = base[1:]
        if len(secret) < 32:
            fail("a secret of under 128 bits: " + secret)
        own = f"http://127.0.0.1:{port}"
        edit = {"version": 1, "pattern": 1, "channel": 1, "command": False, "column": 0,
                "row": 0, "value": "E-2"}

        # Refused: each of these is a 403 and changes nothing.
        wrong = "0" * len(secret) if secret[0] != "0" else "1" * len(secret)
        refused = [
            ("no secret", "GET", "/", None, None, None),
            ("no secret, a file", "GET", "/index.html", None, None, None),
            ("a wrong secret", "GET", f"/{wrong}/", None, None, None),
            ("a secret too short", "GET", f"/{secret[:-1]}/", None, None, None),
            ("the secret as a prefix", "GET", f"/{secret}x/", None, None, None),
            ("a foreign Host", "GET", base + "/", f"evil.example:{port}", None, None),
            ("a rebinding Host", "GET", base + "/api/song", f"attacker.example", None, None),
            ("no Host", "GET", base + "/", "", None, None),
            ("a foreign Origin", "POST", base + "/api/edit", None, "http://evil.example", edit),
            ("no Origin", "POST", base + "/api/edit", None, None, edit),
            ("an Origin of another port", "POST", base + "/api/edit", None,
             f"http://127.0.0.1:{port + 1}", edit),
            ("a wrong secret, own Origin", "POST", f"/{wrong}/api/edit", None, own, edit),
        ]
        for name, method, p, host, origin, body in refused:
            status, data = request(port, method, p, host, origin, body)
            if status != 403:
                fail(f"{name}: status {status}, not 403")
            if secret.encode() in data:
                fail(f"{name}: the answer holds the secret")
        with open(song, "rb") as f:
            if f.read() != original:
                fail("a refused request changed the song")
        if secret in open(err.name).read():
            fail("the secret was written to standard error")

        # Let in: the page, its modules, the song; a loopback name and [::1] as Host.
        for p, host in [(base + "/", None), (base + "/studio.js", None),
                        (base + "/api/song", f"localhost:{port}"),
                        (base + "/grid.js", f"[::1]:{port}")]:
            status, _ = request(port, "GET", p, host)
            if status != 200:
                fail(f"GET {p} with Host {host}: {status}")
        status, data = request(port, "GET", base + "/../../etc/passwd")
        if status == 200:
            fail("a path outside the page's files was served")

        # Not reachable on an address of the machine that is not the loopback.
        addresses = set()
        try:
            for info in socket.getaddrinfo(socket.gethostname(), None):
                addresses.add(info[4][0])
        except socket.gaierror:
            pass
        for address in addresses:
            if address.startswith("127.") or address == "::1":
                continue
            family = socket.AF_INET6 if ":" in address else socket.AF_INET
            s = socket.socket(family, socket.SOCK_STREAM)
            s.settimeout(2)
            try:
                s.connect((address, port))
                fail(f"reachable on {address}")
            except OSError:
                pass
            finally:
                s.close()

        # An edit changes only that cell's text; undo gives back the exact bytes; redo again.
        status, data = request(port, "POST", base + "/api/edit", origin=own, body=edit)
        if status != 200:
            fail(f"the edit: {status} {data!r}")
        with open(song, "rb") as f:
            edited = f.read()
        bass = original.index(b"  channel bass\n", original.index(b"pattern 1 rows"))
        cell = bass + len(b"  channel bass\n     0  ")
        if edited[:cell] != original[:cell] or edited[cell + 3:] != original[cell + 3:] or \
                edited[cell:cell + 3] != b"E-2":
            fail("the edit changed more than the cell: " + edited[cell - 20:cell + 20].decode())
        if json.loads(data)["patterns"][1]["channels"][1]["notes"][0][0] != "E-2":
            fail("the answer does not show the new cell")
        with open(song + ".backup", "rb") as f:
            if f.read() != original:
                fail("the backup is not the version the studio started on")
        status, data = request(port, "POST", base + "/api/edit", origin=own, body=edit)
        if status != 409:
            fail(f"an edit on an old version: {status}")
        status, _ = request(port, "POST", base + "/api/undo", origin=own, body={"version": 2})
        with open(song, "rb") as f:
            if status != 200 or f.read() != original:
                fail("undo did not give back the original bytes")
        status, _ = request(port, "POST", base + "/api/redo", origin=own, body={"version": 3})
        with open(song, "rb") as f:
            if status != 200 or f.read() != edited:
                fail("redo did not give back the edit")
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            code = server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)
            fail("the studio did not end on SIGTERM")
    if code != 0:
        fail(f"the studio ended with {code}")
    print("ok")


main()
