"""The Python binding against orvix-service, as a Python host uses it.

ORVIX_SERVICE names the orvix-service program; the library is found as the
binding finds it (ORVIX_LIBRARY, or the module name on the loader's path).
"""
import concurrent.futures
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

import orvixlib
from orvixlib import Library, Reply, Result


class RunningService:
    """orvix-service on a port it picks, for as long as the test lives."""

    def __init__(self, *options):
        self.process = subprocess.Popen([os.environ["ORVIX_SERVICE"], "--port", "0", *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = RunningService()
        cls.orvix = Library()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        # The port is the process's: each test sets it first.
        self.assertEqual(Result.OK, self.quiet(self.orvix.initialize, self.service.port).result)

    def quiet(self, call, *arguments, **keywords):
        with CapturedOutput():
            return call(*arguments, **keywords)

    def test_each_call_gets_its_reply(self):
        cases = [
            ("initialize", lambda: self.orvix.initialize(self.service.port), b"OK 0"),
            ("initialize_id", lambda: self.orvix.initialize(self.service.port, client_id=7),
             b"OK 7"),
            ("request", lambda: self.orvix.request("ping"), b"ping"),
            ("request_id", lambda: self.orvix.request(b"bytes", client_id=-3), b"bytes"),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                reply = self.quiet(call)
                self.assertEqual(Reply(Result.OK, expected), reply)
                self.assertIs(Result.OK, reply.result)

    def test_a_reply_longer_than_the_capacity_is_cut_to_it(self):
        reply = self.quiet(self.orvix.request, "x" * 100, capacity=10)
        self.assertEqual(Reply(Result.OK, b"x" * 10), reply)

    def test_a_text_round_trips_as_utf8(self):
        text = "Grüße, 世界 ✓"
        reply = self.quiet(self.orvix.request, text, client_id=1)
        self.assertEqual(text, reply.text)
        self.assertEqual(text.encode("utf-8"), reply.data)

    def test_port_zero_is_refused_and_clears_the_port(self):
        self.assertEqual(Reply(Result.REFUSED, b""), self.quiet(self.orvix.initialize, 0))
        self.assertEqual(Reply(Result.REFUSED, b""), self.quiet(self.orvix.request, "after"))

    def test_no_service_listening_fails(self):
        # A port held bound but never listened on refuses connections.
        with socket.socket() as held:
            held.bind(("127.0.0.1", 0))
            port = held.getsockname()[1]
            self.assertEqual(Reply(Result.FAILED, b""), self.quiet(self.orvix.initialize, port))
            self.assertEqual(Reply(Result.FAILED, b""), self.quiet(self.orvix.request, "x"))

    def test_eight_threads_each_get_their_own_reply(self):
        def one(index):
            return index, self.orvix.request(f"thread {index}", client_id=index)

        with CapturedOutput():
            with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
                results = list(pool.map(one, range(64)))
        for index, reply in results:
            self.assertEqual(Reply(Result.OK, f"thread {index}".encode()), reply)

    def test_bad_arguments_are_refused_before_any_call(self):
        cases = [
            ("zero byte in str", lambda: self.orvix.request("a\0b")),
            ("zero byte in bytes", lambda: self.orvix.request(b"a\0b")),
            ("negative capacity", lambda: self.orvix.request("a", capacity=-1)),
            ("port beyond 32 bits", lambda: self.orvix.initialize(2 ** 31)),
            ("client id beyond 32 bits", lambda: self.orvix.request("a", client_id=-(2 ** 31) - 1)),
        ]
        for name, call in cases:
            with self.subTest(name):
                with CapturedOutput() as output:
                    with self.assertRaises(ValueError):
                        call()
                self.assertEqual("", output.text, "the library was called")

    def test_a_reply_is_true_exactly_when_its_result_is_ok(self):
        cases = [
            ("an empty reply", lambda: self.orvix.request(""), True),
            ("a reply", lambda: self.orvix.request("x"), True),
            ("a refusal", lambda: self.orvix.initialize(0), False),
        ]
        for name, call, truth in cases:
            with self.subTest(name):
                self.assertIs(truth, bool(self.quiet(call)))

    def test_raise_for_result_raises_by_result(self):
        ok = self.quiet(self.orvix.request, "fine")
        self.assertIs(ok, ok.raise_for_result())
        with self.assertRaises(orvixlib.RefusedError) as refused:
            self.quiet(self.orvix.initialize, 0).raise_for_result()
        self.assertIs(Result.REFUSED, refused.exception.result)
        self.assertIsInstance(refused.exception, orvixlib.OrvixError)
        with socket.socket() as held:
            held.bind(("127.0.0.1", 0))
            with self.assertRaises(ConnectionError) as failed:
                self.quiet(self.orvix.initialize, held.getsockname()[1]).raise_for_result()
        self.assertIsInstance(failed.exception, orvixlib.ConnectionFailedError)
        self.assertIs(Result.FAILED, failed.exception.result)

    def test_the_log_is_captured_at_the_descriptor(self):
        with CapturedOutput() as output:
            self.orvix.request("logged", client_id=2)
        messages = [line.split("] ", 2)[-1] for line in output.text.splitlines()]
        self.assertEqual(["Performing external request", "Initializing socket",
                          "Connecting to remote server", "Sending request", "Receiving response",
                          "Cleaning up", "Response: logged"], messages)
        self.assertTrue(output.text.startswith("[D] ["))


class FreshProcessTest(unittest.TestCase):
    def test_a_request_before_any_initialization_is_refused(self):
        program = ("import orvixlib; r = orvixlib.Library().request('early'); "
                   "print('RESULT', int(r.result), r.data)")
        run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                             check=True)
        self.assertIn("RESULT 1 b''", run.stdout)
        self.assertIn("Argument error: port == 0", run.stdout)

    def test_the_version_is_the_headers(self):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "..", "..", "..", "include", "orvixlib.h")
        with open(header, encoding="ascii") as text:
            found = dict(re.findall(r"^#define ORVIX_VERSION_(MAJOR|MINOR|PATCH) (\d+)$",
                                    text.read(), re.MULTILINE))
        self.assertEqual(f"{found['MAJOR']}.{found['MINOR']}.{found['PATCH']}",
                         orvixlib.__version__)

    def test_orvix_library_names_the_file_loaded(self):
        library = os.environ.get("ORVIX_LIBRARY")
        if not library:
            self.skipTest("ORVIX_LIBRARY is not set")
        self.assertEqual(library, Library().path)

    def test_a_library_that_cannot_be_loaded_says_where_it_looked_and_what_to_build(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-folder", "libOrvixLib.so.1")
        with self.assertRaises(OSError) as raised:
            Library(missing)
        message = str(raised.exception)
        self.assertIn("the path given, " + missing, message)
        self.assertIn("cmake --workflow --preset default", message)
        self.assertIn("ORVIX_LIBRARY=", message)

    def test_the_library_name_follows_the_platform(self):
        expected = {"win32": "OrvixLib.dll", "linux": "libOrvixLib.so.1"}.get(sys.platform)
        if expected:
            self.assertEqual(expected, orvixlib.default_library_name())


class CapturedOutput:
    """Descriptor 1 pointed at a temporary file while it lives: the library
    writes there below Python's sys.stdout."""

    def __enter__(self):
        sys.stdout.flush()
        self.file = tempfile.TemporaryFile()
        self.saved = os.dup(1)
        os.dup2(self.file.fileno(), 1)
        self.text = ""
        return self

    def __exit__(self, *exc):
        sys.stdout.flush()
        os.dup2(self.saved, 1)
        os.close(self.saved)
        self.file.seek(0)
        self.text = self.file.read().decode("utf-8", "replace")
        self.file.close()
        return False


if __name__ == "__main__":
    unittest.main()
