// A window object's timer: armed with an interval, disarmed, and a callback that answers
// whether to keep ticking. The main window's refresh timer and the tooltip poll use it.
//
// UI thread only. A new timer is unarmed with an interval of 1000 ms.
#pragma once

#include <QTimer>
#include <functional>

namespace kv {

class ObjectTimer {
  public:
    enum class Next { kKeep, kStop };
    using Callback = std::function<Next()>;

    explicit ObjectTimer(Callback callback);
    ObjectTimer(const ObjectTimer&) = delete;
    ObjectTimer& operator=(const ObjectTimer&) = delete;

    // Re-arming with the interval already in force while armed does nothing, so a caller may
    // arm on every tick without restarting the period.
    void Arm(int interval_ms);
    void Disarm();
    bool armed() const { return timer_.isActive(); }
    int interval() const { return interval_ms_; }

  private:
    QTimer timer_;
    Callback callback_;
    int interval_ms_ = 1000;
};

}  // namespace kv
