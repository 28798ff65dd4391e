// One test's part of a shared FakeService: its own client id, rules that
// answer only that id, waits and checks over only that id's exchanges.
#nullable enable
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text.Json;
using System.Text.Json.Nodes;

namespace OrvixLib.Testing
{
    /// <summary>A check of the exchanges failed; the message says what came.</summary>
    public sealed class ExchangeAssertionException : Exception
    {
        /// <summary>An exception with the usual message.</summary>
        public ExchangeAssertionException() : base("the exchanges were not as expected") { }
        /// <summary>An exception with a message of its own.</summary>
        public ExchangeAssertionException(string message) : base(message) { }
        /// <summary>An exception with a message of its own and its cause.</summary>
        public ExchangeAssertionException(string message, Exception innerException) : base(message, innerException) { }
    }

    /// <summary>One test's scope on a <see cref="FakeService"/>: a client id of its
    /// own (<see cref="ClientId"/>, the id the host under test must use), rules
    /// that answer only it before the service's shared ones, and only its
    /// exchanges. Tests in parallel each take one. Disposing it drops its rules;
    /// under strict rules it then throws, listing what none of them matched.</summary>
    public sealed class ServiceScope : IDisposable
    {
        readonly FakeService service;
        bool strict;

        internal ServiceScope(FakeService service, int clientId)
        {
            this.service = service;
            ClientId = clientId;
        }

        /// <summary>The client id this scope answers.</summary>
        public int ClientId { get; }

        /// <summary>The service's port.</summary>
        public int Port { get { return service.Port; } }

        /// <summary>Answers this client id by these rules from now on.</summary>
        public ServiceScope Answer(params Rule[] rules) { return Answer(rules, null, false); }

        /// <summary>Answers this client id by these rules and default; with
        /// <paramref name="strict"/>, what none of them (nor the shared rules)
        /// answers is reset and listed when the scope is disposed.</summary>
        public ServiceScope Answer(IEnumerable<Rule> rules, Rule? fallback, bool strict)
        {
            service.Command(FakeService.RuleCommand("rules", ClientId, rules, fallback, strict));
            this.strict = strict;
            return this;
        }

        /// <summary>Adds rules after this client id's own.</summary>
        public ServiceScope Add(params Rule[] rules)
        {
            service.Command(FakeService.RuleCommand("add", ClientId, rules, null, false));
            return this;
        }

        /// <summary>Drops this client id's rules: the shared ones answer it again.</summary>
        public void Reset()
        {
            service.Command(new JsonObject { ["op"] = "reset", ["scope"] = ClientId });
            strict = false;
        }

        /// <summary>This client id's exchanges so far, in order.</summary>
        public IReadOnlyList<Exchange> Exchanges()
        {
            return service.Exchanges().Where(e => e.Id == ClientId).ToList();
        }

        /// <summary>This client id's requests that strict rules did not match.</summary>
        public IReadOnlyList<Exchange> Unmatched()
        {
            return Exchanges().Where(e => e.Rule == "unmatched").ToList();
        }

        /// <summary>Waits until <paramref name="count"/> of this id's exchanges fit
        /// <paramref name="match"/> (a <see cref="Rule.When"/> whose conditions are
        /// used; null: any), answered by the service as they are recorded, with
        /// <paramref name="ended"/> ("answered", "reset", ...) when given.
        /// Throws <see cref="ExchangeAssertionException"/> saying what came when
        /// they have not within <paramref name="within"/> (5 s by default).
        /// Count 0: none comes in that time.</summary>
        public IReadOnlyList<Exchange> WaitFor(int count, Rule? match = null, TimeSpan? within = null, string? ended = null)
        {
            TimeSpan limit = within ?? TimeSpan.FromSeconds(5);
            JsonElement answer = Wait(count, match, limit, ended);
            if (!answer.GetProperty("ok").GetBoolean())
            {
                throw new ExchangeAssertionException(
                    "waited " + limit.TotalSeconds + " s for " + count + " exchange(s) of client " + ClientId +
                    " matching " + Describe(match, ended) + "; found " + answer.GetProperty("found").GetInt64() +
                    ". What came:\n" + WhatCame(Exchanges()));
            }
            return Exchanges();
        }

        /// <summary>Exactly <paramref name="count"/> of this id's exchanges fit
        /// (0 included), once <paramref name="within"/> has passed for more to come
        /// (none by default).</summary>
        public void AssertCount(int count, Rule? match = null, TimeSpan? within = null, string? ended = null)
        {
            TimeSpan limit = within ?? TimeSpan.Zero;
            JsonElement waited = Wait(count, match, limit, ended);
            long found = Wait(count + 1, match, TimeSpan.Zero, ended).GetProperty("found").GetInt64();
            if (!waited.GetProperty("ok").GetBoolean() || found != count)
            {
                throw new ExchangeAssertionException(
                    found + " exchange(s) of client " + ClientId + " matching " + Describe(match, ended) +
                    ", not " + count + ". What came:\n" + WhatCame(Exchanges()));
            }
        }

        /// <summary>This id's requests hold these payloads in turn, others between
        /// them allowed.</summary>
        public void AssertOrder(params string[] payloads)
        {
            IReadOnlyList<Exchange> came = Exchanges();
            int at = 0;
            for (int step = 0; step < payloads.Length; ++step)
            {
                while (at < came.Count && came[at].PayloadText != payloads[step]) ++at;
                if (at == came.Count)
                {
                    throw new ExchangeAssertionException(
                        "no request of client " + ClientId + " with payload '" + payloads[step] + "' (" + (step + 1) +
                        " of " + payloads.Length + ") in turn. What came:\n" + WhatCame(came));
                }
                ++at;
            }
        }

        /// <summary>Drops this id's rules; under strict rules throws
        /// <see cref="ExchangeAssertionException"/> listing what none of them
        /// matched, each with the rules nearest to it.</summary>
        public void Dispose()
        {
            bool wasStrict = strict;
            IReadOnlyList<Exchange> unmatched = wasStrict ? Unmatched() : new List<Exchange>();
            if (service.Running) Reset();
            if (unmatched.Count > 0)
            {
                throw new ExchangeAssertionException(
                    unmatched.Count + " request(s) of client " + ClientId + " matched no rule:\n" + WhatCame(unmatched));
            }
        }

        JsonElement Wait(int count, Rule? match, TimeSpan within, string? ended)
        {
            if (count < 0) throw new ArgumentOutOfRangeException(nameof(count));
            JsonObject keys = match?.MatchJson() ?? new JsonObject();
            keys["id"] = ClientId;
            var command = new JsonObject
            {
                ["op"] = "wait", ["count"] = count, ["within_ms"] = (long)within.TotalMilliseconds, ["match"] = keys,
            };
            if (ended != null) command["ended"] = ended;
            JsonElement answer = service.Command(command, within + TimeSpan.FromSeconds(30), false);
            if (!answer.TryGetProperty("found", out _))
                throw new FakeServiceException("orvix-service refused the wait: " + FakeService.ErrorOf(answer));
            return answer;
        }

        static string Describe(Rule? match, string? ended)
        {
            JsonObject keys = match?.MatchJson() ?? new JsonObject();
            if (ended != null) keys["ended"] = ended;
            return keys.ToJsonString();
        }

        static string WhatCame(IEnumerable<Exchange> exchanges)
        {
            string lines = string.Join("\n", exchanges.Select(e => "    " + e));
            return lines.Length > 0 ? lines : "    nothing";
        }
    }
}
