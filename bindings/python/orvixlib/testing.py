"""A scripted stand-in for the OrvixService, for testing your own host.

FakeService starts the orvix-service that the wheel carries, on a free
port, with rules given as Python data; it records every exchange, which a
test reads back, and stops the service when the block ends, also when the
test fails.

    from orvixlib.testing import FakeService, reply, reset

    with FakeService([{"match": {"payload": "ping"}, "reply": reply("pong")},
                      {"match": {"payload": {"glob": "drop*"}}, "reply": reset()}]) as service:
        library = orvixlib.Library()
        library.initialize(service.port)
        assert library.request("ping").text == "pong"
        assert [e.request for e in service.exchanges()] == [b"0|!orvix_init", b"0|ping"]

The rules are the script format of docs/testing.md. The service is the one
inside this package, never one on PATH; ORVIX_SERVICE (or service=) names
another. With pytest installed, the orvix_service fixture gives a started
FakeService.
"""
from __future__ import annotations

import base64
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import threading
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Union

__all__ = ["Exchange", "FakeService", "ServiceError", "close", "packaged_service", "reply", "reset"]

Rule = Dict[str, Any]
PathLike = Union[str, "os.PathLike[str]"]

# How long the service may take to print its port, and to stop.
_START_SECONDS = 30.0
_STOP_SECONDS = 10.0
# The glibc that the Linux orvix-service of the wheels needs.
_SERVICE_GLIBC = (2, 34)


class ServiceError(RuntimeError):
    """orvix-service could not be found or started, or refused its script;
    the message carries the service's own words."""


class Exchange(NamedTuple):
    """One connection as the service recorded it when it ended."""

    time: str
    id: Optional[int]
    kind: Optional[str]
    """"init", "request", "other", or None when nothing was sent."""
    request: Optional[bytes]
    reply: Optional[bytes]
    """The bytes sent back, or None when the connection was not answered."""
    rule: Optional[str]
    """What answered: a rule's name, "default", "plain" or "forward"."""
    duration_ms: float
    ended: str
    """"answered", "closed", "reset", "cut_off", "idle", "evicted", "stopped",
    "no_request", "failed" or "unreachable" (the proxy could not reach the
    real service)."""

    @property
    def payload(self) -> Optional[bytes]:
        """The request after its first "|"."""
        if self.request is None:
            return None
        return self.request.split(b"|", 1)[1] if b"|" in self.request else self.request


def _with(answer: Rule, delay_ms: Optional[int], extra: Dict[str, Any]) -> Rule:
    if delay_ms is not None:
        answer["delay_ms"] = delay_ms
    answer.update({key: value for key, value in extra.items() if value is not None})
    return answer


def reply(text: Union[str, bytes], *, delay_ms: Optional[int] = None, split_ms: Optional[int] = None,
          split_at: Optional[int] = None) -> Rule:
    """A reply: text (with {id}, {payload} and {text} filled in), or bytes as
    they are; after delay_ms, in two parts split_ms apart."""
    answer: Rule = ({"base64": base64.b64encode(text).decode("ascii")} if isinstance(text, bytes)
                    else {"text": text})
    return _with(answer, delay_ms, {"split_ms": split_ms, "split_at": split_at})


def close(*, delay_ms: Optional[int] = None) -> Rule:
    """An orderly close with nothing sent: the host's call returns 0 with an
    empty reply."""
    return _with({"close": True}, delay_ms, {})


def reset(*, delay_ms: Optional[int] = None) -> Rule:
    """A reset: the host's call fails (-1)."""
    return _with({"reset": True}, delay_ms, {})


def packaged_service() -> Optional[str]:
    """The orvix-service inside this package, or None (a source install)."""
    name = "orvix-service.exe" if os.name == "nt" else "orvix-service"
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", name)
    return path if os.path.isfile(path) else None


def _service_program(service: Optional[PathLike]) -> str:
    if service is not None:
        return os.fspath(service)
    named = os.environ.get("ORVIX_SERVICE")
    if named:
        return named
    packaged = packaged_service()
    if packaged is None:
        raise ServiceError("this orvixlib carries no orvix-service (it was installed from source, "
                           "not from a wheel): install the wheel, or set ORVIX_SERVICE to an "
                           "orvix-service program")
    _check_glibc(packaged)
    if not os.access(packaged, os.X_OK):
        os.chmod(packaged, os.stat(packaged).st_mode | 0o111)
    return packaged


def _check_glibc(program: str) -> None:
    if not sys.platform.startswith("linux"):
        return
    name, version = platform.libc_ver()
    if name != "glibc" or not version:
        return
    found = tuple(int(part) for part in version.split(".")[:2])
    if found < _SERVICE_GLIBC:
        raise ServiceError(f"{program} needs glibc {_SERVICE_GLIBC[0]}.{_SERVICE_GLIBC[1]} or later "
                           f"and this system has {version}: set ORVIX_SERVICE to an orvix-service "
                           "built for it")


