// ScheduleGrid: the week's 7 x 24 hours as a grid of coloured cells, edited with the mouse.
// A click on a cell advances it (full speed -> limited -> turn off -> full speed) and the new
// value is painted over every cell the mouse passes while the button is held. It edits a
// working copy of the schedule that the preferences store on OK or Apply.
//
// While disabled (the scheduler is off) it is drawn in greys and takes no mouse input.
//
// UI thread.
#pragma once

#include <QColor>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

namespace kv {

inline constexpr int kScheduleCells = 168;

// The cell (day x 24 + hour) at a point of a grid of the given size, or nullopt.
std::optional<int> ScheduleGridHit(int x, int y, int width, int height);
// A cell value's colour; the hovered cell's is scaled to 224/256.
QColor ScheduleCellColor(uint8_t value, bool enabled, bool hovered);

class ScheduleGrid : public QWidget {
    Q_OBJECT

  public:
    ScheduleGrid(std::array<uint8_t, kScheduleCells>& schedule, QWidget* parent);

    std::optional<int> hovered() const { return hovered_; }
    // The text under the grid for the hovered cell ("Monday, 9:00 - 9:59"), empty for none.
    QString HoverText() const;

  signals:
    void changed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void SetHovered(std::optional<int> cell);
    void Paint(int cell);

    std::array<uint8_t, kScheduleCells>& schedule_;
    std::optional<int> hovered_;
    std::optional<uint8_t> paint_value_;
};

}  // namespace kv
