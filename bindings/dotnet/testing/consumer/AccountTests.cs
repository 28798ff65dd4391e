// A host's tests as a team writes them against OrvixLib.Testing's
// FakeService: rules built in C#, the exchanges read back, and each way the
// helper fails saying why in the service's own words.
using OrvixLib;
using OrvixLib.Testing;
using Xunit;

namespace Consumer.Tests
{
    // Each of these starts a service of its own, and Initialize points the
    // process's OrvixLib at it: they run alone, after the parallel classes.
    [CollectionDefinition("own services", DisableParallelization = true)]
    public sealed class OwnServices { }

    [Collection("own services")]
    public sealed class AccountTests
    {
        [Fact]
        public void TheHostGetsTheScriptedAnswersAndTheServiceRecordsWhatItSent()
        {
            string[] sent;
            var client = new Client();
            using (var service = new FakeService(
                Rule.When(kind: RequestKind.Init, name: "welcome").Reply("WELCOME {id}"),
                Rule.When(payload: "balance alice").Reply("12.50"),
                Rule.When(payloadPrefix: "balance bob").Reply("3.00").Reply("ERR locked"),
                Rule.When(payloadGlob: "balance mall*").Reset(),
                Rule.When(payload: "bye").Close()))
            {
                Assert.Equal("WELCOME 7", client.Initialize(service.Port, 7).Text);
                Assert.Equal("12.50", client.Request("balance alice", 7).Text);
                Assert.Equal("3.00", client.Request("balance bob", 7).Text);
                Assert.Equal("ERR locked", client.Request("balance bob", 7).Text);
                Assert.Equal(Result.Failed, client.Request("balance mallory", 7).Result);
                Reply bye = client.Request("bye", 7);
                Assert.True(bye.IsOk);
                Assert.Equal("", bye.Text);
                Assert.Equal("other", client.Request("other", 7).Text);
                sent = service.Exchanges().Select(e => e.RequestText ?? "").ToArray();
                Assert.Equal("welcome", service.Exchanges()[0].Rule);
                Assert.Equal("reset", service.Exchanges()[4].Ended);
            }
            Assert.Equal(new[] { "7|!orvix_init", "7|balance alice", "7|balance bob", "7|balance bob",
                                 "7|balance mallory", "7|bye", "7|other" }, sent);
        }

        [Fact]
        public void BytesAndADefaultAnswer()
        {
            using var service = new FakeService(
                new[] { Rule.When(payload: "raw").Reply(new byte[] { 0, 0xff, 0x41 }) },
                Rule.When().Reply("ERR unknown {payload}"));
            var client = new Client();
            client.Initialize(service.Port);
            Assert.Equal(new byte[] { 0, 0xff, 0x41 }, client.Request("raw").Data);
            Assert.Equal("ERR unknown what", client.Request("what").Text);
            Assert.Equal(new byte[] { 0, 0xff, 0x41 }, service.Exchanges()[1].Reply);
        }

        [Fact]
        public void AScriptTheServiceRefusesIsSaidInItsOwnWords()
        {
            string script = Path.GetTempFileName();
            File.WriteAllText(script, "{\"rules\": [{\"match\": {\"kind\": \"ask\"}, \"reply\": {\"text\": \"x\"}}]}");
            var refused = Assert.Throws<FakeServiceException>(() => FakeService.FromScript(script).Dispose());
            Assert.Contains("/rules/0/match/kind: must be \"init\", \"request\" or \"other\"", refused.Message);
            File.Delete(script);
        }

        [Fact]
        public void AServiceThatCannotStartIsSaid()
        {
            Environment.SetEnvironmentVariable("ORVIX_SERVICE", "/nonexistent/orvix-service");
            try
            {
                var failed = Assert.Throws<FakeServiceException>(() => new FakeService().Dispose());
                Assert.Contains("/nonexistent/orvix-service", failed.Message);
            }
            finally
            {
                Environment.SetEnvironmentVariable("ORVIX_SERVICE", null);
            }
        }
    }
}
