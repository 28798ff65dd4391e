// The four exported calls. Each builds its text and hands it to exchange(),
// whose result it returns unchanged. No exception unwinds into a host, but
// the unwinding of a thread that the host cancels passes through.
#include "orvixlib.h"

#include <string_view>

#include "broken_pipe.h"
#include "exchange.h"
#include "logger.h"
#include "request_text.h"
#include "service_port.h"
#include "thread_exit.h"

namespace orvix {

using namespace std::string_view_literals;

namespace {

std::int32_t initialize_as(std::int32_t id, std::int32_t port, char* response,
                           std::int32_t* response_size, const CancellationHeld& held) {
    service_port.store(port);
    logger.info("Initializing OrvixLib #%i on port %i", id, port);
    char text[init_text_capacity];
    // Always fits: an id has at most 11 characters.
    const std::size_t length = build_request_text(text, sizeof text, id, init_payload);
    return exchange(std::string_view(text, length), response, response_size, held);
}

std::int32_t request_as(std::int32_t id, const char* data, char* response,
                        std::int32_t* response_size, const CancellationHeld& held) {
    logger.debug("Performing external request"sv);
    if (data == nullptr) {
        logger.error("Argument error: data == NULL"sv);
        return result_refused;
    }
    char text[request_text_capacity];
    const std::size_t length = build_request_text(text, sizeof text, id, data);
    if (length == 0) {
        // A cut text must never go out as if it were whole.
        logger.error("Argument error: request text longer than %i bytes",
                     ORVIX_REQUEST_TEXT_LIMIT);
        return result_refused;
    }
    return exchange(std::string_view(text, length), response, response_size, held);
}

// Runs one call with cancellation held off but while it blocks, and
// SIGPIPE held off throughout. Nothing of the library's throws; should
// anything else, the call fails rather than unwind into a host that may be C.
template <typename Call>
ORVIX_CATCHES_THREAD_EXIT std::int32_t as_exported(Call call) {
    const CancellationHeld held;
    const BrokenPipeCallScope broken_pipe_scope;
    try {
        return call(held);
    }
    ORVIX_LET_THREAD_EXIT_PASS
    catch (...) {
        return result_failed;
    }
}

}  // namespace
}  // namespace orvix

extern "C" {

ORVIX_API int32_t ORVIX_CALL initialize_id(int32_t id, int32_t port, char* response,
                                           int32_t* response_size) {
    return orvix::as_exported([&](const orvix::CancellationHeld& held) {
        return orvix::initialize_as(id, port, response, response_size, held);
    });
}

ORVIX_API int32_t ORVIX_CALL initialize(int32_t port, char* response, int32_t* response_size) {
    return orvix::as_exported([&](const orvix::CancellationHeld& held) {
        return orvix::initialize_as(0, port, response, response_size, held);
    });
}

ORVIX_API int32_t ORVIX_CALL request_id(int32_t id, const char* data, int32_t /*reserved*/,
                                        char* response, int32_t* response_size) {
    return orvix::as_exported([&](const orvix::CancellationHeld& held) {
        return orvix::request_as(id, data, response, response_size, held);
    });
}

ORVIX_API int32_t ORVIX_CALL request(const char* data, int32_t /*reserved*/, char* response,
                                     int32_t* response_size) {
    return orvix::as_exported([&](const orvix::CancellationHeld& held) {
        return orvix::request_as(0, data, response, response_size, held);
    });
}

}  // extern "C"
