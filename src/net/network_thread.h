// NetworkThread: the thread that owns every socket and runs the engine.
//
// One pass of its loop, with EngineLock held except around the wait:
//   1. every 200 ms: notice a global limit switched on or off, pump queued sends, the
//      once-a-second meter update (and every 30th second the trim of pooled buffers and of
//      the allocator's free memory), the upload and download passes (bandwidth.h), which
//      read the limits from g_net_config;
//   2. let go of EngineLock and wait for socket readiness until the next 200 ms duties are
//      due, or while only listening sockets exist until the next second (in low-CPU mode:
//      sleep 100 ms, then only look); work handed to the engine from another thread that
//      must not wait for that wakes the loop (Wake);
//   3. refresh engine time and work out the elapsed milliseconds and the second flag;
//   4. take EngineLock and dispatch the network events to the sockets;
//   5. let peer sockets read again once the disk has caught up (see below), count down
//      socket timers on the second and run Process() where it is needed;
//   6. call the tick function (the engine's EngineTick) with elapsed ms and the second flag;
//   7. deliver finished name look-ups.
//
// Event grouping: sockets share 64 event groups by index (socket i belongs to group
// i mod 64, so group k serves sockets k, k + 64, k + 128, ...). The poller reports
// readiness per handle; each report is kept on its socket and marks the socket's group as
// signalled in a 64-bit mask. The dispatcher then walks the signalled groups, and for each
// group every socket k, k + 64, ... with a handle turns its kept readiness into event bits
// (FD_READ, FD_WRITE, FD_CONNECT, FD_CLOSE, FD_ACCEPT) and receives them. It looks again
// without waiting and repeats while anything new was reported. A socket that moves to
// another index takes its kept readiness along and signals its new group.
//
// Pacing by the disk: sockets whose received data goes to disk (NetSocket::paced_by_disk)
// stop reading while the disk thread holds more unwritten bytes than its write backlog limit,
// whatever the download limits say; the data stays in the kernel and TCP slows the sender.
// They are marked throttled and keep their readiness. Once the held bytes have fallen to the
// resume mark, every such socket is processed again: with edge-triggered readiness no new
// event would come for data that is already waiting.
//
// Wiring: the program creates one NetworkThread, calls Init() (network start-up: the
// poller, the wake descriptor, the spare receive buffers, the resolver thread), registers
// extra wake descriptors with AddWakeFd() (the disk thread's, so that finished disk work
// does not wait for the time-out), SetDiskThread() (the download pass throttles to the
// disk's write rate while it is overloaded), and finally Start(tick) with the engine's tick
// function. The tick function is the only call the loop makes into the engine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/net_buffer.h"
#include "net/resolver_thread.h"
#include "net/socket_table.h"
#include "os/error_code.h"
#include "os/event_fd.h"
#include "os/poller.h"

namespace kv {

class DiskThread;
class NetSocket;

// The once-a-second flag of the loop: true when the clock t has passed the second base by a
// whole second, which then moves on by 1000 ms (or jumps to t when it fell two seconds or
// more behind, so a stalled loop does not fire a burst of seconds).
bool AdvanceSecond(uint32_t t, uint32_t* second_base);

class NetworkThread {
  public:
    // EngineTick(elapsed ms, second flag): called after every pass, under EngineLock.
    using TickFunction = std::function<void(uint32_t elapsed_ms, bool second)>;

    static constexpr int kEventGroups = 64;
    static constexpr int kSpareBuffers = 15;
    static constexpr int kWaitMs = 100;
    static constexpr uint32_t kDutyIntervalMs = 200;

    NetworkThread();
    // Stops the thread if it runs and destroys the sockets that are left.
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    // Network start-up: reads the clock, creates the poller and the wake descriptor, takes
    // the spare receive buffers and starts the resolver thread. Fails only when the system
    // refuses the poller or the descriptor.
    [[nodiscard]] ErrorCode Init();

    // Starts the loop on its own thread. `tick` may be empty (tests).
    void Start(TickFunction tick);
    // Ends the loop after its current pass and joins the thread. The program never needs
    // this; tests and an orderly teardown do.
    void Stop();
    bool running() const { return thread_.joinable(); }

    // One pass of the loop on the calling thread. `engine_lock` must hold EngineLock; it is
    // released around the wait and held again on return. Tests drive the loop with this
    // instead of Start().
    void Pass(std::unique_lock<std::recursive_mutex>& engine_lock);

