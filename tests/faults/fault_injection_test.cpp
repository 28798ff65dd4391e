// Every step of an exchange failing or interrupted at the socket layer: the
// result code, the last log line, the untouched reply buffer and no socket
// left open.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <sstream>
#include <string>

#include "faults/socket_faults.h"
#include "orvixlib.h"
#include "support/cout_capture.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"

namespace orvix::testing {
namespace {

using faults::ArmedFaults;
using faults::Call;
using faults::Fault;
using Kind = Fault::Kind;

struct FaultCase {
    const char* name;
    // A multimap, so that one call can have several faults, which are kept in the order listed: a
    // short send first, then a failing one.
    std::multimap<Call, Fault> faults;
    std::int32_t result;
    std::string last_line;
};

class InjectedFaults : public ::testing::TestWithParam<FaultCase> {};

const std::string request_text = "9|" + std::string(100, 'q');

TEST_P(InjectedFaults, GiveTheDocumentedOutcome) {
    const FaultCase& c = GetParam();
    FakeService service(ScriptedReply::echo());
    {
        // The initialisation runs before faults are armed and with a capture of its own, so its
        // lines and sockets stay out of what is checked.
        CoutCapture quiet;
        ReplyBuffer init;
        ASSERT_EQ(ORVIX_OK, initialize(service.port(), init.data(), &init.size));
    }
    service.expect_request_bytes(request_text.size());
    ReplyBuffer buffer(256);
    std::int32_t result = 99;
    CoutCapture capture;
    faults::Record record;
    {
        ArmedFaults armed(c.faults);
        // Skipping 2 bytes drops "9|", which the library puts back from the id. The record is
        // copied while the faults are still armed, as the object holding it ends with this block.
        result = request_id(9, request_text.c_str() + 2, 0, buffer.data(), &buffer.size);
        record = armed.record();
    }
    const std::vector<std::string> log = summarize(capture.text());

    EXPECT_EQ(c.result, result);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(c.last_line, log.back());
    // This holds on success and on failure alike: sockets opened during the call must be among
    // those closed.
    for (int socket : record.opened) {
        EXPECT_EQ(1u, record.closed.count(socket)) << "socket " << socket << " left open";
    }
    if (c.result == ORVIX_OK) {
        // The echoed reply has the 100 bytes of data without the "9|", while the service received
        // all 102.
        EXPECT_EQ(std::string(100, 'q'), buffer.reply());
        EXPECT_EQ(request_text, service.last_request()) << "the text did not arrive whole";
    } else {
        EXPECT_EQ(256, buffer.size);
        EXPECT_TRUE(buffer.untouched());
    }
}

Fault fail(int error, int times = 1) { return Fault{Kind::Fail, error, times, 0}; }
Fault interrupt(int times = 1) { return Fault{Kind::Interrupt, 0, times, 0}; }
// With parts of 7 bytes, the 102-byte text takes 15 sends, 14 full ones and one of 4 bytes, so 20
// repeats cover all of it. With one part of 10 followed by EPIPE, 92 bytes stay unsent and the
// call fails.
Fault short_send(std::size_t length, int times) { return Fault{Kind::Short, 0, times, length}; }
// An interrupted connect goes on in the background; its outcome is read with getsockopt once poll
// reports the socket ready, and that is where this error shows.
Fault pending_error(int error) { return Fault{Kind::PendingError, error, 1, 0}; }

// Also the last line when creating the socket fails, because it is logged before the socket is
// made.
const std::string connecting = "D Connecting to remote server";
const std::string sending = "D Sending request";
const std::string receiving = "D Receiving response";
const std::string response = "D Response: " + std::string(100, 'q');

INSTANTIATE_TEST_SUITE_P(
    SocketLayer, InjectedFaults,
    ::testing::Values(
        FaultCase{"no_fault", {}, ORVIX_OK, response},
        FaultCase{"socket_creation_fails", {{Call::Socket, fail(EMFILE)}}, ORVIX_FAILED,
                  connecting},
        FaultCase{"connect_refused", {{Call::Connect, fail(ECONNREFUSED)}}, ORVIX_FAILED,
                  connecting},
        FaultCase{"connect_interrupted_completes", {{Call::Connect, interrupt()}}, ORVIX_OK,
                  response},
        FaultCase{"connect_and_its_wait_interrupted",
                  {{Call::Connect, interrupt()}, {Call::Poll, interrupt(3)}}, ORVIX_OK, response},
        FaultCase{"interrupted_connect_then_refused",
                  {{Call::Connect, interrupt()}, {Call::Getsockopt, pending_error(ECONNREFUSED)}},
                  ORVIX_FAILED, connecting},
        FaultCase{"interrupted_connect_wait_fails",
                  {{Call::Connect, interrupt()}, {Call::Poll, fail(ENOMEM)}}, ORVIX_FAILED,
                  connecting},
        FaultCase{"send_fails", {{Call::Send, fail(ECONNRESET)}}, ORVIX_FAILED, sending},
        FaultCase{"send_interrupted_is_retried", {{Call::Send, interrupt(2)}}, ORVIX_OK, response},
        FaultCase{"short_sends_are_completed", {{Call::Send, short_send(7, 20)}}, ORVIX_OK,
                  response},
        FaultCase{"short_send_then_failure",
                  {{Call::Send, short_send(10, 1)}, {Call::Send, fail(EPIPE)}}, ORVIX_FAILED,
                  sending},
        FaultCase{"receive_fails", {{Call::Recv, fail(ECONNRESET)}}, ORVIX_FAILED, receiving},
        FaultCase{"receive_interrupted_is_retried", {{Call::Recv, interrupt(2)}}, ORVIX_OK,
                  response}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A peer that is gone before the request is written must not kill the host
// with SIGPIPE: the send meets a connection known to be reset.
TEST(PeerGone, SendAfterResetReturnsFailureAndTheHostLives) {
    // The default action ends the process, so a signal let through would stop the whole test run.
    std::signal(SIGPIPE, SIG_DFL);
    FakeService service(ScriptedReply::reset_at_once());
    CoutCapture quiet;
    ReplyBuffer buffer(64);
    ASSERT_EQ(ORVIX_FAILED, [&] {
        ArmedFaults armed({{Call::Send, Fault{Kind::AfterPeerReset, 0, 1, 0}}});
        return initialize(service.port(), buffer.data(), &buffer.size);
    }());
    EXPECT_TRUE(buffer.untouched());
    // Ending with the sending stage shows that the send itself failed, not the connect before it
    // or the receive after it.
    EXPECT_EQ("D Sending request", summarize(quiet.text()).back());
}

}  // namespace
}  // namespace orvix::testing
