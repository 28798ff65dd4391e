// The binding against orvix-service, as a C# host uses it. The port is one
// setting for the whole process, so the cases run one at a time.
using System;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Text;
using System.Threading.Tasks;
using Xunit;

[assembly: CollectionBehavior(DisableTestParallelization = true)]

namespace OrvixLib.Tests
{
    public sealed class ClientTests : IClassFixture<ServiceFixture>
    {
        readonly Client client = new Client();
        readonly int port;

        public ClientTests(ServiceFixture service) { port = service.Port; }

        static void AssertReply(Result result, string text, Reply reply)
        {
            Assert.Equal(result, reply.Result);
            Assert.Equal(text, reply.Text);
        }

        [Fact]
        public void EachCallGetsItsReply()
        {
            AssertReply(Result.Ok, "OK 0", client.Initialize(port));
            AssertReply(Result.Ok, "OK 7", client.Initialize(port, 7));
            AssertReply(Result.Ok, "ping", client.Request("ping"));
            AssertReply(Result.Ok, "bytes", client.Request(Encoding.ASCII.GetBytes("bytes"), -3));
        }

        [Fact]
        public void AReplyLongerThanTheCapacityIsCutToIt()
        {
            client.Initialize(port);
            Reply reply = client.Request(new string('x', 100), null, 10);
            AssertReply(Result.Ok, new string('x', 10), reply);
            Assert.Equal(10, reply.Data.Length);
        }

        [Fact]
        public void ATextRoundTripsAsUtf8()
        {
            client.Initialize(port);
            const string text = "Grüße, 世界 ✓";
            AssertReply(Result.Ok, text, client.Request(text, 1));
        }

        [Fact]
        public void PortZeroIsRefusedAndClearsThePort()
        {
            client.Initialize(port);
            AssertReply(Result.Refused, "", client.Initialize(0));
            AssertReply(Result.Refused, "", client.Request("after"));
        }

        [Fact]
        public void NoServiceListeningFails()
        {
            // A port held bound but never listened on refuses connections.
            using var held = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
            held.Bind(new IPEndPoint(IPAddress.Loopback, 0));
            int refusing = ((IPEndPoint)held.LocalEndPoint!).Port;
            AssertReply(Result.Failed, "", client.Initialize(refusing));
            AssertReply(Result.Failed, "", client.Request("x"));
        }

        [Fact]
        public async Task EightConcurrentTasksEachGetTheirOwnReply()
        {
            client.Initialize(port);
            Reply[] replies = await Task.WhenAll(Enumerable.Range(0, 8)
                .Select(i => Task.Run(() => client.Request("task " + i, i))));
            for (int i = 0; i < replies.Length; i++)
                AssertReply(Result.Ok, "task " + i, replies[i]);
        }

        public static TheoryData<string, Action<Client>> BadArguments => new()
        {
            { "a zero char in a string", c => c.Request("a\0b") },
            { "a zero byte in bytes", c => c.Request(new byte[] { 97, 0, 98 }) },
            { "a negative capacity", c => c.Request("a", null, -1) },
            { "a negative capacity on Initialize", c => c.Initialize(1, null, -1) },
        };

        [Theory]
        [MemberData(nameof(BadArguments))]
        public void BadArgumentsAreRefusedBeforeAnyCall(string what, Action<Client> call)
        {
            _ = what;  // names the case in the runner's output
            Assert.Throws<ArgumentException>(() => call(client));
        }

        [Fact]
        public void EnsureOkReturnsAnOkReplyAndThrowsTheResultOtherwise()
        {
            client.Initialize(port);
            Reply ok = client.Request("fine");
            Assert.Same(ok, ok.EnsureOk());

            client.Initialize(0);
            Reply refused = client.Request("no port");
            Assert.Equal(Result.Refused, Assert.Throws<OrvixException>(() => refused.EnsureOk()).Result);

            using var held = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
            held.Bind(new IPEndPoint(IPAddress.Loopback, 0));
            Reply failed = client.Initialize(((IPEndPoint)held.LocalEndPoint!).Port);
            Assert.Equal(Result.Failed, Assert.Throws<OrvixException>(() => failed.EnsureOk()).Result);
        }

        [Fact]
        public void AResultCodeTheBindingDoesNotKnowStaysVisible()
        {
            var reply = new Reply((Result)7, null);
            Assert.False(reply.IsKnownResult);
            Assert.Equal(7, (int)reply.Result);
            var thrown = Assert.Throws<OrvixException>(() => reply.EnsureOk());
            Assert.Equal(7, (int)thrown.Result);
            Assert.Contains("result 7", thrown.Message);
            Assert.True(new Reply(Result.Failed, null).IsKnownResult);
        }

        [Fact]
        public void OrvixExceptionHasTheUsualConstructors()
        {
            var inner = new InvalidOperationException("below");
            var withInner = new OrvixException("above", inner);
            Assert.Equal("above", withInner.Message);
            Assert.Same(inner, withInner.InnerException);
            Assert.Equal("alone", new OrvixException("alone").Message);
        }
    }
}
