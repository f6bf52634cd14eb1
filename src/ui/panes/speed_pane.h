// SpeedPane: the graph of the program's upload (red) and download (green) rates over the
// last 120 seconds, on dark blue, scaled to the largest rate in whole kB/s.
//
// The window drains the rate history on every refresh; the pane repaints from it when shown.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>

#include "ui/panes/detail_pane.h"

namespace kv {

class SpeedHistory;

// The top of the scale in bytes per second: the largest sample, at least 1024, rounded up
// to whole kB/s.
uint32_t SpeedGraphTop(const SpeedHistory& history);

class SpeedPane final : public DetailPane {
    Q_OBJECT

  public:
    explicit SpeedPane(SpeedHistory& history, QWidget* parent = nullptr);

    void Show(uint64_t serial) override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SpeedHistory& history_;
};

}  // namespace kv
