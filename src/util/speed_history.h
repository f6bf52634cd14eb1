// SpeedHistory: the program's global upload and download rates of the last 120 seconds.
//
// The engine tick pushes one pair of rates (bytes per second) every engine second on the
// network thread; the user interface drains the pending pairs into its two rings on each
// refresh and draws the Speed graph from them. The hand-over is an 8-slot queue with one
// writer and one reader and no lock: the writer fills the slot at its index and then
// publishes the index; the reader takes the pairs up to the published index. A reader more
// than 8 seconds behind loses the overtaken pairs. The rings belong to the reader's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kv {

class SpeedHistory {
  public:
    static constexpr uint32_t kQueueSlots = 8;
    static constexpr int kSamples = 120;

    // Writer (network thread).
    void Push(uint32_t upload_rate, uint32_t download_rate);
    // Reader (user-interface thread): moves the pending pairs into the rings.
    void Drain();

    // Reader: sample i of the last 120, 0 = oldest, 119 = newest.
    uint32_t Upload(int i) const { return upload_[Slot(i)]; }
    uint32_t Download(int i) const { return download_[Slot(i)]; }

  private:
    size_t Slot(int i) const { return static_cast<size_t>((oldest_ + i) % kSamples); }

    struct Pair {
        std::atomic<uint32_t> upload{0};
        std::atomic<uint32_t> download{0};
    };
    std::array<Pair, kQueueSlots> queue_;
    std::atomic<uint32_t> write_index_{0};
    std::atomic<uint32_t> read_index_{0};

    std::array<uint32_t, kSamples> upload_{};
    std::array<uint32_t, kSamples> download_{};
    int oldest_ = 0;
};

// The program's rate history.
SpeedHistory& GlobalSpeedHistory();

}  // namespace kv
