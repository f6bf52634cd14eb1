// NetSocket: the base of every socket object (listener, peer, HTTP and tracker connections).
//
// A socket holds the system handle, the queue of received bytes not yet parsed, the queue of
// bytes waiting to be sent, a small connection state machine and a RateMeter. Subclasses
// supply the parsing and the reactions through the virtual operations below, which keep
// this slot order: Destroy, OnEvents, EventMask, OnError, Process, OnTimer, OnData,
// OnResolved, OnSent.
//
// Threads: every operation runs on the network thread or under EngineLock. Sockets are
// owned by the SocketTable of their NetworkThread: they are created with new, registered,
// and destroyed only by Remove() from inside Process(), so a socket never disappears while
// an event for it is being dispatched.
//
// Errors reach a subclass only through OnError(code), with the program's codes
// (os/error_code.h); "would block" never does. A peer that closes shows up as FD_CLOSE, the
// remaining bytes are still read and parsed, and then OnError(10053) follows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/byte_queue.h"
#include "net/rate_meter.h"
#include "os/error_code.h"
#include "os/socket.h"

namespace kv {

class NetworkThread;

// Network event bits, as OnEvents() receives them.
inline constexpr uint32_t kFdRead = 0x01;
inline constexpr uint32_t kFdWrite = 0x02;
inline constexpr uint32_t kFdAccept = 0x08;
inline constexpr uint32_t kFdConnect = 0x10;
inline constexpr uint32_t kFdClose = 0x20;
inline constexpr uint32_t kFdDefaultMask = kFdRead | kFdWrite | kFdConnect | kFdClose;  // 0x33

// NetSocket::flags.
inline constexpr uint8_t kSocketReadable = 0x01;          // the system has data for us
inline constexpr uint8_t kSocketWritable = 0x02;          // the last send did not block
inline constexpr uint8_t kSocketSendHeld = 0x04;          // the subclass keeps queued data back
inline constexpr uint8_t kSocketReceiveThrottled = 0x08;  // the download allowance ran out
inline constexpr uint8_t kSocketNeedsProcessing = 0x10;   // Process() runs on the next pass
inline constexpr uint8_t kSocketEstablished = 0x20;       // first FD_WRITE seen, or accepted
inline constexpr uint8_t kSocketReceivePaused = 0x40;     // the subclass reads nothing for now

// What one socket reads per pass of the loop at most.
inline constexpr size_t kReceivePassBudget = 256 * 1024;

enum class SocketState : uint8_t {
    kIdle = 0,
    kResolving = 1,
    kConnecting = 2,
    kClosing = 3,
    kConnected = 4,
    kPeerClosed = 5,   // FD_CLOSE seen, data may remain
    kEndOfStream = 6,  // the last receive returned 0
};

class NetSocket {
  public:
    explicit NetSocket(NetworkThread& net);
    virtual ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // --- Virtual operations, in slot order -----------------------------------------------

    // Closes the handle and frees both queues and the meter; with delete_self the object
    // deletes itself. Subclasses free their own parts and then call the base.
    virtual void Destroy(bool delete_self);
    // The network events of one dispatch (kFd* bits).
    virtual void OnEvents(uint32_t events);
    // The events this socket wants: kFdDefaultMask; a listener answers kFdAccept.
    virtual uint32_t EventMask() const;
    // Resolving or connecting: reset (graceful). Always: needs processing, protocol state =
    // error protocol state, last error = code.
    virtual void OnError(ErrorCode code);
    // Reads, parses and sends; true means the socket removed itself from the table.
    virtual bool Process();
    // The timer ran out. Nothing in the base.
    virtual void OnTimer();
    // Parses the receive queue; true = call again. Nothing in the base.
    virtual bool OnData();
    // A host name look-up answered, just before the connect. Nothing in the base.
    virtual void OnResolved(uint32_t address);
    // Queued bytes went out (once per pump that sent any), so the queue may have room for
    // more. Nothing in the base.
    virtual void OnSent();

    // --- Operations ------------------------------------------------------------------------

    // Appends the socket to the table: index = position, timer 0, flags needs processing,
    // handle invalid, state idle, empty queues, fresh meter; wakes the loop to process it.
    void Register();
    // Takes an accepted socket: established and needs processing, state connected.
    void Adopt(int accepted_handle);
    // Connects to an IPv4 address (host order); errors arrive through OnError().
    void Connect(uint32_t address, uint16_t port);
    // Connects to dotted IPv4 text at once, or looks the name up first (state resolving);
    // a failed look-up ends in OnError(11001), a good one in OnResolved() and a connect.
    void Connect(std::string_view host, uint16_t port);
    // Datagram sockets share the table and the loop: a UDP socket connected to
    // address:port (host order), connected and established at once; errors, an ICMP refusal
    // among them, arrive through OnError(). Such a socket overrides Process() and reads with
    // ReceiveDatagram() instead of the byte queues.
    void ConnectDatagram(uint32_t address, uint16_t port);
    // Sends one datagram now; a datagram the system cannot take is lost, as on the wire.
    ErrorCode SendDatagram(const void* data, size_t n) { return DatagramSend(handle, data, n); }
    // Takes one waiting datagram (kErrWouldBlock when none is left; FD_READ comes again with
    // the next one).
    DatagramResult ReceiveDatagram(void* buffer, size_t capacity);
    // Cancels a pending look-up, closes the handle (abortive: connection reset), releases
    // both queues; state idle, timer 0, flags 0.
    void Reset(bool abortive);
    // Reset, then closing with flags needs processing | established: the next Process()
    // removes the socket.
    void CloseNow();
    // Closes once the send queue has drained.
    void CloseAfterSending();
    // Moves another socket's connection into this registered one: its handle with the
    // readiness not yet dispatched, its state and flags and both byte queues. `from` is left
    // without a connection (handle invalid, state idle, flags established, empty queues), so
    // closing it afterwards does not touch the socket; events of the handle reach this object.
    void TakeOver(NetSocket& from);
    // Destroys the socket (with delete) and takes it out of the table. Only Process()
    // calls this; `this` is gone afterwards.
    void Remove();

