#include "http/udp_tracker_exchange.h"

#include <algorithm>

#include "os/error_code.h"

namespace kv {

bool UdpConnectionIds::Fresh(uint64_t endpoint, uint32_t now, uint64_t* id,
                             uint32_t* obtained) const {
    const auto it = ids_.find(endpoint);
    if (it == ids_.end() || now - it->second.obtained >= kUdpConnectionIdLifetimeMs) return false;
    *id = it->second.id;
    *obtained = it->second.obtained;
    return true;
}

void UdpConnectionIds::Store(uint64_t endpoint, uint64_t id, uint32_t now) {
    if (ids_.size() >= kUdpMaxConnectionIds && !ids_.contains(endpoint)) {
        // Expired ids are worth nothing; if every one is still good, start over: the cost is
        // one connect round per tracker.
        std::erase_if(ids_, [now](const auto& entry) {
            return now - entry.second.obtained >= kUdpConnectionIdLifetimeMs;
        });
        if (ids_.size() >= kUdpMaxConnectionIds) ids_.clear();
    }
    ids_[endpoint] = {id, now};
}

UdpTrackerExchange::UdpTrackerExchange(UdpAction action, const UdpAnnounceFields& fields,
                                       UdpConnectionIds& ids, Random random)
    : action_(action), fields_(fields), ids_(ids), random_(random) {}

std::vector<uint8_t> UdpTrackerExchange::Begin(uint64_t endpoint, uint32_t now) {
    endpoint_ = endpoint;
    started_ = now;
    if (ids_.Fresh(endpoint, now, &connection_id_, &id_obtained_)) return StartRequest(now);
    return StartConnect(now);
}

std::vector<uint8_t> UdpTrackerExchange::StartConnect(uint32_t now) {
    phase_ = Phase::kConnecting;
    transaction_id_ = random_();
    return Send(now);
}

std::vector<uint8_t> UdpTrackerExchange::StartRequest(uint32_t now) {
    phase_ = Phase::kRequesting;
    transaction_id_ = random_();
    return Send(now);
}

std::vector<uint8_t> UdpTrackerExchange::Send(uint32_t now) {
    // Each send waits twice as long as the one before, the first 15 s.
    shift_ = std::min(sends_, kUdpMaxRetransmitShift);
    ++sends_;
    last_send_ = now;
    if (phase_ == Phase::kConnecting) return UdpConnectRequest(transaction_id_);
    if (action_ == UdpAction::kScrape) {
        return UdpScrapeRequest(connection_id_, transaction_id_, fields_.info_hash);
    }
    return UdpAnnounceRequest(connection_id_, transaction_id_, fields_);
}

uint32_t UdpTrackerExchange::next_due() const {
    const uint32_t retransmit = last_send_ + (kUdpRetransmitBaseMs << shift_);
    const uint32_t deadline = started_ + kUdpTrackerDeadlineMs;
    // Compare as distances from the start: the clock wraps.
    return retransmit - started_ < deadline - started_ ? retransmit : deadline;
}

std::vector<uint8_t> UdpTrackerExchange::OnClock(uint32_t now) {
    if (phase_ != Phase::kConnecting && phase_ != Phase::kRequesting) return {};
    if (now - started_ >= kUdpTrackerDeadlineMs) {
        Fail(ErrorText(kErrTimedOut));
        return {};
    }
    if (now - last_send_ < (kUdpRetransmitBaseMs << shift_)) return {};
    // An id that has aged past its minute is asked for again rather than sent once more.
    if (phase_ == Phase::kRequesting && now - id_obtained_ >= kUdpConnectionIdLifetimeMs) {
        return StartConnect(now);
    }
    return Send(now);
}

std::vector<uint8_t> UdpTrackerExchange::OnDatagram(std::span<const uint8_t> datagram,
                                                    uint32_t now) {
    if (phase_ != Phase::kConnecting && phase_ != Phase::kRequesting) return {};
    const UdpAction expected = phase_ == Phase::kConnecting ? UdpAction::kConnect : action_;
    UdpReply reply = ParseUdpReply(datagram, transaction_id_, expected);
    switch (reply.kind) {
        case UdpReplyKind::kIgnored:
            return {};
        case UdpReplyKind::kInvalid:
            Fail("Tracker sending invalid data.");
            return {};
        case UdpReplyKind::kError:
            // A tracker that restarted no longer knows the id: the next exchange asks anew.
            ids_.Forget(endpoint_);
            Finish(std::move(reply));
            return {};
        case UdpReplyKind::kConnect:
            connection_id_ = reply.connection_id;
            id_obtained_ = now;
            ids_.Store(endpoint_, connection_id_, now);
            // The tracker answers: the request starts with the short wait again.
            sends_ = 0;
            return StartRequest(now);
        case UdpReplyKind::kAnnounce:
        case UdpReplyKind::kScrape:
            Finish(std::move(reply));
            return {};
    }
    return {};
}

void UdpTrackerExchange::Fail(std::string error) {
    if (done()) return;
    phase_ = Phase::kDone;
    result_.error = std::move(error);
}

void UdpTrackerExchange::Finish(UdpReply reply) {
    phase_ = Phase::kDone;
    result_.reply = std::move(reply);
}

}  // namespace kv