    // Also wake the loop when fd (an eventfd) becomes readable; the loop drains it. The
    // caller keeps owning fd and must keep it open while the loop runs.
    [[nodiscard]] ErrorCode AddWakeFd(int fd);
    // The disk thread whose overload countdown and write rate bound downloading; none until
    // set. Before Start(), or under EngineLock.
    void SetDiskThread(const DiskThread* disk) { disk_ = disk; }

    // What an accepted connection becomes. The handler takes over `handle`, a connected
    // non-blocking TCP socket that the listener accepted from `address` (IPv4, host order), and
    // must make a socket of this thread that adopts it, or close it. It runs on this thread
    // under EngineLock while the listener dispatches its events: it may create and register
    // sockets, but must remove none. Without a handler accepted connections are closed. Set
    // before Start(), or under EngineLock.
    using AcceptHandler = std::function<void(int handle, uint32_t address)>;
    void SetAcceptHandler(AcceptHandler handler) { accept_ = std::move(handler); }
    // The listener's hand-off of an accepted connection.
    void Accept(int handle, uint32_t address);

    // Whether sockets paced by the disk must leave received data in the kernel now: true
    // from the moment the disk thread's held write bytes, with the `unparsed` bytes a socket
    // has read and not yet handed on, reach its limit until they fall to its resume mark.
    // Network thread (NetSocket::Receive).
    bool ReceivingHeldForDisk(uint64_t unparsed);
    bool receive_held_for_disk() const { return receive_held_for_disk_; }

    // Cuts the current wait short. Any thread.
    void Wake() { wake_.Signal(); }

    // Low-CPU mode: sleep up to 100 ms per pass and then only look for events, which batches
    // socket events at about ten passes a second; a wake ends the sleep early. Any thread.
    void SetLowCpu(bool on) { low_cpu_.store(on, std::memory_order_relaxed); }
    bool low_cpu() const { return low_cpu_.load(std::memory_order_relaxed); }

    // EngineLock holders.
    SocketTable& sockets() { return sockets_; }
    NetBufferPool& buffers() { return buffers_; }
    ResolverThread& resolver() { return resolver_; }
    std::vector<uint8_t>& scratch() { return scratch_; }
    std::array<NetBuffer*, kSpareBuffers>& spare_buffers() { return spares_; }
    // Passes run so far (any thread).
    uint64_t pass_count() const { return pass_count_.load(std::memory_order_relaxed); }

  private:
    friend class NetSocket;
    friend class SocketTable;

    void Run();
    void RunDuties(uint32_t now);
    // How long the next wait may last, in ms.
    int WaitMs() const;
    // Sends what established, writable sockets hold queued and do not hold back.
    void PumpSockets();
    void Dispatch(int count);
    void RecordEvents(int count);
    void ProcessSockets(bool second);
    void ResumeReceivingAfterDisk();

    // Poller registrations of socket handles. A token names a slot and the slot's
    // generation, so a report for a handle closed in the meantime is recognised as stale.
    ErrorCode Attach(NetSocket* socket, int fd);
    void Detach(NetSocket* socket, int fd);
    void SignalGroup(int index) {
        if (index >= 0) signalled_ |= uint64_t{1} << (index % kEventGroups);
    }

    Poller poller_;
    // The wake descriptors alone: what the low-CPU sleep waits on.
    Poller wake_poller_;
    EventFd wake_;
    std::vector<int> wake_fds_;
    SocketTable sockets_;
    NetBufferPool buffers_;
    std::array<NetBuffer*, kSpareBuffers> spares_{};
    std::vector<uint8_t> scratch_;
    ResolverThread resolver_;

    std::vector<NetSocket*> slot_owner_;
    std::vector<uint32_t> slot_generation_;
    std::vector<uint32_t> free_slots_;
    std::array<PollEvent, 256> events_{};
    uint64_t signalled_ = 0;

    const DiskThread* disk_ = nullptr;
    AcceptHandler accept_;
    bool receive_held_for_disk_ = false;
    TickFunction tick_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> low_cpu_{false};
    std::atomic<uint64_t> pass_count_{0};

    uint32_t now_ = 0;
    uint32_t last_pump_ = 0;
    uint32_t last_second_ = 0;
    uint32_t second_base_ = 0;
    uint32_t second_updates_ = 0;
};

}  // namespace kv
