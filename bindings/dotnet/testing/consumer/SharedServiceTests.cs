// Tests as a team writes them when xunit runs its classes in parallel: each
// class takes a scope of its own client id on the one shared service, so
// that the one port OrvixLib talks to in a process serves them all.
using OrvixLib;
using OrvixLib.Testing;
using Xunit;

namespace Consumer.Tests
{
    public sealed class BalanceTests : IDisposable
    {
        readonly ServiceScope scope = FakeService.Shared.ForClient();
        readonly Client client = new Client();

        public BalanceTests()
        {
            scope.Answer(Rule.When(payload: "balance").Reply("12.50"));
            client.Initialize(scope.Port, scope.ClientId);
        }

        public void Dispose() { scope.Dispose(); }

        [Fact]
        public void EachRequestGetsThisClassesAnswer()
        {
            for (int i = 0; i < 50; ++i) Assert.Equal("12.50", client.Request("balance", scope.ClientId).Text);
            scope.AssertCount(50, Rule.When(payload: "balance"));
            scope.AssertCount(0, Rule.When(payload: "transfer"));
        }

        [Fact]
        public async Task AWaitReturnsWhenABackgroundRequestIsRecorded()
        {
            Task background = Task.Run(() => client.Request("report", scope.ClientId));
            IReadOnlyList<Exchange> came = scope.WaitFor(1, Rule.When(payload: "report"), TimeSpan.FromSeconds(30));
            await background;
            Assert.Contains(came, e => e.PayloadText == "report");
            scope.AssertOrder("!orvix_init", "report");
        }
    }

    public sealed class TransferTests : IDisposable
    {
        readonly ServiceScope scope = FakeService.Shared.ForClient();
        readonly Client client = new Client();

        public TransferTests()
        {
            scope.Answer(Rule.When(payload: "balance").Reply("3.00"),
                         Rule.When(payload: "transfer").Times(1).Reset(),
                         Rule.When(payload: "transfer").Reply("DONE"));
            client.Initialize(scope.Port, scope.ClientId);
        }

        public void Dispose() { scope.Dispose(); }

        [Fact]
        public void EachRequestGetsThisClassesAnswer()
        {
            for (int i = 0; i < 50; ++i) Assert.Equal("3.00", client.Request("balance", scope.ClientId).Text);
        }

        [Fact]
        public void ARetryAfterAFailureOnCueSucceeds()
        {
            Assert.Equal(Result.Failed, client.Request("transfer", scope.ClientId).Result);
            Assert.Equal("DONE", client.Request("transfer", scope.ClientId).Text);
        }

        [Fact]
        public void AStrictScopeListsWhatNoRuleMatched()
        {
            ServiceScope strict = FakeService.Shared.ForClient();
            strict.Answer(new[] { Rule.When(payload: "balance", name: "balance").Reply("1.00") }, null, true);
            Assert.Equal(Result.Failed, client.Request("balanse", strict.ClientId).Result);
            var failed = Assert.Throws<ExchangeAssertionException>(() => strict.Dispose());
            Assert.Contains("nearest rule 'balance' differed in payload", failed.Message);
        }
    }
}
