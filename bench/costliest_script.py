#!/usr/bin/env python3
"""The costliest script orvix-service's limits allow, timed.

    bench/costliest_script.py ORVIX_SERVICE

Writes a 64 MiB script of globs whose `?` segments a 64 KiB payload takes
longest to miss, after one rule that answers an initialisation, starts the
service on it, and times one costly request and, while that one is being
matched, a cheap one from another client. Prints both times; the cheap one
must not wait for the costly one.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

LIMIT = 64 * 1024 * 1024


def exchange(port, text):
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.sendall(text)
        reply = b""
        while True:
            piece = client.recv(65536)
            if not piece:
                return reply
            reply += piece


def main():
    service = sys.argv[1]
    rule = '{"match": {"payload": {"glob": "*' + "?a" * 16383 + '*"}}, "reply": {"text": "never"}}'
    parts = ['{"match": {"kind": "init"}, "reply": {"text": "at once"}}']
    size = len(parts[0]) + 16
    while size + len(rule) + 1 < LIMIT:
        parts.append(rule)
        size += len(rule) + 1
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "costliest.json")
        with open(script, "w") as file:
            file.write('{"rules": [' + ",".join(parts) + "]}")
        process = subprocess.Popen([service, "--port", "0", "--script", script], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            port = int(process.stdout.readline())
            costly = {}
            started = time.monotonic()

            def ask():
                # Sent in pieces of at most 16 KiB each would be matched in
                # part; a single send of 64 KiB on loopback arrives whole
                # when nothing else loads the machine.
                exchange(port, b"1|" + b"b" * 65000)
                costly["seconds"] = time.monotonic() - started

            worker = threading.Thread(target=ask)
            worker.start()
            time.sleep(0.5)
            cheap_started = time.monotonic()
            assert exchange(port, b"2|!orvix_init") == b"at once"
            cheap = time.monotonic() - cheap_started
            worker.join()
        finally:
            process.terminate()
            process.wait()
    print(f"rules: {len(parts)}, script: {size / 1048576:.1f} MiB")
    print(f"the costly request (a 64 KiB payload against every rule): {costly['seconds']:.1f} s")
    print(f"a cheap request from another client meanwhile: {cheap * 1000:.2f} ms")


if __name__ == "__main__":
    main()
