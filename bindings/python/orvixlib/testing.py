"""A scripted stand-in for the OrvixService, for testing your own host.

FakeService starts the orvix-service that the wheel carries, on a free
port, with rules given as Python data; it records every exchange, which a
test reads back, and stops the service when the block ends, also when the
test fails. Its rules can change while it runs, on the same port.

    from orvixlib.testing import FakeService, reply, reset

    with FakeService() as service, service.scope() as scope:
        scope.answer([{"match": {"payload": "ping"}, "reply": reply("pong")},
                      {"match": {"payload": {"glob": "drop*"}}, "reply": reset()}])
        library = orvixlib.Library()
        library.initialize(scope.port, client_id=scope.client_id)
        assert library.request("ping", client_id=scope.client_id).text == "pong"
        scope.wait_for(1, payload="ping")

OrvixLib talks to one port per process, so tests that run in parallel in one
process share one service: each takes a scope, its own client id, whose
rules answer only that id and whose exchanges are only that id's. The
service is the one inside this package, never one on PATH; ORVIX_SERVICE
(or service=) names another. It ends when the process that started it
ends, however that ends: its standard input is its lifeline. With pytest
installed, the orvix_service fixture gives a scope on a service shared by
the session.
"""
from __future__ import annotations

import base64
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from typing import IO, Any, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

__all__ = ["Exchange", "FakeService", "ServiceError", "ServiceScope", "close", "hang", "next_client_id",
           "packaged_service", "reply", "reset"]

Rule = Dict[str, Any]
PathLike = Union[str, "os.PathLike[str]"]

# How long the service may take to print its port, to answer a command,
# and to stop.
_START_SECONDS = 30.0
_COMMAND_SECONDS = 30.0
_STOP_SECONDS = 10.0
# Client ids handed out to scopes: far from the small ids tests pick by hand.
_client_ids = itertools.count(1_000_000)
_client_ids_lock = threading.Lock()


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
    """"answered", "closed", "reset", "hung", "cut_off", "idle", "evicted",
    "stopped", "no_request", "failed" or "unreachable" (the proxy could not
    reach the real service)."""
    nearest: Tuple[Tuple[str, Tuple[str, ...]], ...] = ()
    """For a request strict rules did not match: the rules nearest to it,
    each with the match keys it differed in."""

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
          split_at: Optional[int] = None, pieces: Optional[int] = None,
          reset_after: Optional[int] = None) -> Rule:
    """A reply: text (with {id}, {payload} and {text} filled in), or bytes as
    they are; after delay_ms; in two parts split_ms apart (the first
    split_at bytes, or half), or in `pieces` even parts split_ms apart; or
    its first reset_after bytes, then a reset."""
    answer: Rule = ({"base64": base64.b64encode(text).decode("ascii")} if isinstance(text, bytes)
                    else {"text": text})
    return _with(answer, delay_ms, {"split_ms": split_ms, "split_at": split_at, "pieces": pieces,
                                    "reset_after": reset_after})


def close(*, delay_ms: Optional[int] = None) -> Rule:
    """An orderly close with nothing sent: the host's call returns 0 with an
    empty reply."""
    return _with({"close": True}, delay_ms, {})


def reset(*, delay_ms: Optional[int] = None) -> Rule:
    """A reset: the host's call fails (-1)."""
    return _with({"reset": True}, delay_ms, {})


def hang() -> Rule:
    """Nothing at all until the host closes or the service stops: the host's
    call waits as long as it waits for a hung service."""
    return {"hang": True}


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
    if not os.access(packaged, os.X_OK):
        os.chmod(packaged, os.stat(packaged).st_mode | 0o111)
    return packaged


def _match(match: Dict[str, Any], client_id: Optional[int]) -> Dict[str, Any]:
    keys = {key: value for key, value in match.items() if value is not None}
    if client_id is not None:
        keys["id"] = client_id
    return keys


def _fits(exchange: Exchange, match: Dict[str, Any]) -> bool:
    """Whether an exchange fits a match of exact values (the helpers' own
    order check; the service itself matches waits)."""
    request = exchange.request
    for key, wanted in match.items():
        if key == "id" and exchange.id != wanted:
            return False
        if key == "kind" and exchange.kind != wanted:
            return False
        for name, got in (("payload", exchange.payload), ("text", request)):
            if key != name:
                continue
            if got is None:
                return False
            if isinstance(wanted, dict):
                how, value = next(iter(wanted.items()))
                value_bytes = value.encode("utf-8")
                if how == "exact" and got != value_bytes:
                    return False
                if how == "prefix" and not got.startswith(value_bytes):
                    return False
                if how == "glob":
                    raise ValueError("assert_order takes exact or prefix matches; wait_for takes globs")
            elif got != (wanted.encode("utf-8") if isinstance(wanted, str) else wanted):
                return False
    return True


