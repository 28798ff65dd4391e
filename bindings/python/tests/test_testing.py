"""orvixlib.testing as a test author uses it, with no pytest: rules given as
Python data, the exchanges read back, and each way it fails saying why in
the service's own words.

The service is the package's own when the package is installed from a
wheel; from the source tree, ORVIX_SERVICE names the build's.
"""
import os
import select
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import orvixlib
from orvixlib import Library, Result
from orvixlib.testing import FakeService, ServiceError, close, hang, packaged_service, reply, reset

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_orvixlib import CapturedOutput  # noqa: E402  (the library's log kept off the test's output)


class FakeServiceTest(unittest.TestCase):
    def setUp(self):
        self.library = Library()

    def call(self, method, *arguments, **keywords):
        with CapturedOutput():
            return method(*arguments, **keywords)

    def test_rules_answer_and_the_exchanges_come_back(self):
        rules = [
            {"name": "welcome", "match": {"kind": "init"}, "reply": reply("WELCOME {id}")},
            {"match": {"payload": "balance alice"}, "reply": reply("12.50")},
            {"match": {"payload": "raw"}, "reply": reply(b"\x00\xff raw")},
            {"match": {"payload": "bye"}, "reply": close()},
            {"match": {"payload": {"glob": "balance mall*"}}, "reply": reset()},
        ]
        with FakeService(rules, default=reply("ERR unknown")) as service:
            self.assertEqual(b"WELCOME 7", self.call(self.library.initialize, service.port, client_id=7).data)
            cases = [
                ("balance alice", Result.OK, b"12.50"),
                ("raw", Result.OK, b"\x00\xff raw"),
                ("bye", Result.OK, b""),
                ("balance mallory", Result.FAILED, b""),
                ("anything", Result.OK, b"ERR unknown"),
            ]
            for payload, result, data in cases:
                with self.subTest(payload):
                    got = self.call(self.library.request, payload, client_id=7)
                    self.assertEqual((result, data), (got.result, got.data))
            during = service.exchanges()
        self.assertEqual([b"7|!orvix_init"] + [b"7|" + c[0].encode() for c in cases],
                         [exchange.request for exchange in during])
        self.assertEqual(["answered", "answered", "answered", "closed", "reset", "answered"],
                         [exchange.ended for exchange in during])
        self.assertEqual("welcome", during[0].rule)
        self.assertEqual(b"\x00\xff raw", during[2].reply)
        self.assertEqual(b"balance mallory", during[4].payload)
        self.assertEqual(during, service.exchanges(), "the exchanges stay readable after the block")

    def test_a_line_the_service_is_still_writing_is_not_read(self):
        with FakeService([], default=reply("x")) as service:
            self.call(self.library.initialize, service.port)
            # As a reader meets the record while the next line is half out.
            with open(service.record_path, "ab") as record:
                record.write(b'{"ended": "answ')
            self.assertEqual([b"0|!orvix_init"], [exchange.request for exchange in service.exchanges()])

    def test_a_rule_the_service_refuses_is_said_in_its_own_words(self):
        with self.assertRaises(ServiceError) as raised:
            FakeService([{"match": {"kind": "ask"}, "reply": reply("x")}]).start()
        self.assertIn("/rules/0/match/kind: must be \"init\", \"request\" or \"other\"", str(raised.exception))

    def test_a_service_that_cannot_listen_says_why(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            with self.assertRaises(ServiceError) as raised:
                FakeService([], options=["--port", str(port)]).start()
        self.assertIn(f"cannot listen on 127.0.0.1:{port}", str(raised.exception))

    def test_a_program_that_is_not_there_is_said(self):
        with self.assertRaises(ServiceError) as raised:
            FakeService([], service="/nonexistent/orvix-service").start()
        self.assertIn("/nonexistent/orvix-service", str(raised.exception))

    def test_the_service_comes_from_the_package_never_from_path(self):
        folder = tempfile.mkdtemp()
        planted = os.path.join(folder, "orvix-service")
        with open(planted, "w") as script:
            script.write("#!/bin/sh\necho 1\n")
        os.chmod(planted, stat.S_IRWXU)
        environment = {key: value for key, value in os.environ.items() if key != "ORVIX_SERVICE"}
        environment["PATH"] = folder + os.pathsep + environment.get("PATH", "")
        with mock.patch.dict(os.environ, environment, clear=True):
            if packaged_service() is None:
                with self.assertRaises(ServiceError) as raised:
                    FakeService([]).start()
                self.assertIn("carries no orvix-service", str(raised.exception))
            else:
                with FakeService([]) as service:
                    self.assertNotEqual(1, service.port)
                    self.assertEqual(b"OK 0", self.call(self.library.initialize, service.port).data)


def _gone_within(pid, seconds):
    """Whether process `pid` has ended within `seconds`. It is not ours to
    wait for: on Linux its process descriptor becomes readable at its end;
    elsewhere it is looked for again each 50 ms."""
    if hasattr(os, "pidfd_open"):
        try:
            descriptor = os.pidfd_open(pid)
        except ProcessLookupError:
            return True
        try:
            return bool(select.select([descriptor], [], [], seconds)[0])
        finally:
            os.close(descriptor)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


class SharedServiceTest(unittest.TestCase):
    """One service for parallel tests: scopes, rules changed while it runs,
    waits and verification."""

    @classmethod
    def setUpClass(cls):
        cls.service = FakeService()
        cls.service.start()
        cls.library = Library()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        # OrvixLib talks to one port per process: this class's service's.
        self.call(self.library.initialize, self.service.port)

    def call(self, method, *arguments, **keywords):
        with CapturedOutput():
            return method(*arguments, **keywords)

    def test_rules_change_while_it_runs_on_the_same_port(self):
        port = self.service.port
        with self.service.scope() as scope:
            self.assertEqual(b"x", self.call(self.library.request, "x", client_id=scope.client_id).data)
            scope.answer([{"match": {"payload": "x"}, "reply": reply("changed")}])
            self.assertEqual(b"changed", self.call(self.library.request, "x", client_id=scope.client_id).data)
            scope.add([{"match": {"payload": "y"}, "reply": reply("added")}])
            self.assertEqual(b"added", self.call(self.library.request, "y", client_id=scope.client_id).data)
        self.assertEqual(port, self.service.port)

    def test_parallel_scopes_each_answer_and_read_only_their_own_id(self):
        scopes = [self.service.scope() for _ in range(4)]
        for number, scope in enumerate(scopes):
            scope.answer([{"match": {"payload": "balance"}, "reply": reply(f"balance {number}")}])
        got = {}

        def ask(number, scope):
            got[number] = [self.library.request("balance", client_id=scope.client_id).text for _ in range(25)]

        with CapturedOutput():
            threads = [threading.Thread(target=ask, args=pair) for pair in enumerate(scopes)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        for number, scope in enumerate(scopes):
            self.assertEqual([f"balance {number}"] * 25, got[number])
            self.assertEqual(25, len(scope.exchanges()))
            scope.close()

    def test_a_wait_returns_when_a_background_request_is_recorded(self):
        with self.service.scope() as scope:
            worker = threading.Thread(
                target=lambda: self.call(self.library.request, "report", client_id=scope.client_id))
            worker.start()
            came = scope.wait_for(1, payload="report", within=30)
            worker.join()
            self.assertEqual([b"report"], [e.payload for e in came])

    def test_a_wait_that_is_not_met_says_what_came(self):
        with self.service.scope() as scope:
            self.call(self.library.request, "balanse", client_id=scope.client_id)
            with self.assertRaises(AssertionError) as raised:
                scope.wait_for(1, payload="balance", within=0.1)
            self.assertIn("found 0", str(raised.exception))
            self.assertIn(f"'{scope.client_id}|balanse'", str(raised.exception))

    def test_counts_and_order(self):
        with self.service.scope() as scope:
            for payload in ("login", "balance", "balance", "logout"):
                self.call(self.library.request, payload, client_id=scope.client_id)
            scope.assert_count(2, payload="balance")
            scope.assert_count(0, payload="transfer")
            scope.assert_order({"payload": "login"}, {"payload": "balance"}, {"payload": "logout"})
            with self.assertRaises(AssertionError):
                scope.assert_count(1, payload="balance")
            with self.assertRaises(AssertionError):
                scope.assert_order({"payload": "logout"}, {"payload": "login"})

    def test_a_strict_scope_fails_at_its_end_naming_the_nearest_rule(self):
        scope = self.service.scope()
        scope.answer([{"name": "balance", "match": {"payload": "balance"}, "reply": reply("1.00")}], strict=True)
        self.assertEqual(Result.FAILED, self.call(self.library.request, "balanse", client_id=scope.client_id).result)
        with self.assertRaises(AssertionError) as raised:
            scope.close()
        self.assertIn("matched no rule", str(raised.exception))
        self.assertIn("nearest rule 'balance' differed in payload", str(raised.exception))

    def test_faults_on_cue(self):
        with self.service.scope() as scope:
            scope.answer([
                {"match": {"payload": "flaky"}, "times": 1, "reply": reset()},
                {"match": {"payload": "flaky"}, "reply": reply("recovered")},
                {"match": {"payload": "pieces"}, "reply": reply("a-b-c-d", split_ms=5, pieces=4)},
                {"match": {"payload": "cut"}, "reply": reply("abcdef", reset_after=2)},
            ])
            me = scope.client_id
            self.assertEqual(Result.FAILED, self.call(self.library.request, "flaky", client_id=me).result)
            self.assertEqual(b"recovered", self.call(self.library.request, "flaky", client_id=me).data)
            # The library's one receive takes what has come: a prefix of
            # a reply in pieces, and of a cut one, or the cut's reset.
            pieces = self.call(self.library.request, "pieces", client_id=me)
            self.assertEqual(Result.OK, pieces.result)
            self.assertTrue(b"a-b-c-d".startswith(pieces.data) and pieces.data, pieces)
            cut = self.call(self.library.request, "cut", client_id=me)
            self.assertTrue(cut.result is Result.FAILED or cut.data in (b"a", b"ab"), cut)
            self.assertEqual(["reset", "answered", "answered", "reset"], [e.ended for e in scope.exchanges()])

    def test_a_hang_answers_nothing_until_the_client_closes(self):
        with self.service.scope() as scope:
            scope.answer([{"match": {"payload": "hang"}, "reply": hang()}])
            with socket.create_connection(("127.0.0.1", self.service.port)) as client:
                client.sendall(f"{scope.client_id}|hang".encode())
                client.settimeout(0.2)
                with self.assertRaises(socket.timeout):
                    client.recv(1)
            scope.wait_for(1, ended="hung", within=30)


class LifelineTest(unittest.TestCase):
    """Nothing is left running when the test process ends."""

    def test_the_service_ends_with_a_process_that_is_killed(self):
        # The starter stays until it is killed.
        program = ("import threading\n"
                   "from orvixlib.testing import FakeService\n"
                   "service = FakeService(); service.start()\n"
                   "print(service.pid, flush=True)\n"
                   "threading.Event().wait()\n")
        starter = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE)
        try:
            service_pid = int(starter.stdout.readline())
        finally:
            starter.kill()
            starter.wait()
            starter.stdout.close()
        self.assertTrue(_gone_within(service_pid, 60), "orvix-service outlived the process that started it")

    @unittest.skipUnless(os.name == "posix", "the console script takes its process's place on POSIX")
    def test_a_stop_signal_to_the_console_script_reaches_the_service(self):
        script = os.path.join(os.path.dirname(sys.executable), "orvix-service")
        if not os.path.exists(script):
            self.skipTest("no orvix-service console script beside this Python")
        service = subprocess.Popen([script, "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(service.stdout.readline().strip().isdigit())
            service.send_signal(signal.SIGTERM)
            self.assertEqual(0, service.wait(timeout=60))
        finally:
            if service.poll() is None:
                service.kill()
                service.wait()
            service.stdout.close()

    def test_a_failed_start_leaves_no_folder(self):
        with tempfile.TemporaryDirectory() as folder, mock.patch.object(tempfile, "tempdir", folder):
            with self.assertRaises(ServiceError):
                FakeService([{"match": {"kind": "ask"}, "reply": reply("x")}]).start()
            self.assertEqual([], os.listdir(folder))


if __name__ == "__main__":
    unittest.main()
