// Rules for FakeService, built in C#: what each request gets. They are
// written out as orvix-service's script (docs/testing.md).
#nullable enable
using System;
using System.Collections.Generic;
using System.Text.Json.Nodes;

namespace OrvixLib.Testing
{
    /// <summary>The kind of a request text.</summary>
    public enum RequestKind
    {
        /// <summary>An initialisation: "ID|!orvix_init".</summary>
        Init,
        /// <summary>Any other "ID|PAYLOAD".</summary>
        Request,
        /// <summary>A text without "|", or without an integer before it.</summary>
        Other,
    }

    /// <summary>A rule: what it matches, and the answers it gives in turn (the last
    /// one again once all have been given). Build one with <see cref="When"/> and
    /// give it answers with <see cref="Reply(string, int)"/>, <see cref="Close"/>
    /// and <see cref="Reset"/>; each call adds the next answer.</summary>
    public sealed class Rule
    {
        readonly JsonObject match = new JsonObject();
        readonly JsonArray answers = new JsonArray();
        readonly JsonObject filter = new JsonObject();
        readonly string? name;

        Rule(string? name) { this.name = name; }

        /// <summary>A rule for the requests that fit every condition given: the kind,
        /// the client id, the payload (exactly, by its start, or by a glob of * and
        /// ?), or the whole text. With none given it matches every request.</summary>
        public static Rule When(RequestKind? kind = null, int? id = null, string? payload = null,
                                string? payloadPrefix = null, string? payloadGlob = null,
                                string? text = null, string? name = null)
        {
            var rule = new Rule(name);
            if (kind.HasValue) rule.match["kind"] = kind.Value.ToString().ToLowerInvariant();
            if (id.HasValue) rule.match["id"] = id.Value;
            int payloads = (payload != null ? 1 : 0) + (payloadPrefix != null ? 1 : 0) + (payloadGlob != null ? 1 : 0);
            if (payloads > 1) throw new ArgumentException("give one of payload, payloadPrefix and payloadGlob");
            if (payload != null) rule.match["payload"] = payload;
            if (payloadPrefix != null) rule.match["payload"] = new JsonObject { ["prefix"] = payloadPrefix };
            if (payloadGlob != null) rule.match["payload"] = new JsonObject { ["glob"] = payloadGlob };
            if (text != null) rule.match["text"] = text;
            return rule;
        }

        /// <summary>Replies with <paramref name="text"/>, in which {id}, {payload}
        /// and {text} are filled in from the request, after
        /// <paramref name="delayMs"/>.</summary>
        public Rule Reply(string text, int delayMs = 0)
        {
            return Add(new JsonObject { ["text"] = text }, delayMs);
        }

        /// <summary>Replies with these bytes as they are.</summary>
        public Rule Reply(byte[] bytes, int delayMs = 0)
        {
            if (bytes == null) throw new ArgumentNullException(nameof(bytes));
            return Add(new JsonObject { ["base64"] = Convert.ToBase64String(bytes) }, delayMs);
        }

        /// <summary>Replies with <paramref name="text"/> in two parts,
        /// <paramref name="pauseMs"/> apart, the first <paramref name="firstPart"/>
        /// bytes long (half when null).</summary>
        public Rule ReplyInTwoParts(string text, int pauseMs, int? firstPart = null)
        {
            var answer = new JsonObject { ["text"] = text, ["split_ms"] = pauseMs };
            if (firstPart.HasValue) answer["split_at"] = firstPart.Value;
            return Add(answer, 0);
        }

        /// <summary>Replies with <paramref name="text"/> in <paramref name="pieces"/>
        /// even parts, <paramref name="pauseMs"/> apart: a service that dribbles.</summary>
        public Rule ReplyInPieces(string text, int pieces, int pauseMs)
        {
            return Add(new JsonObject { ["text"] = text, ["split_ms"] = pauseMs, ["pieces"] = pieces }, 0);
        }

        /// <summary>Sends the first <paramref name="bytes"/> bytes of
        /// <paramref name="text"/>, then resets: a service that fails part way.</summary>
        public Rule ReplyThenReset(string text, int bytes)
        {
            return Add(new JsonObject { ["text"] = text, ["reset_after"] = bytes }, 0);
        }

        /// <summary>Sends nothing until the host closes or the service stops: a hung
        /// service.</summary>
        public Rule Hang() { return Add(new JsonObject { ["hang"] = true }, 0); }

        /// <summary>The rule takes only its first <paramref name="count"/> matches;
        /// later ones fall through to the rules after it.</summary>
        public Rule Times(long count) { filter["times"] = count; return this; }

        /// <summary>The rule takes one match in <paramref name="n"/> (the n-th, the
        /// 2n-th, ...).</summary>
        public Rule Every(long n) { filter["every"] = n; return this; }

        /// <summary>The rule takes each match with this probability, drawn from
        /// <paramref name="seed"/>: the same matches every run.</summary>
        public Rule WithProbability(double probability, long seed)
        {
            filter["probability"] = probability;
            filter["seed"] = seed;
            return this;
        }

        /// <summary>Closes in order with nothing sent: the host's call returns Ok with
        /// an empty reply.</summary>
        public Rule Close(int delayMs = 0) { return Add(new JsonObject { ["close"] = true }, delayMs); }

        /// <summary>Resets the connection: the host's call fails.</summary>
        public Rule Reset(int delayMs = 0) { return Add(new JsonObject { ["reset"] = true }, delayMs); }

        Rule Add(JsonObject answer, int delayMs)
        {
            if (delayMs < 0) throw new ArgumentOutOfRangeException(nameof(delayMs));
            if (delayMs > 0) answer["delay_ms"] = delayMs;
            answers.Add(answer);
            return this;
        }

        internal JsonObject ToJson(bool withMatch)
        {
            if (answers.Count == 0)
                throw new InvalidOperationException("a rule needs an answer: Reply, Close, Reset or Hang");
            var rule = new JsonObject();
            if (name != null) rule["name"] = name;
            if (withMatch && match.Count > 0) rule["match"] = match.DeepClone();
            foreach (var item in filter) rule[item.Key] = item.Value?.DeepClone();
            rule["replies"] = answers.DeepClone();
            return rule;
        }

        // The conditions alone, as a wait names the exchanges it counts.
        internal JsonObject MatchJson() { return (JsonObject)match.DeepClone(); }

        internal static JsonObject Script(IEnumerable<Rule> rules, Rule? fallback)
        {
            var list = new JsonArray();
            foreach (Rule rule in rules) list.Add(rule.ToJson(true));
            var script = new JsonObject { ["rules"] = list };
            if (fallback != null) script["default"] = fallback.ToJson(false);
            return script;
        }
    }
}