def _described(exchange: Exchange) -> str:
    request = exchange.request.decode("utf-8", "replace") if exchange.request is not None else "(nothing)"
    line = f"{request!r} -> {exchange.ended} by {exchange.rule or 'nothing'}"
    for rule, differing in exchange.nearest:
        line += f"\n      nearest rule {rule!r} differed in {', '.join(differing)}"
    return line


class FakeService:
    """orvix-service with rules, on a free port, recording every exchange.

    rules and default are the script's "rules" and "default" (docs/testing.md;
    default may be a bare reply(...)); strict resets what no rule answers;
    script names a script or record file instead; forward=PORT passes what
    no rule answers to a real service there; record names where the record
    goes (a temporary file by default); options are further orvix-service
    options. Use it as a context manager, or call start() and stop(). One
    service serves every test of a process: give each test a scope().
    """

    def __init__(self, rules: Optional[Sequence[Rule]] = None, *, default: Optional[Rule] = None,
                 strict: bool = False, script: Optional[PathLike] = None, forward: Optional[int] = None,
                 record: Optional[PathLike] = None, options: Sequence[str] = (),
                 service: Optional[PathLike] = None) -> None:
        if script is not None and (rules is not None or default is not None):
            raise ValueError("give rules or a script file, not both")
        self._rules = list(rules) if rules is not None else None
        self._default = default
        self._strict = strict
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
        # The control channel: answers by sequence number, from a reader thread.
        self._lock = threading.Lock()
        self._answered = threading.Condition(self._lock)
        self._answers: Dict[int, Dict[str, Any]] = {}
        self._sequence = itertools.count(1)
        self._channel_open = False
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
        try:
            arguments = [program, "--port", "0", "--control", "--record", self.record_path]
            if self._script is not None:
                arguments += ["--script", self._script]
            elif self._rules is not None or self._default is not None or self._strict:
                arguments += ["--script", self._write_script()]
            if self._forward is not None:
                arguments += ["--forward", str(self._forward)]
            arguments += self._options
            self._log_path = os.path.join(self._folder, "service.log")
            with open(self._log_path, "wb") as log:
                try:
                    # Its standard input is the control channel and its
                    # lifeline: only this process holds the other end.
                    self._process = subprocess.Popen(arguments, stdin=subprocess.PIPE,
                                                     stdout=subprocess.PIPE, stderr=log)
                except OSError as error:
                    raise ServiceError(f"cannot start {program}: {error}") from error
            self.port = self._read_port(program)
        except BaseException:
            self.stop()
            self._clean_up()
            raise

    def stop(self) -> None:
        """Stops the service (its control channel closed, then SIGTERM, then
        a kill if it lingers). Its exchanges and log stay readable until the
        next start; its temporary files go."""
        process, self._process = self._process, None
        if process is None:
            return
        with self._lock:
            self._channel_open = False
            self._answered.notify_all()
        try:
            if process.stdin is not None:
                process.stdin.close()
        except OSError:
            pass
        try:
            process.wait(timeout=_STOP_SECONDS)
        except subprocess.TimeoutExpired:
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

    # --- Rules while it runs ------------------------------------------------

    def answer(self, rules: Sequence[Rule], default: Optional[Rule] = None, *, strict: bool = False) -> None:
        """Answers by these rules from now on, for every client without a
        scope of its own; the port and the record stay."""
        if self._process is None:
            self._rules, self._default, self._strict, self._script = list(rules), default, strict, None
            return
        self._command(_rule_command("rules", None, rules, default, strict))

    def add(self, rules: Sequence[Rule], default: Optional[Rule] = None) -> None:
        """Adds rules after those every client is answered by."""
        self._command(_rule_command("add", None, rules, default, False))

    def reset(self) -> None:
        """Goes back to the rules the service started with."""
        self._command({"op": "reset"})

    def scope(self, client_id: Optional[int] = None) -> "ServiceScope":
        """A scope of its own for one test: a client id (a fresh one unless
        given) whose rules answer only it and whose exchanges are only its."""
        if self._process is None:
            raise ServiceError("the service has not been started")
        return ServiceScope(self, client_id if client_id is not None else next_client_id())

    # --- What a test reads --------------------------------------------------

    @property
    def pid(self) -> Optional[int]:
        """The service's process id while it runs."""
        return self._process.pid if self._process is not None else None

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

    def wait_for(self, count: int = 1, *, within: float = 5.0, ended: Optional[str] = None,
                 rule: Optional[str] = None, **match: Any) -> List[Exchange]:
        """Waits until `count` exchanges fit the match keys (kind, id,
        payload, text, as a rule's; ended; rule), answered by the service as
        they are recorded; raises AssertionError, saying what came, when
        they have not in `within` seconds. count=0: none in that time."""
        return self._wait(count, within, ended, rule, _match(match, None), None)

    # --- Inside ---------------------------------------------------------------

    def _wait(self, count: int, within: float, ended: Optional[str], rule: Optional[str],
              match: Dict[str, Any], client_id: Optional[int]) -> List[Exchange]:
        answer = self._command(_wait_command(count, within, ended, rule, match),
                               timeout=within + _COMMAND_SECONDS, check=False)
        came = [e for e in self.exchanges() if client_id is None or e.id == client_id]
        if not answer.get("ok"):
            if "found" not in answer:
                raise ServiceError(f"orvix-service refused the wait: {answer.get('error')}")
            whom = f" of client {client_id}" if client_id is not None else ""
            wanted = {key: value for key, value in match.items() if key != "id"}
            if ended is not None:
                wanted["ended"] = ended
            if rule is not None:
                wanted["rule"] = rule
            what = "\n".join("    " + _described(e) for e in came) or "    nothing"
            raise AssertionError(f"waited {within:g} s for {count} exchange(s){whom} matching {wanted}; "
                                 f"found {answer['found']}. What came{whom}:\n{what}")
        return came

    def _command(self, command: Dict[str, Any], *, timeout: float = _COMMAND_SECONDS,
                 check: bool = True) -> Dict[str, Any]:
        process = self._process
        if process is None or process.stdin is None:
            raise ServiceError("the service has not been started")
        with self._lock:
            sequence = next(self._sequence)
            line = json.dumps(dict(command, seq=sequence)) + "\n"
            try:
                process.stdin.write(line.encode("utf-8"))
                process.stdin.flush()
            except OSError as error:
                raise ServiceError(f"orvix-service has gone: {self._read_log().strip()}") from error
            deadline = time.monotonic() + timeout
            while sequence not in self._answers:
                left = deadline - time.monotonic()
                if not self._channel_open or left <= 0:
                    words = self._read_log().strip() or "(nothing on its standard error)"
                    raise ServiceError(f"orvix-service did not answer {command.get('op')}: {words}")
                self._answered.wait(left)
            answer = self._answers.pop(sequence)
        if check and not answer.get("ok"):
            raise ServiceError(f"orvix-service refused it: {answer.get('error')}")
        return answer

    def _read_answers(self, output: IO[bytes]) -> None:
        for line in output:
            try:
                answer = json.loads(line)
            except ValueError:
                continue
            with self._lock:
                if isinstance(answer, dict) and isinstance(answer.get("seq"), int):
                    self._answers[answer["seq"]] = answer
                    self._answered.notify_all()
        with self._lock:
            self._channel_open = False
            self._answered.notify_all()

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
        script = _rule_command("rules", None, self._rules or [], self._default, self._strict)
        del script["op"]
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
            with self._lock:
                self._channel_open = True
            threading.Thread(target=self._read_answers, args=(output,), daemon=True).start()
            return int(first)
        self.stop()
        words = self.log().strip() or "(nothing on its standard error)"
        raise ServiceError(f"{program} did not start: {words}")

    def _clean_up(self) -> None:
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None
        self._log_path = None


