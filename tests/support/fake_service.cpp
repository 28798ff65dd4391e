/*
 * Runs a TCP server on a background thread that answers each connection as a script says. The
 * accept loop handles connections in turn, or hands each to its own thread in concurrent mode.
 * Handling copies the script, reads and records the request, waits while replies are held, sends
 * the pieces and closes. Tests change the script and read the records under the same mutex, and
 * one condition variable wakes both waiting tests and held replies.
 */
#include "support/fake_service.h"

#include <stdexcept>
#include <utility>

namespace orvix::testing {
namespace {

constexpr int request_timeout_ms = 2000;
constexpr int peer_close_timeout_ms = 30000;

// Also true when the peer has closed or reset, so the recv that follows returns at once and
// reports it. A time-out and a failed poll both give false.
bool wait_readable(NativeSocket socket, int timeout_ms) {
    pollfd waiting{};
    waiting.fd = socket;
    waiting.events = POLLIN;
    return poll_native(&waiting, 1, timeout_ms) > 0;
}

// One send may take only part of the bytes, so it repeats from where the last one stopped. An
// error ends it silently, since a peer may close before the whole script is sent.
void send_whole(NativeSocket socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent),
                              send_flags);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads and drops whatever comes until the peer closes, or the time-out.
void wait_for_peer_close(NativeSocket socket) {
    char chunk[4096];
    // The time limit starts anew after each chunk, so it bounds silence and not the total wait.
    while (wait_readable(socket, peer_close_timeout_ms)) {
        if (::recv(socket, chunk, sizeof chunk, 0) <= 0) return;
    }
}

// Closing then sends a reset instead of an orderly end of stream.
void reset_on_close(NativeSocket socket) {
    linger abort_on_close{};
    abort_on_close.l_onoff = 1;
    // A linger time of zero is what turns the close into a reset; it also discards data not yet
    // sent.
    abort_on_close.l_linger = 0;
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof abort_on_close);
}

}  // namespace

ScriptedReply ScriptedReply::bytes(std::string reply) {
    ScriptedReply scripted;
    scripted.pieces.push_back({std::move(reply), false});
    return scripted;
}

ScriptedReply ScriptedReply::in_two_parts(std::string first, std::string second) {
    ScriptedReply scripted;
    scripted.pieces.push_back({std::move(first), false});
    scripted.pieces.push_back({std::move(second), true});
    return scripted;
}

ScriptedReply ScriptedReply::in_pieces(std::vector<std::string> pieces, bool reset_at_end) {
    ScriptedReply scripted;
    // An empty piece is allowed and sends nothing, because send_whole has no bytes to loop over.
    for (std::string& piece : pieces) scripted.pieces.push_back({std::move(piece), false});
    scripted.ending = reset_at_end ? Ending::Reset : Ending::Close;
    return scripted;
}

ScriptedReply ScriptedReply::echo() {
    ScriptedReply scripted;
    scripted.echoes_request = true;
    return scripted;
}

// The defaults suffice: no pieces and an orderly close. The request is still read and recorded.
ScriptedReply ScriptedReply::close_without_reply() { return ScriptedReply{}; }

ScriptedReply ScriptedReply::reset() {
    ScriptedReply scripted;
    scripted.ending = Ending::Reset;
    return scripted;
}

ScriptedReply ScriptedReply::silent_until_peer_closes() {
    ScriptedReply scripted;
    scripted.ending = Ending::AfterPeerCloses;
    return scripted;
}

// Such a connection never appears in requests(), as nothing is read, but it does count as ended.
ScriptedReply ScriptedReply::reset_at_once() {
    ScriptedReply scripted;
    scripted.ending = Ending::ResetAtOnce;
    return scripted;
}

// The sockets are started (the first member) before the listener is bound.
FakeService::FakeService(ScriptedReply reply) : reply_(std::move(reply)) {
    start_listening(bind_loopback(0));
}

FakeService::FakeService(ScriptedReply reply, NativeSocket bound) : reply_(std::move(reply)) {
    start_listening(bound);
}

FakeService::FakeService(ScriptedReply reply, Concurrently)
    : reply_(std::move(reply)), concurrent_(true) {
    start_listening(bind_loopback(0));
}

void FakeService::start_listening(NativeSocket bound) {
    listener_ = bound;
    if (::listen(listener_, SOMAXCONN) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        close_native(listener_);
        throw std::runtime_error("fake service: cannot listen on 127.0.0.1");
    }
    port_ = local_port(listener_);
    // Started last, because the accept loop uses the listener from its first step.
    thread_ = std::thread([this] { serve(); });
}

