#!/usr/bin/env python3
"""A minimal host of OrvixLib in Python, through ctypes.

    orvix_host.py PORT

Loads the library by its module name (libOrvixLib.so.1, or OrvixLib.dll on
Windows) from the system's search path; ORVIX_LIBRARY names another file.
"""
import ctypes
import os
import sys

LIBRARY = os.environ.get("ORVIX_LIBRARY",
                         "OrvixLib.dll" if sys.platform == "win32" else "libOrvixLib.so.1")
REPLY_SIZE = 1024


def load(name):
    library = ctypes.CDLL(name)
    int32, text, size = ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)
    signatures = {
        "initialize": [int32, ctypes.c_char_p, size],
        "initialize_id": [int32, int32, ctypes.c_char_p, size],
        "request": [text, int32, ctypes.c_char_p, size],
        "request_id": [int32, text, int32, ctypes.c_char_p, size],
    }
    for name, arguments in signatures.items():
        call = getattr(library, name)
        call.argtypes = arguments
        call.restype = int32
    return library


def call(function, *arguments):
    """Runs one call with a fresh reply buffer; returns (result, reply bytes)."""
    buffer = ctypes.create_string_buffer(REPLY_SIZE + 1)  # the reply and its zero byte
    size = ctypes.c_int32(REPLY_SIZE)
    result = function(*arguments, buffer, ctypes.byref(size))
    return result, buffer.raw[:size.value] if result == 0 else b""


def main(arguments):
    if len(arguments) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    port = int(arguments[0])
    library = load(LIBRARY)
    outcomes = [
        ("initialize", call(library.initialize, port)),
        ("initialize_id", call(library.initialize_id, 42, port)),
        ("request", call(library.request, b"hello from Python", 0)),
        ("request_id", call(library.request_id, 42, b"hello again", 0)),
    ]
    for name, (result, reply) in outcomes:
        print(f"{name}: {result}, reply {reply!r}", flush=True)
    return 0 if all(result == 0 for _, (result, _) in outcomes) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