def _wait_command(count: int, within: float, ended: Optional[str], rule: Optional[str],
                  match: Dict[str, Any]) -> Dict[str, Any]:
    command: Dict[str, Any] = {"op": "wait", "count": count, "within_ms": int(within * 1000)}
    if match:
        command["match"] = match
    if ended is not None:
        command["ended"] = ended
    if rule is not None:
        command["rule"] = rule
    return command


def next_client_id() -> int:
    """A client id no other scope of this process has."""
    with _client_ids_lock:
        return next(_client_ids)


def _rule_command(op: str, client_id: Optional[int], rules: Sequence[Rule], default: Optional[Rule],
                  strict: bool) -> Dict[str, Any]:
    command: Dict[str, Any] = {"op": op, "rules": list(rules)}
    if client_id is not None:
        command["scope"] = client_id
    if default is not None:
        # A bare reply (reply(...)) is the default's answer.
        bare = "reply" not in default and "replies" not in default
        command["default"] = {"reply": default} if bare else default
    if strict:
        command["strict"] = True
    return command


class ServiceScope:
    """One test's part of a shared FakeService: its own client id, rules that
    answer only that id (before the service's shared ones), and only that
    id's exchanges. Use it as a context manager: at its end its rules go,
    and under strict rules what none of them matched fails the test."""

    def __init__(self, service: FakeService, client_id: int) -> None:
        self.service = service
        self.client_id = client_id
        self._strict = False

    def __enter__(self) -> "ServiceScope":
        return self

    def __exit__(self, failure: Any, *rest: Any) -> None:
        self.close(check=failure is None)

    @property
    def port(self) -> int:
        return self.service.port

    def answer(self, rules: Sequence[Rule], default: Optional[Rule] = None, *, strict: bool = False) -> None:
        """Answers this client id by these rules from now on; strict resets
        what none of them (nor the shared rules) answers, and lists it at
        the scope's end."""
        self.service._command(_rule_command("rules", self.client_id, rules, default, strict))
        self._strict = strict

    def add(self, rules: Sequence[Rule], default: Optional[Rule] = None) -> None:
        """Adds rules after this client id's own."""
        self.service._command(_rule_command("add", self.client_id, rules, default, False))

    def reset(self) -> None:
        """Drops this client id's rules: the shared ones answer it again."""
        self.service._command({"op": "reset", "scope": self.client_id})
        self._strict = False

    def exchanges(self) -> List[Exchange]:
        """This client id's exchanges so far, in order."""
        return [e for e in self.service.exchanges() if e.id == self.client_id]

    def unmatched(self) -> List[Exchange]:
        """This client id's requests that strict rules did not match."""
        return [e for e in self.exchanges() if e.rule == "unmatched"]

    def wait_for(self, count: int = 1, *, within: float = 5.0, ended: Optional[str] = None,
                 rule: Optional[str] = None, **match: Any) -> List[Exchange]:
        """Waits until `count` of this id's exchanges fit the match keys
        (kind, payload, text, as a rule's; ended; rule); raises
        AssertionError with what came when they have not in `within`
        seconds. Returns this id's exchanges."""
        return self.service._wait(count, within, ended, rule, _match(match, self.client_id), self.client_id)

    def assert_count(self, count: int, *, within: float = 0.0, ended: Optional[str] = None,
                     rule: Optional[str] = None, **match: Any) -> None:
        """Exactly `count` of this id's exchanges fit (0 included), once
        `within` seconds have passed for more to come."""
        keys = _match(match, self.client_id)
        # For none: none comes in the time. Otherwise that many come, then no more.
        self.service._wait(count, within, ended, rule, keys, self.client_id)
        found = self.service._command(_wait_command(count + 1, 0, ended, rule, keys), check=False)["found"]
        if found != count:
            what = "\n".join("    " + _described(e) for e in self.exchanges()) or "    nothing"
            raise AssertionError(f"{found} exchange(s) of client {self.client_id} matching {match}, "
                                 f"not {count}. What came:\n{what}")

    def assert_order(self, *matches: Dict[str, Any]) -> None:
        """This id's exchanges hold ones fitting each match in turn (exact
        values, or {"prefix": ...}), others between them allowed."""
        came = self.exchanges()
        at = 0
        for number, match in enumerate(matches):
            while at < len(came) and not _fits(came[at], match):
                at += 1
            if at == len(came):
                what = "\n".join("    " + _described(e) for e in came) or "    nothing"
                raise AssertionError(f"no exchange of client {self.client_id} fits {match} "
                                     f"(match {number + 1} of {len(matches)}) in turn. What came:\n{what}")
            at += 1

    def close(self, check: bool = True) -> None:
        """Drops this id's rules; under strict rules, raises AssertionError
        listing what none of them matched (unless check is False)."""
        strict, unmatched = self._strict, self.unmatched() if self._strict else []
        if self.service._process is not None:
            self.reset()
        if check and strict and unmatched:
            what = "\n".join("    " + _described(e) for e in unmatched)
            raise AssertionError(f"{len(unmatched)} request(s) of client {self.client_id} matched no rule:\n{what}")


def _bytes_of(field: Optional[Dict[str, str]]) -> Optional[bytes]:
    if field is None:
        return None
    if "text" in field:
        return field["text"].encode("utf-8")
    return base64.b64decode(field["base64"])


def _exchange(line: Dict[str, Any]) -> Exchange:
    nearest = tuple((miss["rule"], tuple(miss["differing"])) for miss in line.get("nearest", ()))
    return Exchange(time=line["time"], id=line["id"], kind=line["kind"],
                    request=_bytes_of(line["request"]), reply=_bytes_of(line["reply"]),
                    rule=line["rule"], duration_ms=float(line["duration_ms"]), ended=line["ended"],
                    nearest=nearest)


def main() -> None:
    """The orvix-service console script: runs the packaged service with this
    process's arguments. On POSIX the service takes this process's place, so
    a signal to it (SIGTERM) reaches the service itself."""
    program = _service_program(None)
    if os.name == "posix":
        os.execv(program, [program, *sys.argv[1:]])
    completed = subprocess.run([program, *sys.argv[1:]])
    sys.exit(completed.returncode)
