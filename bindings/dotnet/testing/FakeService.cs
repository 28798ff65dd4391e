// A scripted stand-in for the OrvixService in a host's tests: the
// orvix-service that the OrvixLib.Testing package carries, started on a free
// port with rules built in C#, recording every exchange, stopped when
// disposed. Usable from xunit, NUnit or MSTest alike.
#nullable enable
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.Json;
using System.Threading.Tasks;

namespace OrvixLib.Testing
{
    /// <summary>orvix-service could not be found or started, or refused its script;
    /// the message carries the service's own words.</summary>
    public sealed class FakeServiceException : Exception
    {
        /// <summary>An exception with the usual message.</summary>
        public FakeServiceException() : base("orvix-service could not be started") { }
        /// <summary>An exception with a message of its own.</summary>
        public FakeServiceException(string message) : base(message) { }
        /// <summary>An exception with a message of its own and its cause.</summary>
        public FakeServiceException(string message, Exception innerException) : base(message, innerException) { }
    }

    /// <summary>One connection as the service recorded it when it ended.</summary>
    public sealed class Exchange
    {
        internal Exchange(JsonElement line)
        {
            Time = line.GetProperty("time").GetString() ?? "";
            JsonElement id = line.GetProperty("id");
            Id = id.ValueKind == JsonValueKind.Number ? id.GetInt32() : (int?)null;
            Kind = OptionalString(line.GetProperty("kind"));
            Request = BytesOf(line.GetProperty("request"));
            Reply = BytesOf(line.GetProperty("reply"));
            Rule = OptionalString(line.GetProperty("rule"));
            DurationMs = line.GetProperty("duration_ms").GetDouble();
            Ended = line.GetProperty("ended").GetString() ?? "";
        }

        /// <summary>When the connection was accepted, UTC, as ISO 8601.</summary>
        public string Time { get; }
        /// <summary>The request's client id; null without one.</summary>
        public int? Id { get; }
        /// <summary>"init", "request", "other", or null when nothing was sent.</summary>
        public string? Kind { get; }
        /// <summary>The request's bytes; null when nothing was sent.</summary>
        public byte[]? Request { get; }
        /// <summary>The bytes sent back; null when the connection was not answered.</summary>
        public byte[]? Reply { get; }
        /// <summary>What answered: a rule's name, "default", "plain" or "forward".</summary>
        public string? Rule { get; }
        /// <summary>From the accept to the end.</summary>
        public double DurationMs { get; }
        /// <summary>"answered", "closed", "reset", "cut_off", "idle", "evicted",
        /// "stopped", "no_request", "failed" or "unreachable" (the proxy could
        /// not reach the real service).</summary>
        public string Ended { get; }

        /// <summary>The request as UTF-8 text.</summary>
        public string? RequestText { get { return Request == null ? null : Encoding.UTF8.GetString(Request); } }
        /// <summary>The reply as UTF-8 text.</summary>
        public string? ReplyText { get { return Reply == null ? null : Encoding.UTF8.GetString(Reply); } }

        static string? OptionalString(JsonElement value)
        {
            return value.ValueKind == JsonValueKind.String ? value.GetString() : null;
        }

        static byte[]? BytesOf(JsonElement value)
        {
            if (value.ValueKind != JsonValueKind.Object) return null;
            if (value.TryGetProperty("text", out JsonElement text)) return Encoding.UTF8.GetBytes(text.GetString() ?? "");
            return Convert.FromBase64String(value.GetProperty("base64").GetString() ?? "");
        }
    }

    /// <summary>orvix-service with rules, on a free port, recording every exchange;
    /// stopped by Dispose. The service is the package's own
    /// (runtimes/&lt;rid&gt;/native/ beside the test assembly), never one on PATH;
    /// the ORVIX_SERVICE environment variable names another.</summary>
    public sealed class FakeService : IDisposable
    {
        static readonly TimeSpan StartLimit = TimeSpan.FromSeconds(30);

        readonly string folder;
        readonly string recordPath;
        readonly StringBuilder log = new StringBuilder();
        Process? process;
        IReadOnlyList<Exchange>? ended;

        /// <summary>Starts the service with these rules; what none matches gets the
        /// plain service's answer (the payload echoed).</summary>
        public FakeService(params Rule[] rules) : this(rules, null) { }

        /// <summary>Starts the service with these rules and a default for what none
        /// matches (a rule from <see cref="Rule.When"/> with no conditions).</summary>
        public FakeService(IEnumerable<Rule> rules, Rule? fallback)
            : this(new string[0], ScriptText(rules, fallback)) { }

