"""OrvixLib from Python: a thin layer over the library's four C calls.

Every call opens one connection to the OrvixService on 127.0.0.1, sends one
text (the client id, "|" and the payload), reads one reply and closes the
connection. It blocks the calling thread until the service answers, with no
time-out of its own, so keep calls off a UI thread; the GIL is released
meanwhile, so other threads run and may call the library at the same time.

    from orvixlib import Library

    orvix = Library()                       # libOrvixLib.so.1 / OrvixLib.dll
    orvix.initialize(5555).raise_for_result()   # stores the port for the process
    reply = orvix.request("ping", client_id=7)
    if reply:                               # true exactly when the result is OK
        print(reply.text)

The port is one setting for the whole process, shared by every Library
object and every thread. The library logs each stage on the process's
standard output descriptor, below Python's sys.stdout: redirect_stdout()
never sees those lines; point descriptor 1 elsewhere with os.dup2() to
capture them.
"""
from __future__ import annotations

import ctypes
import os
import sys
from enum import IntEnum
from typing import Any, Callable, List, NamedTuple, Optional, Union

from ._version import __version__

__all__ = ["ConnectionFailedError", "Library", "OrvixError", "RefusedError", "Reply", "Result",
           "__version__", "default_library_name"]

_INT32_MIN = -(2 ** 31)
_INT32_MAX = 2 ** 31 - 1


class Result(IntEnum):
    """The result code of a call."""

    OK = 0
    """The request was sent and a reply (possibly empty) received."""
    REFUSED = 1
    """Refused before connecting: no port set (0), a bad argument, or the
    socket layer did not start. The library's "E" log line says which."""
    FAILED = -1
    """The connection, send or receive failed. By design no detail is kept;
    the service's own log, or orvix-call, tells more."""


class OrvixError(Exception):
    """A call that did not return OK, raised by Reply.raise_for_result()."""

    def __init__(self, result: Result) -> None:
        super().__init__(f"OrvixLib call returned {result.name} ({int(result)})")
        self.result = result


class RefusedError(OrvixError):
    """Refused before connecting (result 1)."""


class ConnectionFailedError(OrvixError, ConnectionError):
    """The connection, send or receive failed (result -1)."""


class Reply(NamedTuple):
    """What a call gave back: its result and the reply bytes."""

    result: Result
    data: bytes
    """Exactly the reply bytes; empty unless result is OK. A reply as long as
    the capacity may have been cut: one receive delivers at most that many
    bytes and the rest is lost."""

    def __bool__(self) -> bool:
        """True exactly when the call returned OK, even with an empty reply."""
        return self.result is Result.OK

    def raise_for_result(self) -> "Reply":
        """This reply when the result is OK; otherwise raises RefusedError
        (1) or ConnectionFailedError (-1), both OrvixError."""
        if self.result is Result.OK:
            return self
        if self.result is Result.REFUSED:
            raise RefusedError(self.result)
        raise ConnectionFailedError(self.result)

    @property
    def text(self) -> str:
        """The reply decoded as UTF-8."""
        return self.data.decode("utf-8")


def default_library_name() -> str:
    """The library's module name on this platform."""
    if sys.platform == "win32":
        return "OrvixLib.dll"
    if sys.platform == "darwin":
        return "libOrvixLib.1.dylib"
    return "libOrvixLib.so.1"


def _int32(name: str, value: int) -> int:
    if not isinstance(value, int) or not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError(f"{name} must be a 32-bit signed integer, not {value!r}")
    return value


def _capacity(capacity: int) -> int:
    if not isinstance(capacity, int) or not 0 <= capacity < _INT32_MAX:
        raise ValueError(f"capacity must be 0 to {_INT32_MAX - 1}, not {capacity!r}")
    return capacity


