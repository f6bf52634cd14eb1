/*
 * Draws and edits a week schedule of 7 days × 24 hours held in the caller's array, one byte per
 * cell, with values 0 to 2 shown in three colours. RowY and ColumnX split the widget into 9 row
 * bands and 24 columns right of a 24-pixel label strip. The days use the first seven bands, and
 * the hover line and legend use the rest. A left press picks the value after the pressed cell's
 * and paints it over every cell dragged across until release, emitting changed for each cell it
 * alters.
 */
#include "ui/dialogs/schedule_grid.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/string_table.h"
#include "util/str_format.h"

namespace kv {
namespace {

constexpr int kStrShortDays = 354;
constexpr int kStrFullSpeed = 363;  // then "Limited", "Turn off"
// The full day names, Monday first, as the string table numbers them.
constexpr int kStrDayNames[7] = {356, 360, 361, 359, 355, 357, 358};
// Both %d take the same hour, so hour 9 reads "<day>, 9:00 - 9:59".
constexpr char kHoverFormat[] = "%s, %d:00 - %d:59";

constexpr QRgb kEnabledColors[3] = {qRgb(0, 168, 0), qRgb(141, 206, 141), qRgb(255, 255, 255)};
constexpr QRgb kDisabledColors[3] = {qRgb(84, 84, 84), qRgb(142, 142, 142), qRgb(187, 187, 187)};

int RowY(int i, int height) {
    // Nine bands: with height 170, band 1 starts at 169 / 9 = 18 and the line under the last day
    // row lies at 7 × 169 / 9 = 131.
    return i * (height - 1) / 9;
}

int ColumnX(int i, int width) {
    // Column 0 starts at x = 24 and column 24 at width - 1; with width 420 that is 24 and 419.
    return i * (width - 25) / 24 + 24;
}

}  // namespace

std::optional<int> ScheduleGridHit(int x, int y, int width, int height) {
    if (x < 20 || width <= 21 || height <= 1) return std::nullopt;
    // Works out as 24 × (x - 20) / (width - 21): with width 420, x = 220 gives 4800 / 399 = 12,
    // and x = 419 gives 24 and is refused.
    const int hour = (x * 24 - 480) / (width - 21);
    if (hour < 0 || hour > 23) return std::nullopt;
    const int day = y * 9 / (height - 1);
    // y is checked after dividing because a small negative y truncates to day 0; days 7 and 8 are
    // the hover and legend area.
    if (y < 0 || day > 6) return std::nullopt;
    // Cells run day-major: day 2, hour 12 is cell 60.
    return day * 24 + hour;
}

QColor ScheduleCellColor(uint8_t value, bool enabled, bool hovered) {
    const QColor base((enabled ? kEnabledColors : kDisabledColors)[value > 2 ? 0 : value]);
    if (!hovered) return base;
    // Hover darkens by 224/256 = 7/8: green 168 becomes 147 and white 255 becomes 223.
    return QColor(base.red() * 224 / 256, base.green() * 224 / 256, base.blue() * 224 / 256);
}

ScheduleGrid::ScheduleGrid(std::array<uint8_t, kScheduleCells>& schedule, QWidget* parent)
    : QWidget(parent), schedule_(schedule) {
    setMouseTracking(true);
    setMinimumSize(420, 170);
}

QString ScheduleGrid::HoverText() const {
    // Nothing is shown when the mouse is off the cells or the grid is disabled.
    if (!hovered_ || !isEnabled()) return QString();
    const int day = *hovered_ / 24;
    const int hour = *hovered_ % 24;
    return QString::fromUtf8(StrFormatDup(kHoverFormat, Str(kStrDayNames[day]), hour, hour));
}

void ScheduleGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const bool enabled = isEnabled();
    painter.fillRect(rect(), palette().window());
    for (int d = 0; d < 7; ++d) {
        for (int hour = 0; hour < 24; ++hour) {
            const int cell = d * 24 + hour;
            const bool hover = enabled && hovered_ == cell;
            const QRect box(QPoint(ColumnX(hour, w) + 1, RowY(d, h) + 1),
                            QPoint(ColumnX(hour + 1, w) - 1, RowY(d + 1, h) - 1));
            painter.fillRect(box, ScheduleCellColor(schedule_[cell], enabled, hover));
        }
    }
    painter.setPen(Qt::black);
    for (int i = 0; i <= 7; ++i)
        painter.drawLine(24, RowY(i, h), w - 1, RowY(i, h));
    for (int i = 0; i <= 24; ++i)
        painter.drawLine(ColumnX(i, w), 0, ColumnX(i, w), RowY(7, h));

