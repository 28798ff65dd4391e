// The C# binding against orvix-service, as a C# host uses it. A small test
// program: each case a method, "N passed, N failed" at the end, exit status 0
// only when every case passed.
//
//   mono OrvixLibTests.exe PATH_TO_ORVIX_SERVICE
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Text;
using System.Threading.Tasks;
using OrvixLib;

static class OrvixLibTests
{
    static int passed;
    static int failed;
    static readonly Client client = new Client();

    static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception(what);
    }

    static void CheckReply(Reply reply, Result result, string text, string what)
    {
        Check(reply.Result == result && reply.Text == text,
              what + ": got " + reply.Result + " \"" + reply.Text + "\", wanted " + result + " \"" + text + "\"");
    }

    static void Run(string name, Action test)
    {
        try
        {
            test();
            passed++;
            Console.Error.WriteLine("ok   " + name);
        }
        catch (Exception e)
        {
            failed++;
            Console.Error.WriteLine("FAIL " + name + ": " + e.Message);
        }
    }

    static int Main(string[] args)
    {
        if (args.Length == 1 && args[0] == "--fresh")
        {
            // A process that never initialised: the request is refused.
            Reply early = client.Request("early");
            return early.Result == Result.Refused && early.Data.Length == 0 ? 0 : 1;
        }

        Process service = StartService(args[0]);
        int port = int.Parse(service.StandardOutput.ReadLine());
        try
        {
            Run("each call gets its reply", () =>
            {
                CheckReply(client.Initialize(port), Result.Ok, "OK 0", "Initialize");
                CheckReply(client.Initialize(port, 7), Result.Ok, "OK 7", "Initialize with id");
                CheckReply(client.Request("ping"), Result.Ok, "ping", "Request");
                CheckReply(client.Request(Encoding.ASCII.GetBytes("bytes"), -3), Result.Ok, "bytes",
                           "Request of bytes with id");
            });
            Run("a reply longer than the capacity is cut to it", () =>
            {
                client.Initialize(port);
                Reply reply = client.Request(new string('x', 100), null, 10);
                CheckReply(reply, Result.Ok, new string('x', 10), "cut reply");
                Check(reply.Data.Length == 10, "the size is not the capacity");
            });
            Run("a text round-trips as UTF-8", () =>
            {
                client.Initialize(port);
                const string text = "Grüße, 世界 ✓";
                CheckReply(client.Request(text, 1), Result.Ok, text, "UTF-8");
            });
            Run("port zero is refused and clears the port", () =>
            {
                CheckReply(client.Initialize(0), Result.Refused, "", "port 0");
                CheckReply(client.Request("after"), Result.Refused, "", "request after port 0");
            });
            Run("a request before any initialisation is refused", () =>
            {
                Process fresh = Process.Start(new ProcessStartInfo(MonoOrSelf(), SelfArguments("--fresh"))
                {
                    UseShellExecute = false, RedirectStandardOutput = true,
                });
                fresh.StandardOutput.ReadToEnd();
                fresh.WaitForExit();
                Check(fresh.ExitCode == 0, "the fresh process's request was not refused");
            });
            Run("no service listening fails", () =>
            {
                // A port held bound but never listened on refuses connections.
                using (Socket held = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp))
                {
                    held.Bind(new IPEndPoint(IPAddress.Loopback, 0));
                    int refusing = ((IPEndPoint)held.LocalEndPoint).Port;
                    CheckReply(client.Initialize(refusing), Result.Failed, "", "Initialize");
                    CheckReply(client.Request("x"), Result.Failed, "", "Request");
                }
            });
            Run("8 concurrent tasks each get their own reply", () =>
            {
                client.Initialize(port);
                Task<Reply>[] tasks = Enumerable.Range(0, 8)
                    .Select(i => Task.Run(() => client.Request("task " + i, i))).ToArray();
                Task.WaitAll(tasks);
                for (int i = 0; i < tasks.Length; i++)
                    CheckReply(tasks[i].Result, Result.Ok, "task " + i, "task " + i);
            });
            Run("bad arguments are refused before any call", () =>
            {
                var cases = new Dictionary<string, Action>
                {
                    { "zero char in string", () => client.Request("a\0b") },
                    { "zero byte in bytes", () => client.Request(new byte[] { 97, 0, 98 }) },
                    { "negative capacity", () => client.Request("a", null, -1) },
                    { "negative capacity on Initialize", () => client.Initialize(port, null, -1) },
                };
                foreach (var c in cases)
                {
                    bool thrown = false;
                    try { c.Value(); }
                    catch (ArgumentException) { thrown = true; }
                    Check(thrown, c.Key + " was not refused");
                }
            });
        }
        finally
        {
            service.Kill();
            service.WaitForExit();
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    static Process StartService(string path)
    {
        return Process.Start(new ProcessStartInfo(path, "--port 0")
        {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
        });
    }

    // This program run again, under mono where it runs under mono.
    static string MonoOrSelf()
    {
        string self = typeof(OrvixLibTests).Assembly.Location;
        return Type.GetType("Mono.Runtime") != null ? "mono" : self;
    }

    static string SelfArguments(string argument)
    {
        string self = typeof(OrvixLibTests).Assembly.Location;
        return Type.GetType("Mono.Runtime") != null ? "\"" + self + "\" " + argument : argument;
    }
}
