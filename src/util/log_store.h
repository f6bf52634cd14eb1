// The log store: the last 512 log lines of the program, for the Logger pane.
//
// Any thread writes lines with LogLine() or LogText(): the engine and the network code
// while holding EngineLock, the user interface without it. The store has its own lock,
// which is never held while EngineLock is taken, and it is never written to disk.
//
// The front end learns about new lines through one registered notify function (the Logger
// pane registers while it is visible). A burst of lines posts a single notification: the
// flag stays pending until the front end calls NotificationHandled(), typically when it
// starts reading the new lines. The notify function runs on the writing thread, so it must
// only post (for Qt: a queued call) and return.
//
// LoggerMask selects the categories of peer-traffic lines that the network code writes at
// all; LoggerPeerFilter narrows them to one peer address (0 = every peer). Both are 0 at
// start and are read without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline std::atomic<uint32_t> LoggerMask{0};
inline std::atomic<uint32_t> LoggerPeerFilter{0};  // IPv4, host order; 0 = all peers

class LogStore {
  public:
    static constexpr int kCapacity = 512;
    // LogLine() formats into a buffer of this size; longer lines are cut.
    static constexpr size_t kLineLimit = 4096;

    using NotifyFunction = std::function<void()>;

    // Records the local time of day and the tick count that line times are counted from,
    // then adds "Kavolin Initializing...".
    void Initialize();
    // The same with a given time of day (milliseconds after midnight) and tick (tests).
    void Initialize(uint32_t time_of_day_ms, uint32_t tick);

    // Adds a terminal-safe copy of the text (TerminalSafe, util/terminal_text.h), stamped
    // with the current tick count.
    void Add(std::string_view text);
    // Adds a line stamped with the given tick count.
    void AddAt(std::string_view text, uint32_t tick);

    // Lines held, at most 512.
    int count() const;
    // Line i (0 = oldest) with its time prefix "[hh:mm:ss]  ".
    std::string LineText(int i) const;
    // The lines added since the last call (with prefixes, oldest first; at most the 512
    // held). `seen` keeps the caller's place: start it at 0.
    std::vector<std::string> LinesSince(uint64_t* seen) const;
    // Forgets every line.
    void Clear();

    // Installs the front end's notify function; an empty function unregisters it.
    void Register(NotifyFunction notify);
    // The front end has taken the notification; the next line may post another one.
    void NotificationHandled() { pending_.store(false); }

  private:
    std::string LineTextLocked(int i) const;  // mutex_ held

    struct Line {
        std::string text;
        uint32_t tick = 0;
    };

    mutable std::mutex mutex_;
    std::array<Line, kCapacity> lines_;
    int write_index_ = 0;
    int count_ = 0;
    uint64_t added_ = 0;  // lines ever added
    uint32_t initial_tick_ = 0;
    uint32_t initial_time_of_day_ms_ = 0;

    std::mutex notify_mutex_;
    NotifyFunction notify_;
    std::atomic<bool> registered_{false};
    std::atomic<bool> pending_{false};
};

// The program's log store.
LogStore& GlobalLogStore();

// Initialises the program's log store (start-up).
void LogStoreInit();

// Formats with StrFormat (at most 4,095 characters) and adds the line. Any thread.
void LogLine(const char* format, ...);
// Adds the text as it is. Any thread.
void LogText(std::string_view text);

}  // namespace kv
