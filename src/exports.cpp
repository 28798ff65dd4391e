// The four exported calls. Each builds its text and hands it to exchange(),
// whose result it returns unchanged. No exception may unwind into a host: the
// log catches everything it could raise, and the rest is noexcept.
#include "orvixlib.h"

#include "exchange.h"
#include "logger.h"
#include "service_port.h"
#include "text_format.h"

namespace orvix {
namespace {

constexpr std::size_t init_text_capacity = 128;
constexpr std::size_t request_text_capacity = 16384;

std::int32_t initialize_as(std::int32_t id, std::int32_t port, char* response,
                           std::int32_t* response_size) noexcept {
    service_port.store(port);
    logger.info("Initializing OrvixLib #%i on port %i", id, port);
    char text[init_text_capacity];
    format_text(text, sizeof text, "%i|!orvix_init", id);
    return exchange(text, 0, response, response_size);
}

std::int32_t request_as(std::int32_t id, const char* data, char* response,
                        std::int32_t* response_size) noexcept {
    logger.debug("Performing external request");
    if (data == nullptr) {
        logger.error("Argument error: data == NULL");
        return result_refused;
    }
    char text[request_text_capacity];
    const platform::FormatResult built = format_text(text, sizeof text, "%i|%s", id, data);
    if (!built.complete) {
        // A cut text must never go out as if it were whole.
        logger.error("Argument error: request text longer than %i bytes",
                     static_cast<int>(request_text_capacity - 1));
        return result_refused;
    }
    return exchange(text, static_cast<std::int32_t>(built.length), response, response_size);
}

}  // namespace
}  // namespace orvix

extern "C" {

ORVIX_API int32_t ORVIX_CALL initialize_id(int32_t id, int32_t port, char* response,
                                           int32_t* response_size) {
    return orvix::initialize_as(id, port, response, response_size);
}

ORVIX_API int32_t ORVIX_CALL initialize(int32_t port, char* response, int32_t* response_size) {
    return orvix::initialize_as(0, port, response, response_size);
}

ORVIX_API int32_t ORVIX_CALL request_id(int32_t id, const char* data, int32_t /*reserved*/,
                                        char* response, int32_t* response_size) {
    return orvix::request_as(id, data, response, response_size);
}

ORVIX_API int32_t ORVIX_CALL request(const char* data, int32_t /*reserved*/, char* response,
                                     int32_t* response_size) {
    return orvix::request_as(0, data, response, response_size);
}

}  // extern "C"
