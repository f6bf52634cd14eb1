/*
 * Serves one tracker request on a socket taken over from an accepted peer connection: OnData feeds
 * complete lines to TrackerRequest until it answers or rejects, and Finish queues the reply and
 * closes once it is sent. A static list, oldest first, caps how many exist at once; a connection
 * enters it in TrackerConnectionTakeOver and leaves through Unlist, called from Destroy or when
 * evicted.
 */
#include "http/tracker_connection.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "http/embedded_tracker.h"
#include "net/engine_clock.h"

namespace kv {
namespace {

// Oldest first.
std::vector<TrackerConnection*>& LiveConnections() {
    static std::vector<TrackerConnection*> live;
    return live;
}

}  // namespace

TrackerConnection::TrackerConnection(NetworkThread& net, EmbeddedTracker& tracker, uint32_t address)
    : NetSocket(net), tracker_(tracker), address_(address) {
    error_protocol_state = kError;
    receive_bound = TrackerRequest::kMaxBytes + 1;
}

void TrackerConnection::Unlist() {
    // The flag makes a second Unlist, as from Destroy after an eviction, do nothing.
    if (!listed_) return;
    listed_ = false;
    auto& live = LiveConnections();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void TrackerConnection::Destroy(bool delete_self) {
    Unlist();
    NetSocket::Destroy(delete_self);
}

void TrackerConnection::OnTimer() {
    // A reply that a stalled reader never takes must not keep the connection either.
    if (state == SocketState::kClosing) {
        CloseNow();
        return;
    }
    OnError(kErrTimedOut);
}

void TrackerConnection::Finish(std::string_view reply) {
    SendBytes(reply);
    CloseAfterSending();
}

bool TrackerConnection::OnData() {
    if (protocol_state == kError) {
        CloseNow();
        return false;
    }
    for (;;) {
        // The queue size before and after Line() gives the bytes the line took with its line end,
        // which TrackerRequest counts toward kMaxBytes.
        const size_t before = receive_queue.size();
        std::optional<std::string> line = Line();
        if (!line) {
            // A partial line that has already grown too long is answered as invalid without
            // waiting for its end.
            if (request_.TooLong(receive_queue.size())) Finish(kTrackerInvalidRequest);
            return false;
        }
        switch (request_.Line(*line, before - receive_queue.size())) {
            case TrackerRequest::Step::kMore:
                protocol_state = kHeaders;
                continue;
            case TrackerRequest::Step::kInvalid:
                Finish(kTrackerInvalidRequest);
                return false;
            case TrackerRequest::Step::kAnswer:
                Finish(tracker_.Answer(request_.target(), address_, EngineTimeNow()));
                return false;
        }
    }
}

TrackerConnection* TrackerConnectionTakeOver(NetSocket& from, uint32_t address,
                                             EmbeddedTracker& tracker) {
    auto& live = LiveConnections();
    while (static_cast<int>(live.size()) >= kMaxTrackerConnections) {
        TrackerConnection* oldest = live.front();
        // Unlisting before CloseNow removes the oldest from live whatever CloseNow does, so the
        // loop always ends.
        oldest->Unlist();
        oldest->CloseNow();
    }
    auto* connection = new TrackerConnection(from.network(), tracker, address);
    connection->Register();
    connection->TakeOver(from);
    // The timer starts at take-over, so the timeout covers the whole request and the sending of
    // its reply.
    connection->SetTimer(kTrackerConnectionTimeout);
    connection->listed_ = true;
    live.push_back(connection);
    return connection;
}

int TrackerConnectionCount() {
    return static_cast<int>(LiveConnections().size());
}

}  // namespace kv
