/*
 * Drives one UDP tracker exchange on a datagram socket of the network thread. Step moves
 * protocol_state from parsing the URL and an optional name look-up, through connecting the socket,
 * to the exchange phase, where ReadDatagrams feeds replies to the exchange and SendNow sends what
 * it returns. The timer marks the socket for processing, so retransmissions and the deadline are
 * checked through OnClock, and it also times out a look-up. Every path ends in Complete, which
 * calls the completion at most once and closes the socket; Process then removes it.
 */
#include "http/udp_tracker_connection.h"

#include "net/network_thread.h"
#include "os/clock.h"
#include "util/ipv4.h"

namespace kv {
namespace {

// Datagrams taken in one pass at most; more waiting are read in the next pass.
constexpr int kDatagramsPerPass = 64;

}  // namespace

UdpTrackerConnection::UdpTrackerConnection(NetworkThread& net, const UdpTrackerRequest& request,
                                           void* user, UdpTrackerCompletion completion)
    : NetSocket(net),
      url_(request.url),
      started_(TickCount()),
      exchange_(request.action, request.fields, UdpTrackerConnectionIds(), &UdpTrackerRandom),
      user_(user),
      completion_(completion) {}

bool UdpTrackerConnection::Process() {
    // Once closing, Step is skipped and the socket is removed, and true is returned to the caller.
    if (state != SocketState::kClosing) Step();
    if (state == SocketState::kClosing) {
        Remove();
        return true;
    }
    // ReadDatagrams leaves kSocketReadable set only when it stopped at kDatagramsPerPass, so in
    // that case the flag is set again and the thread woken for another pass.
    flags &= static_cast<uint8_t>(~kSocketNeedsProcessing);
    if (HasFlag(kSocketReadable) && protocol_state == kUdpTrackerExchange) {
        // Stopped at the per-pass bound with datagrams still waiting.
        flags |= kSocketNeedsProcessing;
        network().Wake();
    }
    return false;
}

void UdpTrackerConnection::OnTimer() {
    SetTimer(1);
    flags |= kSocketNeedsProcessing;
    // Only the look-up is timed here; once datagrams are exchanged, OnClock enforces the same
    // deadline.
    if (state == SocketState::kResolving && TickCount() - started_ >= kUdpTrackerDeadlineMs) {
        OnError(kErrTimedOut);
    }
}

void UdpTrackerConnection::LookedUp(void* user, uintptr_t /*extra*/, ErrorCode error,
                                    const std::string& /*name*/, uint32_t address) {
    auto* self = static_cast<UdpTrackerConnection*>(user);
    // Leaving kResolving lets Step see that a cached answer came during the LookUp call itself.
    self->state = SocketState::kIdle;
    if (error != kErrSuccess) {
        self->OnError(kErrHostNotFound);
        return;
    }
    self->address_ = address;
    self->protocol_state = kUdpTrackerConnect;
    self->flags |= kSocketNeedsProcessing;
}

void UdpTrackerConnection::Step() {
    switch (protocol_state) {
        case kUdpTrackerStart: {
            SetTimer(1);
            if (!ParseUdpTrackerUrl(url_, &host_, &port_)) {
                exchange_.Fail("invalid url");
                Complete();
                return;
            }
            // From here a socket or look-up failure should move protocol_state to
            // kUdpTrackerFailed, which the check after ConnectDatagram reads.
            error_protocol_state = kUdpTrackerFailed;
            // A literal IPv4 host skips the resolver.
            const uint32_t address = ParseIPv4(host_);
            if (address == kInvalidIPv4) {
                state = SocketState::kResolving;
                network().resolver().LookUp(host_, this, 0, &UdpTrackerConnection::LookedUp);
                // A cached answer came at once and chose the next state; any other comes in a
                // later pass.
                if (state != SocketState::kResolving) Step();
                return;
            }
            address_ = address;
            protocol_state = kUdpTrackerConnect;
            [[fallthrough]];
        }
        case kUdpTrackerConnect:
            // Set before connecting, so a failure in ConnectDatagram can overwrite it and be seen
            // just below.
            protocol_state = kUdpTrackerExchange;
            ConnectDatagram(address_, port_);
            if (protocol_state == kUdpTrackerFailed) {
                Step();
                return;
            }
            // Begin returns a connect request, or the request itself when a fresh id for this
            // endpoint is cached; a failed send can end the exchange, hence the done check.
            SendNow(exchange_.Begin(UdpEndpoint(address_, port_), TickCount()));
            if (exchange_.done()) Complete();
            return;
        case kUdpTrackerExchange: {
            const uint32_t now = TickCount();
            // Replies are read before the clock is applied, so an answer that came in time wins
            // over a retransmission or the deadline.
            if (HasFlag(kSocketReadable)) ReadDatagrams(now);
            if (!exchange_.done()) SendNow(exchange_.OnClock(now));
            if (exchange_.done()) Complete();
            return;
        }
        case kUdpTrackerFailed:
            exchange_.Fail(ErrorText(last_error));
            Complete();
            return;
        default:
            return;
    }
}

void UdpTrackerConnection::ReadDatagrams(uint32_t now) {
    uint8_t buffer[kUdpMaxDatagram];
    for (int i = 0; i < kDatagramsPerPass && !exchange_.done(); ++i) {
        const DatagramResult got = ReceiveDatagram(buffer, sizeof buffer);
        // Clearing readable here tells Process the socket is drained, so it is not woken again.
        if (got.error == kErrWouldBlock) {
            flags &= static_cast<uint8_t>(~kSocketReadable);
            return;
        }
        if (got.error != kErrSuccess) {
            flags &= static_cast<uint8_t>(~kSocketReadable);
            exchange_.Fail(ErrorText(got.error));
            return;
        }
        // A datagram cut short is none we could have read: left to the retransmission.
        if (got.bytes > sizeof buffer) continue;
        SendNow(exchange_.OnDatagram(std::span<const uint8_t>(buffer, got.bytes), now));
    }
}

void UdpTrackerConnection::SendNow(const std::vector<uint8_t>& datagram) {
    // An empty vector means nothing is due; once done, nothing more is sent.
    if (datagram.empty() || exchange_.done()) return;
    const ErrorCode error = SendDatagram(datagram.data(), datagram.size());
    // A datagram the system had no room for is lost like one lost on the way.
    if (error != kErrSuccess && error != kErrWouldBlock) exchange_.Fail(ErrorText(error));
}

void UdpTrackerConnection::Complete() {
    // Cleared before the call, so any later path into Complete cannot call it a second time.
    const UdpTrackerCompletion completion = completion_;
    completion_ = nullptr;
    if (completion) completion(user_, exchange_.result());
    CloseNow();
}

}  // namespace kv