    void SendBytes(const void* data, size_t n);
    void SendBytes(std::string_view text) { SendBytes(text.data(), text.size()); }
    // Formats with StrFormat into a 16,384-byte buffer (longer results are cut) and sends
    // the text.
    void SendText(const char* format, ...);
    // Queues a caller-owned block of n bytes without copying; it is freed once sent.
    void SendBlock(std::unique_ptr<uint8_t[]> block, size_t n);
    void SendBlock(std::vector<uint8_t> block) { send_queue.AppendBlock(std::move(block)); }

    // Receive queue access for parsers (see ByteQueue). Contiguous() uses the network's
    // shared scratch buffer: the pointer is valid until the next Contiguous() of any socket.
    const uint8_t* Contiguous(size_t n);
    bool Read(void* destination, size_t n) { return receive_queue.Read(destination, n); }
    void Consume(size_t n) { receive_queue.Consume(n); }
    std::optional<std::string> Line() { return receive_queue.Line(); }

    // The remote IPv4 address (host order), 0 when there is none.
    uint32_t PeerAddress() const;
    // The local IPv4 address of the connection (host order), 0 when there is none.
    uint32_t LocalAddress() const;
    void SetTimer(uint16_t seconds) { timer = seconds; }

    // Reads what the allowance permits into the receive queue (Process() calls it).
    void Receive();
    // Sends queued bytes while the allowance permits and the system takes them.
    void SendPump();

    NetworkThread& network() const { return *net_; }
    bool HasFlag(uint8_t flag) const { return (flags & flag) != 0; }

    // --- Fields, in this order --------------------------------------------------------------

    int handle = kInvalidSocket;
    int32_t index = -1;  // position in the SocketTable
    uint16_t timer = 0;  // seconds left until OnTimer(); 0 = off
    uint8_t flags = kSocketNeedsProcessing;
    SocketState state = SocketState::kIdle;
    ErrorCode last_error = kErrSuccess;  // the code last passed to the base OnError()
    ByteQueue receive_queue;
    ByteQueue send_queue;
    uint16_t protocol_state = 0;        // free for the subclass
    uint16_t error_protocol_state = 0;  // where the base OnError() switches protocol_state to
    RateMeter meter;
    // Received data goes to disk: reading stops while the disk falls behind (set by the
    // subclass; see NetworkThread::ReceivingHeldForDisk).
    bool paced_by_disk = false;
    // When not 0, the receive queue never holds more bytes than this: reading pauses
    // (kSocketReceivePaused) once it is full. For parsers that refuse anything longer.
    size_t receive_bound = 0;
    // The most bytes one Process() reads (tests may lower it). A sender faster than the
    // parser would otherwise keep the loop reading, and the queue growing, for as long as
    // it sends; what is left waits for the next pass, which comes at once.
    size_t receive_pass_budget = kReceivePassBudget;

  private:
    friend class NetworkThread;
    friend class SocketTable;

    ErrorCode AttachHandle(int fd);
    void CloseHandle(bool abortive);
    // The dispatcher's view of the socket's pending readiness, as event bits.
    uint32_t TakeNetworkEvents(ErrorCode* close_error, ErrorCode* connect_error);
    static void ResolvedThunk(void* user, uintptr_t extra, ErrorCode error, const std::string& name,
                              uint32_t address);

    NetworkThread* net_;
    uint64_t poll_token_ = 0;   // identifies the handle's registration with the poller
    uint32_t poll_events_ = 0;  // readiness seen by the poller and not yet dispatched
    // The system reports readiness on every change; these re-enable an event the way the
    // event-select model does: FD_READ after each receive call, FD_WRITE after a send that
    // would block, FD_CLOSE once, FD_CONNECT once for the pending connect.
    bool read_armed_ = false;
    bool write_armed_ = false;
    bool close_armed_ = false;
    bool connect_pending_ = false;
    bool end_reported_ = false;       // OnError(10053) raised for this end of stream
    bool pass_budget_spent_ = false;  // Receive() stopped at receive_pass_budget
};

}  // namespace kv
