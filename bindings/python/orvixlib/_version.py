"""The package's version: the one the library's header gives.

In the source tree it is read from include/orvixlib.h; a built wheel carries
it written out in this file instead.
"""
import os
import re


def _from_header() -> str:
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                          "..", "..", "..", "include", "orvixlib.h")
    try:
        with open(header, encoding="ascii") as text:
            found = dict(re.findall(r"^#define ORVIX_VERSION_(MAJOR|MINOR|PATCH) (\d+)$",
                                    text.read(), re.MULTILINE))
        return f"{found['MAJOR']}.{found['MINOR']}.{found['PATCH']}"
    except (OSError, KeyError):
        return "0+unknown"


__version__ = _from_header()