        // Starts the service with `options`, and with `script` written out as
        // its script when there is one.
        FakeService(string[] options, string? script)
        {
            folder = Path.Combine(Path.GetTempPath(), "orvix-fake-service-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(folder);
            recordPath = Path.Combine(folder, "record.jsonl");
            var arguments = new List<string> { "--port", "0", "--record", recordPath };
            if (script != null)
            {
                string scriptPath = Path.Combine(folder, "script.json");
                File.WriteAllText(scriptPath, script);
                arguments.Add("--script");
                arguments.Add(scriptPath);
            }
            arguments.AddRange(options);
            Start(arguments);
        }

        /// <summary>Starts the service with a script or record file (a record replays
        /// the answers it holds).</summary>
        public static FakeService FromScript(string path)
        {
            return new FakeService(new[] { "--script", Path.GetFullPath(path) }, null);
        }

        /// <summary>Starts a recording proxy: what no rule answers goes to the real
        /// service on <paramref name="port"/>, and the record is also copied to
        /// <paramref name="recordPath"/> when it is disposed.</summary>
        public static FakeService Forwarding(int port, string? recordPath = null)
        {
            var service = new FakeService(new[] { "--forward", port.ToString(System.Globalization.CultureInfo.InvariantCulture) }, null);
            service.copyRecordTo = recordPath == null ? null : Path.GetFullPath(recordPath);
            return service;
        }

        string? copyRecordTo;

        /// <summary>The port the service listens on, on 127.0.0.1.</summary>
        public int Port { get; private set; }

        /// <summary>Every connection that has ended so far, in order.</summary>
        public IReadOnlyList<Exchange> Exchanges()
        {
            if (ended != null) return ended;
            var exchanges = new List<Exchange>();
            if (!File.Exists(recordPath)) return exchanges;
            byte[] content;
            using (var stream = new FileStream(recordPath, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
            using (var copy = new MemoryStream())
            {
                stream.CopyTo(copy);
                content = copy.ToArray();
            }
            // Only whole lines: the service may be writing the next one now.
            int whole = Array.LastIndexOf(content, (byte)'\n') + 1;
            foreach (string line in Encoding.UTF8.GetString(content, 0, whole).Split('\n'))
            {
                if (line.Trim().Length == 0) continue;
                using (JsonDocument document = JsonDocument.Parse(line))
                    exchanges.Add(new Exchange(document.RootElement.Clone()));
            }
            return exchanges;
        }

        /// <summary>The service's own log so far (its standard error).</summary>
        public string Log() { lock (log) return log.ToString(); }

        /// <summary>Stops the service; the exchanges stay readable.</summary>
        public void Dispose()
        {
            Process? running = process;
            process = null;
            if (running == null) return;
            try
            {
                if (!running.HasExited) running.Kill();
                running.WaitForExit();
            }
            catch (InvalidOperationException)
            {
                // It had ended already.
            }
            running.Dispose();
            ended = Exchanges();
            if (copyRecordTo != null && File.Exists(recordPath)) File.Copy(recordPath, copyRecordTo, true);
            try { Directory.Delete(folder, true); } catch (IOException) { } catch (UnauthorizedAccessException) { }
        }

        // --- Starting ---------------------------------------------------------

        static string ScriptText(IEnumerable<Rule> rules, Rule? fallback)
        {
            if (rules == null) throw new ArgumentNullException(nameof(rules));
            return Rule.Script(rules, fallback).ToJsonString(new JsonSerializerOptions { WriteIndented = true });
        }

        void Start(List<string> arguments)
        {
            string program = ServiceProgram();
            var start = new ProcessStartInfo(program)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
                RedirectStandardInput = true,
            };
            foreach (string argument in arguments) start.ArgumentList.Add(argument);
            try
            {
                process = Process.Start(start) ?? throw new FakeServiceException("cannot start " + program);
            }
            catch (System.ComponentModel.Win32Exception failure)
            {
                throw new FakeServiceException("cannot start " + program + ": " + failure.Message, failure);
            }
            process.ErrorDataReceived += (_, line) => { if (line.Data != null) lock (log) log.AppendLine(line.Data); };
            process.BeginErrorReadLine();
            Task<string?> first = process.StandardOutput.ReadLineAsync();
            if (first.Wait(StartLimit) && int.TryParse(first.Result?.Trim(), out int port))
            {
                Port = port;
                return;
            }
            Process failed = process;
            process = null;
            if (!failed.HasExited) failed.Kill();
            failed.WaitForExit();
            string words = Log().Trim();
            throw new FakeServiceException(program + " did not start: " +
                                           (words.Length > 0 ? words : "(nothing on its standard error)"));
        }

        /// <summary>ORVIX_SERVICE, else the package's service for this process's
        /// runtime, beside the test assembly (runtimes/&lt;rid&gt;/native/, or flat
        /// after a publish for one runtime).</summary>
        static string ServiceProgram()
        {
            string? named = Environment.GetEnvironmentVariable("ORVIX_SERVICE");
            if (!string.IsNullOrEmpty(named)) return named;
            bool windows = RuntimeInformation.IsOSPlatform(OSPlatform.Windows);
            string file = windows ? "orvix-service.exe" : "orvix-service";
            string rid = (windows ? "win-" : "linux-") + RuntimeInformation.ProcessArchitecture.ToString().ToLowerInvariant();
            string baseFolder = AppContext.BaseDirectory;
            foreach (string candidate in new[] { Path.Combine(baseFolder, "runtimes", rid, "native", file),
                                                 Path.Combine(baseFolder, file) })
            {
                if (!File.Exists(candidate)) continue;
                if (!OperatingSystem.IsWindows()) MakeExecutable(candidate);
                return candidate;
            }
            throw new FakeServiceException("no orvix-service for " + rid + " beside " + baseFolder +
                                           ": the OrvixLib.Testing package carries linux-x64, linux-arm64, " +
                                           "win-x64 and win-x86; set ORVIX_SERVICE to name another");
        }

        // NuGet does not keep a file's executable bit.
        [System.Runtime.Versioning.UnsupportedOSPlatform("windows")]
        static void MakeExecutable(string path)
        {
            UnixFileMode mode = File.GetUnixFileMode(path);
            const UnixFileMode execute = UnixFileMode.UserExecute | UnixFileMode.GroupExecute | UnixFileMode.OtherExecute;
            if ((mode & UnixFileMode.UserExecute) == 0) File.SetUnixFileMode(path, mode | execute);
        }
    }
}
