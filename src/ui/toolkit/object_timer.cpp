/*
 * Wraps a QTimer whose timeout calls the callback and disarms the timer on kStop; an empty
 * callback leaves it ticking. Arm restarts the period unless the timer is already running at that
 * interval.
 */
#include "ui/toolkit/object_timer.h"

#include <utility>

namespace kv {

ObjectTimer::ObjectTimer(Callback callback) : callback_(std::move(callback)) {
    timer_.setInterval(interval_ms_);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (callback_ && callback_() == Next::kStop) Disarm();
    });
}

void ObjectTimer::Arm(int interval_ms) {
    if (timer_.isActive() && interval_ms == interval_ms_) return;
    interval_ms_ = interval_ms;
    timer_.start(interval_ms);
}

void ObjectTimer::Disarm() {
    timer_.stop();
}

}  // namespace kv
