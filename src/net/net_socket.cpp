#include "net/net_socket.h"

#include <algorithm>
#include <cstdarg>

#include "net/network_thread.h"
#include "os/poller.h"
#include "settings/net_config.h"
#include "util/ipv4.h"
#include "util/str_format.h"

namespace kv {

NetSocket::NetSocket(NetworkThread& net)
    : receive_queue(net.buffers()), send_queue(net.buffers()), net_(&net) {}

NetSocket::~NetSocket() {
    CloseHandle(false);
}

// --- Virtual operations ----------------------------------------------------------------------

void NetSocket::Destroy(bool delete_self) {
    if (state == SocketState::kResolving) net_->resolver().Cancel(this);
    CloseHandle(false);
    receive_queue.Clear();
    send_queue.Clear();
    meter = RateMeter{};
    if (delete_self) delete this;
}

void NetSocket::OnEvents(uint32_t events) {
    if (events & kFdWrite) flags |= kSocketWritable | kSocketNeedsProcessing | kSocketEstablished;
    if (state == SocketState::kConnected && (events & (kFdRead | kFdClose))) {
        flags |= kSocketReadable;
        if (!HasFlag(kSocketReceiveThrottled)) flags |= kSocketNeedsProcessing;
        if (events & kFdClose) state = SocketState::kPeerClosed;
    }
    if (state == SocketState::kConnecting && (events & kFdConnect)) {
        state = SocketState::kConnected;
    }
}

uint32_t NetSocket::EventMask() const {
    return kFdDefaultMask;
}

void NetSocket::OnError(ErrorCode code) {
    if (state == SocketState::kResolving || state == SocketState::kConnecting) Reset(false);
    flags |= kSocketNeedsProcessing;
    protocol_state = error_protocol_state;
    last_error = code;
}

bool NetSocket::Process() {
    if (HasFlag(kSocketReadable) && !HasFlag(kSocketReceiveThrottled) &&
        !HasFlag(kSocketReceivePaused)) {
        Receive();
    }
    for (;;) {
        if (state == SocketState::kResolving || state == SocketState::kConnecting) break;
        if (state != SocketState::kClosing) {
            bool again = OnData();
            if (state != SocketState::kClosing) {
                if (again) continue;
                // The peer's data is parsed; now tell the subclass the stream ended. Once:
                // a subclass that does not close on it must not spin here.
                if (state == SocketState::kEndOfStream && send_queue.empty() && !end_reported_) {
                    end_reported_ = true;
                    OnError(kErrConnectionAborted);
                    continue;
                }
                break;
            }
        }
        // Closing: leave once everything queued has gone out.
        if (send_queue.empty()) {
            Remove();
            return true;
        }
        break;
    }
    flags &= static_cast<uint8_t>(~kSocketNeedsProcessing);
    if (pass_budget_spent_) {
        // The system holds more and will not say so again: read on in the next pass, which
        // must not wait for the duties.
        pass_budget_spent_ = false;
        if (HasFlag(kSocketReadable)) {
            flags |= kSocketNeedsProcessing;
            net_->Wake();
        }
    }
    if (HasFlag(kSocketEstablished) && HasFlag(kSocketWritable) && !HasFlag(kSocketSendHeld) &&
        !send_queue.empty()) {
        SendPump();
    }
    return false;
}

void NetSocket::OnTimer() {}

bool NetSocket::OnData() {
    return false;
}

void NetSocket::OnResolved(uint32_t /*address*/) {}

void NetSocket::OnSent() {}

// --- Lifecycle -------------------------------------------------------------------------------

void NetSocket::Register() {
    CloseHandle(false);
    timer = 0;
    flags = kSocketNeedsProcessing;
    state = SocketState::kIdle;
    receive_queue.Clear();
    send_queue.Clear();
    meter = RateMeter{};
    net_->sockets().Add(this);
    // Registered from another thread (a tracker's stop announce at shutdown, a download the
    // user asked for), it is processed now rather than when the idle loop next wakes.
    net_->Wake();
}

ErrorCode NetSocket::AttachHandle(int fd) {
    handle = fd;
    poll_events_ = 0;
    read_armed_ = write_armed_ = close_armed_ = true;
    connect_pending_ = false;
    end_reported_ = false;
    return net_->Attach(this, fd);
}

void NetSocket::CloseHandle(bool abortive) {
    if (handle == kInvalidSocket) return;
    net_->Detach(this, handle);
    SocketClose(handle, abortive);
    handle = kInvalidSocket;
    poll_token_ = 0;
    poll_events_ = 0;
    connect_pending_ = false;
}

void NetSocket::Adopt(int accepted_handle) {
    ErrorCode error = AttachHandle(accepted_handle);
    flags = kSocketNeedsProcessing | kSocketEstablished;
    state = SocketState::kConnected;
    if (error != kErrSuccess) OnError(error);
}

void NetSocket::Connect(uint32_t address, uint16_t port) {
    ErrorCode error = kErrSuccess;
    int fd = TcpSocketCreate(&error);
    if (fd == kInvalidSocket) {
        OnError(error);
        return;
    }
    ErrorCode connect_error = TcpConnect(fd, address, port);
    // The poller learns of the handle only now: the loop may be waiting on another thread,
    // and a socket not yet connecting reads as "hung up", which must never be taken for
    // the state of this connection.
    error = AttachHandle(fd);
    if (error != kErrSuccess) {
        OnError(error);
        return;
    }
    if (connect_error == kErrWouldBlock) {
        connect_pending_ = true;
        state = SocketState::kConnecting;
    } else if (connect_error == kErrSuccess) {
        state = SocketState::kConnected;
    } else {
        OnError(connect_error);
    }
}

void NetSocket::Connect(std::string_view host, uint16_t port) {
    std::string text(host);
    uint32_t address = ParseIPv4(text);
    if (address != kInvalidIPv4) {
        Connect(address, port);
        return;
    }
    state = SocketState::kResolving;
    net_->resolver().LookUp(text, this, port, &NetSocket::ResolvedThunk);
}

void NetSocket::ConnectDatagram(uint32_t address, uint16_t port) {
    ErrorCode error = kErrSuccess;
    int fd = UdpSocketConnected(address, port, &error);
    if (fd == kInvalidSocket) {
        OnError(error);
        return;
    }
    error = AttachHandle(fd);
    state = SocketState::kConnected;
    flags |= kSocketEstablished | kSocketWritable;
    if (error != kErrSuccess) OnError(error);
}

DatagramResult NetSocket::ReceiveDatagram(void* buffer, size_t capacity) {
    read_armed_ = true;  // a receive call re-enables FD_READ
    if (handle == kInvalidSocket) return {0, kErrInvalidHandle};
    return DatagramReceive(handle, buffer, capacity);
}

void NetSocket::ResolvedThunk(void* user, uintptr_t extra, ErrorCode error,
                              const std::string& /*name*/, uint32_t address) {
    NetSocket* socket = static_cast<NetSocket*>(user);
    socket->state = SocketState::kIdle;
    if (error != kErrSuccess) {
        socket->OnError(kErrHostNotFound);
        return;
    }
    socket->OnResolved(address);
    socket->Connect(address, static_cast<uint16_t>(extra));
}

void NetSocket::Reset(bool abortive) {
    if (state == SocketState::kResolving) net_->resolver().Cancel(this);
    CloseHandle(abortive);
    receive_queue.Clear();
    send_queue.Clear();
    state = SocketState::kIdle;
    timer = 0;
    flags = 0;
}

void NetSocket::CloseNow() {
    Reset(false);
    state = SocketState::kClosing;
    flags = kSocketNeedsProcessing | kSocketEstablished;
}

void NetSocket::CloseAfterSending() {
    if (send_queue.empty()) {
        CloseNow();
        return;
    }
    state = SocketState::kClosing;
}

void NetSocket::TakeOver(NetSocket& from) {
    handle = from.handle;
    poll_token_ = from.poll_token_;
    poll_events_ = from.poll_events_;
    read_armed_ = from.read_armed_;
    write_armed_ = from.write_armed_;
    close_armed_ = from.close_armed_;
    connect_pending_ = from.connect_pending_;
    end_reported_ = from.end_reported_;
    // The poller's reports for the handle now name this object.
    const uint32_t slot = static_cast<uint32_t>(poll_token_);
    if (handle != kInvalidSocket && slot < net_->slot_owner_.size() &&
        net_->slot_owner_[slot] == &from) {
        net_->slot_owner_[slot] = this;
    }
    state = from.state;
    flags = from.flags | kSocketNeedsProcessing;
    receive_queue.Swap(from.receive_queue);
    send_queue.Swap(from.send_queue);
    if (poll_events_ != 0) net_->SignalGroup(index);

    from.handle = kInvalidSocket;
    from.poll_token_ = 0;
    from.poll_events_ = 0;
    from.connect_pending_ = false;
    from.state = SocketState::kIdle;
    from.flags = kSocketEstablished;
    from.receive_queue.Clear();
    from.send_queue.Clear();
}

void NetSocket::Remove() {
    NetworkThread* net = net_;
    int at = index;
    Destroy(true);
    net->sockets().RemoveAt(at);
}

// --- Sending and receiving ------------------------------------------------------------------

void NetSocket::SendBytes(const void* data, size_t n) {
    send_queue.Append(data, n);
}

void NetSocket::SendText(const char* format, ...) {
    static constexpr size_t kCapacity = 16384;
    char text[kCapacity];
    va_list args;
    va_start(args, format);
    size_t n = StrFormatV(text, kCapacity, format, args);
    va_end(args);
    send_queue.Append(text, n);
}

void NetSocket::SendBlock(std::unique_ptr<uint8_t[]> block, size_t n) {
    send_queue.AppendBlock(std::move(block), n);
}

const uint8_t* NetSocket::Contiguous(size_t n) {
    return receive_queue.Contiguous(n, net_->scratch());
}

uint32_t NetSocket::PeerAddress() const {
    uint32_t address = 0;
    if (handle == kInvalidSocket || !SocketPeerAddress(handle, &address, nullptr)) return 0;
    return address;
}

uint32_t NetSocket::LocalAddress() const {
    uint32_t address = 0;
    if (handle == kInvalidSocket || !SocketLocalAddress(handle, &address, nullptr)) return 0;
    return address;
}

void NetSocket::Receive() {
    auto& spares = net_->spare_buffers();
    size_t taken = 0;
    for (;;) {
        if (taken >= receive_pass_budget) {
            pass_budget_spent_ = true;
            return;
        }
        uint32_t allowance = ReceiveAllowance(meter);
        // Everything read is parsed before the next pass, and a socket reads until the
        // system has nothing left: counting what waits in the queue keeps one busy socket from
        // carrying a whole kernel buffer past the limit.
        if (paced_by_disk && net_->ReceivingHeldForDisk(receive_queue.size())) allowance = 0;
        if (allowance == 0) {
            flags |= kSocketReceiveThrottled;
            return;
        }
        // What the socket may still hold; the bandwidth allowance stays what it was, so that
        // a full queue is never taken for a spent allowance.
        size_t room = std::min<size_t>(allowance, receive_pass_budget - taken);
        if (receive_bound != 0) {
            if (receive_queue.size() >= receive_bound) {
                flags |= kSocketReceivePaused;
                return;
            }
            room = std::min<size_t>(room, receive_bound - receive_queue.size());
        }
        // The last buffer's room first, then the spares: at most 16 buffers per read.
        iovec slices[1 + NetworkThread::kSpareBuffers];
        int count = 0;
        size_t offered = 0;
        std::span<uint8_t> tail = receive_queue.TailRoom();
        size_t tail_offered = std::min<size_t>(tail.size(), room);
        if (tail_offered > 0) {
            slices[count++] = {tail.data(), tail_offered};
            offered += tail_offered;
        }
        for (NetBuffer* spare : spares) {
            if (offered >= room) break;
            size_t take = std::min<size_t>(NetBuffer::kCapacity, room - offered);
            slices[count++] = {spare->data, take};
            offered += take;
        }

        read_armed_ = true;  // a receive call re-enables FD_READ
        SocketIoResult io = SocketReadv(handle, slices, count);
        if (io.error != kErrSuccess) {
            flags &= static_cast<uint8_t>(~kSocketReadable);
            if (io.error != kErrWouldBlock) OnError(io.error);
            return;
        }
        if (io.bytes == 0) {
            state = SocketState::kEndOfStream;
            flags &= static_cast<uint8_t>(~kSocketReadable);
            return;
        }
        if (io.bytes >= allowance) flags |= kSocketReceiveThrottled;
        AccountReceived(meter, static_cast<uint32_t>(io.bytes));
        taken += io.bytes;

        size_t left = io.bytes;
        size_t in_tail = std::min(left, tail_offered);
        if (in_tail > 0) receive_queue.CommitTail(in_tail);
        left -= in_tail;
        for (size_t i = 0; left > 0; ++i) {
            size_t in_spare = std::min(left, NetBuffer::kCapacity);
            receive_queue.AppendFilled(spares[i], in_spare);
            spares[i] = net_->buffers().Take();
            left -= in_spare;
        }

        if (HasFlag(kSocketReceiveThrottled)) return;
        if (io.bytes < offered && state == SocketState::kConnected) {
            flags &= static_cast<uint8_t>(~kSocketReadable);
            return;
        }
        // Otherwise read on: after FD_CLOSE the socket is read until the end of the stream.
    }
}

void NetSocket::SendPump() {
    bool sent = false;
    while (!send_queue.empty()) {
        uint32_t allowance = SendAllowance(meter, send_queue.size(),
                                           static_cast<uint32_t>(g_net_config.send_quantum));
        if (allowance == 0) break;
        iovec slices[10];
        int count = send_queue.Gather(slices, 10, allowance);
        SocketIoResult io = SocketWritev(handle, slices, count);
        if (io.error == kErrWouldBlock) {
            flags &= static_cast<uint8_t>(~kSocketWritable);
            write_armed_ = true;  // FD_WRITE comes again once the system takes more
            break;
        }
        if (io.error != kErrSuccess) {
            OnError(io.error);
            return;
        }
        send_queue.Consume(io.bytes);
        AccountSent(meter, static_cast<uint32_t>(io.bytes));
        sent = true;
    }
    if (send_queue.empty()) {
        // A socket closing after sending has now sent everything: let the next pass remove
        // it, or nothing might ever look at it again. The same for a stream the peer ended,
        // which waits for its queue to drain before the subclass hears of the end.
        if (state == SocketState::kClosing || state == SocketState::kEndOfStream) {
            flags |= kSocketNeedsProcessing;
        }
    }
    if (sent) OnSent();
}

// --- Event translation -----------------------------------------------------------------------

uint32_t NetSocket::TakeNetworkEvents(ErrorCode* close_error, ErrorCode* connect_error) {
    uint32_t seen = poll_events_;
    poll_events_ = 0;
    uint32_t events = 0;
    uint32_t mask = EventMask();
    if (mask & kFdAccept) {
        // Listeners accept until the system has nothing more, so every new connection is a
        // fresh edge.
        if (seen & kPollIn) events |= kFdAccept;
        return events & mask;
    }
    if (connect_pending_) {
        if ((seen & (kPollOut | kPollErr | kPollHup)) == 0) return 0;
        connect_pending_ = false;
        events |= kFdConnect;
        *connect_error = SocketPendingError(handle);
        if (*connect_error != kErrSuccess) return events & mask;
        events |= kFdWrite;
        write_armed_ = false;
        // Data or a close that came with the connect is reported in the next round, after
        // the connect has made the socket connected, as separate events would be.
        uint32_t rest = seen & (kPollIn | kPollRdHup | kPollHup);
        if (rest != 0) {
            poll_events_ = rest;
            net_->SignalGroup(index);
        }
        return events & mask;
    }
    if ((seen & kPollIn) && read_armed_) {
        events |= kFdRead;
        read_armed_ = false;
    }
    if ((seen & kPollOut) && write_armed_) {
        events |= kFdWrite;
        write_armed_ = false;
    }
    if ((seen & (kPollRdHup | kPollHup | kPollErr)) && close_armed_) {
        events |= kFdClose;
        close_armed_ = false;
        if (seen & (kPollErr | kPollHup)) *close_error = SocketPendingError(handle);
    }
    return events & mask;
}

}  // namespace kv
