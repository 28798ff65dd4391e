// A scripted stand-in for the OrvixService in a host's tests: the
// orvix-service that the OrvixLib.Testing package carries, started on a free
// port with rules built in C#, recording every exchange, its rules changed
// while it runs, stopped when disposed or when the test process ends.
// Usable from xunit, NUnit or MSTest alike.
#nullable enable
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.Json;
using System.Text.Json.Nodes;
using System.Threading;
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
            var nearest = new List<string>();
            if (line.TryGetProperty("nearest", out JsonElement misses))
            {
                foreach (JsonElement miss in misses.EnumerateArray())
                {
                    var differing = new List<string>();
                    foreach (JsonElement key in miss.GetProperty("differing").EnumerateArray()) differing.Add(key.GetString() ?? "");
                    nearest.Add("rule '" + miss.GetProperty("rule").GetString() + "' differed in " + string.Join(", ", differing));
                }
            }
            Nearest = nearest;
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
        /// <summary>"answered", "closed", "reset", "hung", "cut_off", "idle",
        /// "evicted", "stopped", "no_request", "failed" or "unreachable" (the
        /// proxy could not reach the real service).</summary>
        public string Ended { get; }
        /// <summary>For a request strict rules did not match: the rules nearest to
        /// it, each with the keys it differed in.</summary>
        public IReadOnlyList<string> Nearest { get; }

        /// <summary>The request as UTF-8 text.</summary>
        public string? RequestText { get { return Request == null ? null : Encoding.UTF8.GetString(Request); } }
        /// <summary>The reply as UTF-8 text.</summary>
        public string? ReplyText { get { return Reply == null ? null : Encoding.UTF8.GetString(Reply); } }

        /// <summary>The request after its first "|", as UTF-8 text.</summary>
        public string? PayloadText
        {
            get
            {
                string? text = RequestText;
                if (text == null) return null;
                int bar = text.IndexOf('|');
                return bar < 0 ? text : text.Substring(bar + 1);
            }
        }

        /// <summary>One line for a failure's message.</summary>
        public override string ToString()
        {
            string line = "'" + (RequestText ?? "(nothing)") + "' -> " + Ended + " by " + (Rule ?? "nothing");
            foreach (string miss in Nearest) line += "\n      nearest " + miss;
            return line;
        }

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
    /// stopped by Dispose, and in any case when the test process ends (its
    /// standard input is its lifeline). The service is the package's own
    /// (runtimes/&lt;rid&gt;/native/ beside the test assembly), never one on PATH;
    /// the ORVIX_SERVICE environment variable names another. OrvixLib talks to
    /// one port per process, so tests that run in parallel share
    /// <see cref="Shared"/>, each through a scope of its own client id
    /// (<see cref="ForClient"/>).</summary>
    public sealed class FakeService : IDisposable
    {
        static readonly TimeSpan StartLimit = TimeSpan.FromSeconds(30);
        static readonly TimeSpan CommandLimit = TimeSpan.FromSeconds(30);
        static readonly TimeSpan StopLimit = TimeSpan.FromSeconds(10);
        static readonly Lazy<FakeService> shared = new Lazy<FakeService>(() => new FakeService(), LazyThreadSafetyMode.ExecutionAndPublication);
        static int lastClientId = 1_000_000;

        readonly string folder;
        readonly string recordPath;
        readonly StringBuilder log = new StringBuilder();
        readonly object commands = new object();
        readonly Dictionary<long, TaskCompletionSource<JsonElement>> answers = new Dictionary<long, TaskCompletionSource<JsonElement>>();
        long sequence;
        Process? process;
        IReadOnlyList<Exchange>? ended;

        /// <summary>One service for the whole test process, started at first use and
        /// stopped when the process ends: give each test a scope of its own with
        /// <see cref="ForClient"/>.</summary>
        public static FakeService Shared { get { return shared.Value; } }

        /// <summary>A client id no other scope of this process has.</summary>
        public static int NextClientId() { return Interlocked.Increment(ref lastClientId); }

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
            try
            {
                var arguments = new List<string> { "--port", "0", "--control", "--record", recordPath };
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
            catch
            {
                RemoveFolder();
                throw;
            }
            // Not disposed by the test (the shared one never is): stopped as
            // the process ends, and in any case by the lifeline.
            stopAtExit = (_, _) => Dispose();
            AppDomain.CurrentDomain.ProcessExit += stopAtExit;
        }

        readonly EventHandler stopAtExit;

        internal bool Running { get { return process != null; } }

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

        /// <summary>A scope for one test: a client id (a fresh one unless given) whose
        /// rules answer only it and whose exchanges are only its.</summary>
        public ServiceScope ForClient(int? clientId = null)
        {
            return new ServiceScope(this, clientId ?? NextClientId());
        }

        /// <summary>Answers every client without a scope of its own by these rules
        /// from now on; the port and the record stay.</summary>
        public void Answer(IEnumerable<Rule> rules, Rule? fallback = null, bool strict = false)
        {
            Command(RuleCommand("rules", null, rules, fallback, strict));
        }

        /// <summary>Goes back to the rules the service started with.</summary>
        public void Reset() { Command(new JsonObject { ["op"] = "reset" }); }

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

        /// <summary>Stops the service (its control channel closed, then a kill if it
        /// lingers); the exchanges stay readable.</summary>
        public void Dispose()
        {
            Process? running = Interlocked.Exchange(ref process, null);
            if (running == null) return;
            AppDomain.CurrentDomain.ProcessExit -= stopAtExit;
            try
            {
                try { running.StandardInput.Close(); } catch (IOException) { }
                if (!running.WaitForExit((int)StopLimit.TotalMilliseconds)) running.Kill();
                running.WaitForExit();
            }
            catch (InvalidOperationException)
            {
                // It had ended already.
            }
            running.Dispose();
            ended = Exchanges();
            if (copyRecordTo != null && File.Exists(recordPath)) File.Copy(recordPath, copyRecordTo, true);
            RemoveFolder();
        }

        void RemoveFolder()
        {
            try { Directory.Delete(folder, true); } catch (IOException) { } catch (UnauthorizedAccessException) { }
        }

        // --- The control channel ------------------------------------------------

        internal static JsonObject RuleCommand(string op, int? scope, IEnumerable<Rule> rules, Rule? fallback, bool strict)
        {
            if (rules == null) throw new ArgumentNullException(nameof(rules));
            JsonObject command = Rule.Script(rules, fallback);
            command["op"] = op;
            if (scope.HasValue) command["scope"] = scope.Value;
            if (strict) command["strict"] = true;
            return command;
        }

        // Sends one command and waits for its answer; a refusal throws unless
        // `check` is false.
        internal JsonElement Command(JsonObject command, TimeSpan? limit = null, bool check = true)
        {
            Process running = process ?? throw new FakeServiceException("the service has been stopped");
            var answered = new TaskCompletionSource<JsonElement>(TaskCreationOptions.RunContinuationsAsynchronously);
            lock (commands)
            {
                long number = ++sequence;
                command["seq"] = number;
                answers[number] = answered;
                try
                {
                    running.StandardInput.WriteLine(command.ToJsonString());
                    running.StandardInput.Flush();
                }
                catch (IOException failure)
                {
                    throw new FakeServiceException("orvix-service has gone: " + Log().Trim(), failure);
                }
            }
            if (!answered.Task.Wait(limit ?? CommandLimit))
                throw new FakeServiceException("orvix-service did not answer " + command["op"] + ": " + Log().Trim());
            JsonElement answer = answered.Task.Result;
            if (check && !(answer.TryGetProperty("ok", out JsonElement ok) && ok.ValueKind == JsonValueKind.True))
                throw new FakeServiceException("orvix-service refused it: " + ErrorOf(answer));
            return answer;
        }

        internal static string ErrorOf(JsonElement answer)
        {
            return answer.TryGetProperty("error", out JsonElement error) ? error.GetString() ?? "" : "";
        }

        async Task ReadAnswers(StreamReader output)
        {
            for (string? line; (line = await output.ReadLineAsync().ConfigureAwait(false)) != null;)
            {
                JsonElement answer;
                try
                {
                    using JsonDocument document = JsonDocument.Parse(line);
                    answer = document.RootElement.Clone();
                }
                catch (JsonException)
                {
                    continue;
                }
                if (!answer.TryGetProperty("seq", out JsonElement seq) || seq.ValueKind != JsonValueKind.Number) continue;
                TaskCompletionSource<JsonElement>? waiting;
                lock (commands)
                {
                    if (answers.Remove(seq.GetInt64(), out waiting)) { }
                }
                waiting?.TrySetResult(answer);
            }
            lock (commands)
            {
                foreach (var waiting in answers.Values)
                    waiting.TrySetException(new FakeServiceException("orvix-service has gone: " + Log().Trim()));
                answers.Clear();
            }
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
                // The control channel, and the service's lifeline: only this
                // process holds its other end.
                RedirectStandardInput = true,
                StandardInputEncoding = new UTF8Encoding(false),
                StandardOutputEncoding = new UTF8Encoding(false),
            };
            foreach (string argument in arguments) start.ArgumentList.Add(argument);
            Process started;
            try
            {
                started = Process.Start(start) ?? throw new FakeServiceException("cannot start " + program);
            }
            catch (System.ComponentModel.Win32Exception failure)
            {
                throw new FakeServiceException("cannot start " + program + ": " + failure.Message, failure);
            }
            started.ErrorDataReceived += (_, line) => { if (line.Data != null) lock (log) log.AppendLine(line.Data); };
            started.BeginErrorReadLine();
            Task<string?> first = started.StandardOutput.ReadLineAsync();
            if (first.Wait(StartLimit) && int.TryParse(first.Result?.Trim(), out int port))
            {
                Port = port;
                process = started;
                _ = ReadAnswers(started.StandardOutput);
                return;
            }
            if (!started.HasExited) started.Kill();
            started.WaitForExit();
            started.Dispose();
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
