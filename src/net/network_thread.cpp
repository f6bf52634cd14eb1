#include "net/network_thread.h"

#include <bit>

#include "net/bandwidth.h"
#include "net/engine_clock.h"
#include "net/net_socket.h"
#include "os/clock.h"
#include "os/engine_lock.h"
#include "os/signal_stack.h"
#include "os/socket.h"
#include "settings/net_config.h"
#include "storage/disk_thread.h"
#include "util/memory.h"

namespace kv {
namespace {

// Tokens of wake descriptors carry this bit; socket tokens are generation << 32 | slot with a
// generation below 2^31.
constexpr uint64_t kWakeTokenBit = uint64_t{1} << 63;

constexpr uint32_t kPollSocketEvents = kPollIn | kPollOut | kPollRdHup;

}  // namespace

bool AdvanceSecond(uint32_t t, uint32_t* second_base) {
    if (t - *second_base < 1000) return false;
    *second_base += 1000;
    if (t - *second_base >= 2000) *second_base = t;
    return true;
}

NetworkThread::NetworkThread() = default;

NetworkThread::~NetworkThread() {
    Stop();
    resolver_.Stop();
    std::lock_guard lock(EngineLock);
    while (sockets_.size() > 0) {
        NetSocket* socket = sockets_[sockets_.size() - 1];
        sockets_.RemoveAt(sockets_.size() - 1);
        socket->Destroy(true);
    }
    for (NetBuffer*& spare : spares_) {
        if (spare != nullptr) buffers_.Give(spare);
        spare = nullptr;
    }
}

ErrorCode NetworkThread::Init() {
    RefreshEngineTime();
    now_ = TickCount();
    last_pump_ = last_second_ = second_base_ = now_;
    if (!poller_.IsValid()) return poller_.error();
    if (!wake_.IsValid()) return kErrNoBufferSpace;
    ErrorCode error = poller_.Add(wake_.fd(), kPollIn, kWakeTokenBit | uint32_t(wake_.fd()));
    if (error == kErrSuccess) error = wake_poller_.Add(wake_.fd(), kPollIn, 0);
    if (error != kErrSuccess) return error;
    for (NetBuffer*& spare : spares_)
        spare = buffers_.Take();
    resolver_.Start(&wake_);
    return kErrSuccess;
}

ErrorCode NetworkThread::AddWakeFd(int fd) {
    ErrorCode error = poller_.Add(fd, kPollIn, kWakeTokenBit | static_cast<uint32_t>(fd));
    if (error == kErrSuccess) error = wake_poller_.Add(fd, kPollIn, 0);
    if (error == kErrSuccess) {
        std::lock_guard lock(EngineLock);
        wake_fds_.push_back(fd);
    }
    return error;
}

void NetworkThread::Start(TickFunction tick) {
    tick_ = std::move(tick);
    stop_.store(false);
    thread_ = std::thread([this] { Run(); });
}

void NetworkThread::Accept(int handle, uint32_t address) {
    if (accept_) {
        accept_(handle, address);
    } else {
        SocketClose(handle, false);
    }
}

void NetworkThread::Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    Wake();
    thread_.join();
}

void NetworkThread::Run() {
    SignalStackForThisThread();
    std::unique_lock lock(EngineLock);
    while (!stop_.load(std::memory_order_relaxed))
        Pass(lock);
}

void NetworkThread::Pass(std::unique_lock<std::recursive_mutex>& engine_lock) {
    // 1. The 200 ms duties.
    RunDuties(now_);

    // 2. Wait without the lock.
    const int wait_ms = WaitMs();
    engine_lock.unlock();
    int count;
    if (low_cpu()) {
        // Socket events wait for the end of the 100 ms, but a wake (a disk completion, a
        // stop, a resolver answer) ends it early: otherwise a recheck or a queue of checks
        // would go at one batch per 100 ms however fast the disk is. The main set still
        // reports the wake, and draining it there is what re-arms both sets.
        std::array<PollEvent, 4> woken;
        wake_poller_.Wait(woken, kWaitMs);
        count = poller_.Wait(events_, 0);
    } else {
        count = poller_.Wait(events_, wait_ms);
    }

    // 3. Clocks.
    RefreshEngineTime();
    uint32_t t = TickCount();
    int32_t diff = static_cast<int32_t>(t - now_);
    uint32_t elapsed = diff < 0 ? 0 : static_cast<uint32_t>(diff);
    bool second = AdvanceSecond(t, &second_base_);
    now_ = t;

    // 4. Events.
    engine_lock.lock();
    Dispatch(count);

    // 5. Timers and processing.
    ResumeReceivingAfterDisk();
    ProcessSockets(second);

    // 6. The engine, then what it queued (blocks read from disk, requests) goes out now
    // rather than at the next duties.
    if (tick_) tick_(elapsed, second);
    PumpSockets();

    // 7. Answers of the resolver.
    resolver_.Deliver();
    pass_count_.fetch_add(1, std::memory_order_relaxed);
}

int NetworkThread::WaitMs() const {
    // Until the next duties; with only listening sockets there is nothing to pace, and the
    // loop sleeps until the engine's next second (whatever else needs it sooner wakes it).
    uint32_t due = last_pump_ + kDutyIntervalMs;
    bool only_listening = true;
    for (int i = 0; i < sockets_.size() && only_listening; ++i)
        only_listening = (sockets_[i]->EventMask() & kFdAccept) != 0;
    if (only_listening) due = second_base_ + 1000;
    const int32_t left = static_cast<int32_t>(due - now_);
    return left > 0 ? left : 0;
}