class FakeService:
    """orvix-service with rules, on a free port, recording every exchange.

    rules and default are the script's "rules" and "default" (docs/testing.md;
    default may be a bare reply(...));
    script names a script or record file instead; forward=PORT passes what no
    rule answers to a real service there; record names where the record goes
    (a temporary file by default); options are further orvix-service options.
    Use it as a context manager, or call start() and stop().
    """

    def __init__(self, rules: Optional[Sequence[Rule]] = None, *, default: Optional[Rule] = None,
                 script: Optional[PathLike] = None, forward: Optional[int] = None,
                 record: Optional[PathLike] = None, options: Sequence[str] = (),
                 service: Optional[PathLike] = None) -> None:
        if script is not None and (rules is not None or default is not None):
            raise ValueError("give rules or a script file, not both")
        self._rules = list(rules) if rules is not None else None
        self._default = default
        self._script = os.fspath(script) if script is not None else None
        self._forward = forward
        self._record = os.fspath(record) if record is not None else None
        self._options = list(options)
        self._service = service
        self._process: Optional["subprocess.Popen[bytes]"] = None
        self._folder: Optional[str] = None
        self._log_path: Optional[str] = None
        self._ended: Optional[List[Exchange]] = None  # the record and log once stopped
        self._ended_log = ""
        self.port = 0

    # --- Lifetime -------------------------------------------------------

    def __enter__(self) -> "FakeService":
        self.start()
        return self

    def __exit__(self, *failure: Any) -> None:
        self.stop()

    def start(self) -> None:
        """Starts the service and waits until it listens. Raises ServiceError
        with the service's words when it does not start."""
        if self._process is not None:
            return
        program = _service_program(self._service)
        self._ended, self._ended_log = None, ""
        self._folder = tempfile.mkdtemp(prefix="orvix-fake-service-")
        arguments = [program, "--port", "0", "--record", self.record_path]
        if self._script is not None:
            arguments += ["--script", self._script]
        elif self._rules is not None or self._default is not None:
            arguments += ["--script", self._write_script()]
        if self._forward is not None:
            arguments += ["--forward", str(self._forward)]
        arguments += self._options
        self._log_path = os.path.join(self._folder, "service.log")
        with open(self._log_path, "wb") as log:
            try:
                self._process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL,
                                                 stdout=subprocess.PIPE, stderr=log)
            except OSError as error:
                self._clean_up()
                raise ServiceError(f"cannot start {program}: {error}") from error
        self.port = self._read_port(program)

    def stop(self) -> None:
        """Stops the service (SIGTERM, then a kill if it lingers). Its
        exchanges and log stay readable until the next start; its temporary
        files go."""
        process, self._process = self._process, None
        if process is None:
            return
        process.terminate()
        try:
            process.wait(timeout=_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if process.stdout is not None:
            process.stdout.close()
        self._ended = self._read_record()
        self._ended_log = self._read_log()
        self._clean_up()

    def answer(self, rules: Sequence[Rule], default: Optional[Rule] = None) -> None:
        """Starts the service again with these rules (on a new port)."""
        self.stop()
        self._rules, self._default, self._script = list(rules), default, None
        self.start()

    # --- What a test reads --------------------------------------------------

    @property
    def record_path(self) -> str:
        if self._record is not None:
            return self._record
        if self._folder is None:
            raise ServiceError("the service has not been started")
        return os.path.join(self._folder, "record.jsonl")

    def exchanges(self) -> List[Exchange]:
        """Every connection that has ended so far, in order, from the record."""
        return self._ended if self._ended is not None else self._read_record()

    def log(self) -> str:
        """The service's own log so far (its standard error)."""
        return self._ended_log if self._ended is not None else self._read_log()

    # --- Inside ---------------------------------------------------------------

    def _read_record(self) -> List[Exchange]:
        if self._record is None and self._folder is None:
            return []
        try:
            with open(self.record_path, "rb") as record:
                content = record.read()
        except FileNotFoundError:
            return []
        # Only whole lines: the service may be writing the next one now.
        whole = content[:content.rfind(b"\n") + 1].decode("utf-8")
        return [_exchange(json.loads(line)) for line in whole.split("\n") if line.strip()]

    def _read_log(self) -> str:
        if self._log_path is None or not os.path.exists(self._log_path):
            return ""
        with open(self._log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def _write_script(self) -> str:
        assert self._folder is not None
        script: Dict[str, Any] = {"rules": self._rules or []}
        if self._default is not None:
            # A bare reply (reply(...)) is the default's answer.
            bare = "reply" not in self._default and "replies" not in self._default
            script["default"] = {"reply": self._default} if bare else self._default
        path = os.path.join(self._folder, "script.json")
        with open(path, "w", encoding="utf-8") as file:
            json.dump(script, file, indent=2)
        return path

    def _read_port(self, program: str) -> int:
        process = self._process
        assert process is not None and process.stdout is not None
        output = process.stdout
        line: List[bytes] = []
        reader = threading.Thread(target=lambda: line.append(output.readline()), daemon=True)
        reader.start()
        reader.join(_START_SECONDS)
        first = line[0].strip() if line else b""
        if first.isdigit():
            return int(first)
        self.stop()
        words = self.log().strip() or "(nothing on its standard error)"
        raise ServiceError(f"{program} did not start: {words}")

    def _clean_up(self) -> None:
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None
        self._log_path = None


def _bytes_of(field: Optional[Dict[str, str]]) -> Optional[bytes]:
    if field is None:
        return None
    if "text" in field:
        return field["text"].encode("utf-8")
    return base64.b64decode(field["base64"])


def _exchange(line: Dict[str, Any]) -> Exchange:
    return Exchange(time=line["time"], id=line["id"], kind=line["kind"],
                    request=_bytes_of(line["request"]), reply=_bytes_of(line["reply"]),
                    rule=line["rule"], duration_ms=float(line["duration_ms"]), ended=line["ended"])


def main() -> None:
    """The orvix-service console script: runs the packaged service with this
    process's arguments."""
    program = _service_program(None)
    completed = subprocess.run([program, *sys.argv[1:]])
    sys.exit(completed.returncode)