FakeService::~FakeService() {
    // The accept loop blocks in accept(); a connection of our own to our own
    // port wakes it, and it sees that it is stopping.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a handler cannot check its wait condition, miss the change
        // and then sleep through the notification. It must also come before the waking connection,
        // or the loop would serve that one and block again.
        stopping_ = true;
    }
    changed_.notify_all();  // a reply held back stops waiting
    const NativeSocket waker = stream_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The listener stays open until the join, as the loop may still be using it. If a handler is
    // busy, the waking connection waits in the listen queue until the loop accepts again.
    thread_.join();
    close_native(waker);
    close_native(listener_);
}

void FakeService::set_reply(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection already being handled keeps the copy it took and is not affected.
    reply_ = std::move(reply);
}

void FakeService::expect_request_bytes(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_bytes_ = count;
}

void FakeService::hold_replies() {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_held_ = true;
}

void FakeService::release_replies() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_held_ = false;
    }
    changed_.notify_all();
}

std::vector<std::string> FakeService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, since handlers may append as soon as the lock is released.
    return requests_;
}

std::size_t FakeService::connections_ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_ended_;
}

std::string FakeService::last_request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
}

void FakeService::serve() {
    while (true) {
        const NativeSocket connection = accept_connection(listener_);
        // Whatever was accepted while stopping is closed unanswered, be it the waking connection
        // or a late client. The connection threads are joined here, so joining the accept thread
        // waits for them too.
        if (stopping_) {
            if (connection != no_socket) close_native(connection);
            for (std::thread& serving : connection_threads_) serving.join();
            return;
        }
        if (connection == no_socket) continue;
        // Pieces go out as they are sent, not held back for an ACK.
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
        if (concurrent_) {
            connection_threads_.emplace_back([this, connection] { handle_and_count(connection); });
        } else {
            handle_and_count(connection);
        }
    }
}

// Counts only after handle has closed the socket, on its early return as well, so a test that sees
// the count knows the close has happened.
void FakeService::handle_and_count(NativeSocket connection) {
    handle(connection);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_ended_;
    }
    changed_.notify_all();
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once if the count is already reached, so a request recorded before the call is
    // not missed.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool FakeService::wait_for_connections_ended(std::size_t count,
                                             std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return connections_ended_ >= count; });
}

std::string FakeService::read_request(NativeSocket connection, std::size_t wanted) {
    std::string received;
    char chunk[65536];
    // The result may be longer than wanted, since a chunk is kept whole, or shorter after a close
    // or time-out. Each wait gets the full two seconds again.
    while (received.size() < wanted && wait_readable(connection, request_timeout_ms)) {
        const auto n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

void FakeService::handle(NativeSocket connection) {
    ScriptedReply reply;
    std::size_t wanted;
    {
        // Script and byte count are copied together, so the rest runs without the lock and later
        // changes leave this connection alone.
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
        wanted = expected_bytes_;
    }
    if (reply.ending == ScriptedReply::Ending::ResetAtOnce) {
        reset_on_close(connection);
        close_native(connection);
        return;
    }
    std::string request = read_request(connection, wanted);
    if (reply.echoes_request) {
        // For "a|b|c" the echo is "b|c", as only the first separator counts. Without one, the echo
        // is an empty piece.
        const std::size_t separator = request.find('|');
        reply.pieces.insert(reply.pieces.begin(),
                            {separator == std::string::npos ? std::string()
                                                            : request.substr(separator + 1),
                             false});
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Recorded and announced before the wait, so a test can hold replies, wait for the
        // request, act, and then release. The wait gives up the mutex, which lets those calls
        // through.
        requests_.push_back(std::move(request));
        changed_.notify_all();
        changed_.wait(lock, [this] { return !replies_held_ || stopping_; });
    }
    for (const ScriptedReply::Piece& piece : reply.pieces) {
        if (piece.after_peer_closes) wait_for_peer_close(connection);
        send_whole(connection, piece.bytes);
    }
    // Must precede the close, since the option only changes what closing does.
    if (reply.ending == ScriptedReply::Ending::Reset) reset_on_close(connection);
    if (reply.ending == ScriptedReply::Ending::AfterPeerCloses) wait_for_peer_close(connection);
    close_native(connection);
}

}  // namespace orvix::testing