void NetworkThread::RunDuties(uint32_t now) {
    if (now - last_pump_ < kDutyIntervalMs) return;
    uint32_t d = now - last_pump_;
    BandwidthApplyLimits(g_bandwidth, sockets_, g_net_config);
    PumpSockets();
    if (now - last_second_ >= 1000) {
        BandwidthSecondUpdate(g_bandwidth, sockets_, g_net_config, now - last_second_);
        last_second_ = now;
        if (++second_updates_ % 30 == 0) {
            buffers_.Trim();
            std::vector<uint8_t>().swap(scratch_);
            MemoryTrim();
        }
    }
    DiskLoad disk;
    if (disk_ != nullptr) disk = {disk_->disk_overload(), disk_->disk_write_rate()};
    BandwidthUploadPass(g_bandwidth, sockets_, g_net_config, d);
    BandwidthDownloadPass(g_bandwidth, sockets_, g_net_config, disk, d);
    last_pump_ = now;
}

void NetworkThread::PumpSockets() {
    for (int i = 0; i < sockets_.size(); ++i) {
        NetSocket* s = sockets_[i];
        if (s->HasFlag(kSocketEstablished) && s->HasFlag(kSocketWritable) &&
            !s->HasFlag(kSocketSendHeld) && !s->send_queue.empty()) {
            s->SendPump();
        }
    }
}

void NetworkThread::RecordEvents(int count) {
    for (int i = 0; i < count; ++i) {
        const PollEvent& ev = events_[static_cast<size_t>(i)];
        if (ev.token & kWakeTokenBit) {
            DrainEventFd(static_cast<int>(ev.token & 0xFFFFFFFFu));
            continue;
        }
        uint32_t slot = static_cast<uint32_t>(ev.token);
        uint32_t generation = static_cast<uint32_t>(ev.token >> 32);
        // A handle closed while the loop waited leaves a stale report behind; its slot has
        // moved on to the next generation by now.
        if (slot >= slot_owner_.size() || slot_generation_[slot] != generation) continue;
        NetSocket* socket = slot_owner_[slot];
        if (socket == nullptr) continue;
        socket->poll_events_ |= ev.events;
        SignalGroup(socket->index);
    }
}

void NetworkThread::Dispatch(int count) {
    for (;;) {
        RecordEvents(count);
        if (signalled_ == 0) break;
        while (signalled_ != 0) {
            int group = std::countr_zero(signalled_);
            signalled_ &= signalled_ - 1;
            for (int i = group; i < sockets_.size(); i += kEventGroups) {
                NetSocket* s = sockets_[i];
                if (s->handle == kInvalidSocket || s->poll_events_ == 0) continue;
                ErrorCode close_error = kErrSuccess;
                ErrorCode connect_error = kErrSuccess;
                uint32_t events = s->TakeNetworkEvents(&close_error, &connect_error);
                if (events == 0) continue;
                if ((events & kFdClose) && close_error != kErrSuccess) {
                    s->OnError(close_error);
                } else if ((events & kFdConnect) && connect_error != kErrSuccess) {
                    s->OnError(connect_error);
                } else {
                    s->OnEvents(events);
                }
            }
        }
        count = poller_.Wait(events_, 0);
    }
}

bool NetworkThread::ReceivingHeldForDisk(uint64_t unparsed) {
    if (!receive_held_for_disk_ && disk_ != nullptr &&
        disk_->held_write_bytes() + unparsed >= disk_->write_backlog_limit()) {
        receive_held_for_disk_ = true;
    }
    return receive_held_for_disk_;
}

void NetworkThread::ResumeReceivingAfterDisk() {
    if (!receive_held_for_disk_ || disk_->held_write_bytes() > disk_->write_backlog_resume()) {
        return;
    }
    receive_held_for_disk_ = false;
    for (int i = 0; i < sockets_.size(); ++i) {
        NetSocket* s = sockets_[i];
        if (s->paced_by_disk && s->HasFlag(kSocketReadable) &&
            s->HasFlag(kSocketReceiveThrottled)) {
            // One throttled by its allowance instead finds it still empty and stops again.
            s->flags = static_cast<uint8_t>((s->flags & ~kSocketReceiveThrottled) |
                                            kSocketNeedsProcessing);
        }
    }
}

void NetworkThread::ProcessSockets(bool second) {
    for (int i = 0; i < sockets_.size();) {
        NetSocket* s = sockets_[i];
        if (second && s->timer != 0 && --s->timer == 0) s->OnTimer();
        if (s->HasFlag(kSocketNeedsProcessing) && s->Process()) continue;
        ++i;
    }
}

ErrorCode NetworkThread::Attach(NetSocket* socket, int fd) {
    uint32_t slot;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
    } else {
        slot = static_cast<uint32_t>(slot_owner_.size());
        slot_owner_.push_back(nullptr);
        slot_generation_.push_back(0);
    }
    slot_owner_[slot] = socket;
    socket->poll_token_ = (uint64_t{slot_generation_[slot]} << 32) | slot;
    return poller_.Add(fd, kPollSocketEvents, socket->poll_token_);
}

void NetworkThread::Detach(NetSocket* socket, int fd) {
    poller_.Remove(fd);
    uint32_t slot = static_cast<uint32_t>(socket->poll_token_);
    if (slot < slot_owner_.size() && slot_owner_[slot] == socket) {
        slot_owner_[slot] = nullptr;
        slot_generation_[slot] = (slot_generation_[slot] + 1) & 0x7FFFFFFFu;
        free_slots_.push_back(slot);
    }
}

}  // namespace kv
