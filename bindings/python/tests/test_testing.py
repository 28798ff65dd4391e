"""orvixlib.testing as a test author uses it, with no pytest: rules given as
Python data, the exchanges read back, and each way it fails saying why in
the service's own words.

The service is the package's own when the package is installed from a
wheel; from the source tree, ORVIX_SERVICE names the build's.
"""
import os
import socket
import stat
import sys
import tempfile
import unittest
from unittest import mock

import orvixlib
from orvixlib import Library, Result
from orvixlib.testing import FakeService, ServiceError, close, packaged_service, reply, reset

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


if __name__ == "__main__":
    unittest.main()