def _not_loaded(name: str, explicit: bool, error: OSError) -> str:
    """Where the library was looked for, and how to get one there."""
    if explicit:
        where = f"the path given, {name}"
    elif os.environ.get("ORVIX_LIBRARY"):
        where = f"ORVIX_LIBRARY, {name}"
    else:
        where = (f"this package's folder ({os.path.dirname(os.path.abspath(__file__))}), "
                 f"then {name} as the system searches (LD_LIBRARY_PATH and the loader's "
                 "cache on Linux, the program's folder and PATH on Windows)")
    return (f"OrvixLib's library could not be loaded from {where}: {error}. In a source "
            "tree, build it with 'cmake --workflow --preset default' and set "
            "ORVIX_LIBRARY=build/default/lib/libOrvixLib.so.1; otherwise install the "
            "wheel, which carries it, or Debian's liborvixlib1.")


class Library:
    """The loaded library and its four calls.

    path names the library file. Without it the library is, in this order:
    the file the ORVIX_LIBRARY environment variable names; the copy inside
    this package, where a wheel holds one; the platform's module name,
    searched for as the system searches (LD_LIBRARY_PATH and the loader's
    cache on Linux). The path attribute says which was loaded. On Windows the folder of an explicit path is added with
    os.add_dll_directory(), since Python 3.8 no longer searches PATH or the
    working folder. The calls are cdecl, so the library is loaded with
    ctypes.CDLL (WinDLL would corrupt the stack on 32-bit Windows).
    """

    def __init__(self, path: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
        name = os.fspath(path) if path is not None else os.environ.get("ORVIX_LIBRARY")
        if not name:
            packaged = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    default_library_name())
            name = packaged if os.path.isfile(packaged) else default_library_name()
        if sys.platform == "win32" and os.path.dirname(name):
            name = os.path.abspath(name)
            self._dll_directory = os.add_dll_directory(os.path.dirname(name))
        self.path = name
        try:
            self._dll = ctypes.CDLL(name)
        except OSError as error:
            raise OSError(_not_loaded(name, path is not None, error)) from error
        int32, text, pointer = ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)
        self._declare("initialize", [int32, ctypes.c_void_p, pointer])
        self._declare("initialize_id", [int32, int32, ctypes.c_void_p, pointer])
        self._declare("request", [text, int32, ctypes.c_void_p, pointer])
        self._declare("request_id", [int32, text, int32, ctypes.c_void_p, pointer])

    def _declare(self, name: str, arguments: List[Any]) -> None:
        call = getattr(self._dll, name)
        call.argtypes = arguments
        call.restype = ctypes.c_int32

    def initialize(self, port: int, client_id: Optional[int] = None,
                   capacity: int = 4096) -> Reply:
        """Stores port for every later call of the process and announces the
        client: sends "<client_id>|!orvix_init" and returns the service's
        answer. client_id None makes the plain initialize call (id 0); a
        number makes initialize_id. Port 0 clears the port and is refused.
        The connection goes to the port's low 16 bits.
        """
        _int32("port", port)
        if client_id is None:
            return self._call(capacity, self._dll.initialize, port)
        return self._call(capacity, self._dll.initialize_id, _int32("client_id", client_id), port)

    def request(self, data: Union[str, bytes], client_id: Optional[int] = None,
                capacity: int = 4096) -> Reply:
        """Sends "<client_id>|<data>" to the service and returns its reply.
        A str is sent as UTF-8. data may hold no zero byte, since the library
        takes it up to its first one: such data raises ValueError rather than
        being cut. The whole text may be at most 16383 bytes; a longer one is
        refused (REFUSED). client_id None makes the plain request call (id 0);
        a number makes request_id.
        """
        payload = data.encode("utf-8") if isinstance(data, str) else bytes(data)
        if b"\0" in payload:
            raise ValueError("data holds a zero byte, which would cut it")
        if client_id is None:
            return self._call(capacity, self._dll.request, payload, 0)
        return self._call(capacity, self._dll.request_id, _int32("client_id", client_id),
                          payload, 0)

    @staticmethod
    def _call(capacity: int, call: Callable[..., int], *arguments: Any) -> Reply:
        size = ctypes.c_int32(_capacity(capacity))
        # One byte more than the capacity: the library ends a reply with a zero.
        buffer = ctypes.create_string_buffer(capacity + 1)
        result = Result(call(*arguments, buffer, ctypes.byref(size)))
        if result is not Result.OK:
            return Reply(result, b"")
        return Reply(result, buffer.raw[:size.value])