    QFont font = painter.font();
    font.setBold(true);
    // Small enough that a short day name fits the 24 pixels left of the grid.
    font.setPixelSize(10);
    painter.setFont(font);
    const QColor text_color = enabled ? QColor(Qt::black) : QColor(128, 128, 128);
    painter.setPen(text_color);
    const int r = RowY(1, h) - RowY(0, h);
    const std::vector<std::string_view> days = StrItems(kStrShortDays);
    // Draws no more day labels than the string table provides, and at most seven.
    for (int d = 0; d < 7 && d < static_cast<int>(days.size()); ++d) {
        painter.drawText(QRect(0, RowY(d, h), 24, r), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(days[d].data(), static_cast<int>(days[d].size())));
    }
    const int below = RowY(7, h);
    // The hover text goes under the grid, from the label strip to column 10, left of the legend.
    painter.drawText(QRect(24, below + 6, ColumnX(10, w) - 24, r), Qt::AlignLeft | Qt::AlignTop,
                     HoverText());

    // The legend under the right half of the grid.
    const int starts[3] = {10, 15, 20};
    for (int v = 0; v < 3; ++v) {
        // Each legend swatch is one column wide at columns 10, 15 and 20 and reaches from mid-way
        // through the first band below the grid to mid-way through the second.
        const QRect box(QPoint(ColumnX(starts[v], w), below + r / 2),
                        QPoint(ColumnX(starts[v] + 1, w) + 1, below + 3 * r / 2));
        painter.fillRect(box, ScheduleCellColor(static_cast<uint8_t>(v), enabled, false));
        painter.setPen(Qt::black);
        painter.drawRect(box);
        painter.setPen(text_color);
        painter.drawText(QRect(box.right() + 4, box.top() - 4, 200, box.height() + 8),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromUtf8(Str(kStrFullSpeed + v)));
    }
}

void ScheduleGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const std::optional<int> cell = ScheduleGridHit(at.x(), at.y(), width(), height());
    if (!cell) return;
    // The pressed cell's value cycles 0→1→2→0, and that new value is painted on every cell dragged
    // over.
    paint_value_ = static_cast<uint8_t>((schedule_[*cell] + 1) % 3);
    // Qt keeps sending moves to the pressed widget until the button comes up.
    grabMouse();
    Paint(*cell);
}

void ScheduleGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const std::optional<int> cell = ScheduleGridHit(at.x(), at.y(), width(), height());
    SetHovered(cell);
    // While a value is held, meaning the button is down, each cell entered is painted.
    if (paint_value_ && cell) Paint(*cell);
}

void ScheduleGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    paint_value_.reset();
    releaseMouse();
}

void ScheduleGrid::leaveEvent(QEvent*) {
    // During a drag the highlight is left as it is; the next move sets it.
    if (!paint_value_) SetHovered(std::nullopt);
}

void ScheduleGrid::changeEvent(QEvent* event) {
    // Enabling and disabling switches the colour set.
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

void ScheduleGrid::SetHovered(std::optional<int> cell) {
    if (cell == hovered_) return;
    hovered_ = cell;
    update();
}

void ScheduleGrid::Paint(int cell) {
    // Cells already holding the value are skipped, so changed fires once per actual change, not
    // per mouse move.
    if (schedule_[cell] == *paint_value_) return;
    schedule_[cell] = *paint_value_;
    update();
    emit changed();
}

}  // namespace kv
