/*
 * Draws a graph of the upload and download samples in a SpeedHistory, scaled so that the largest
 * sample reaches the top. SpeedGraphTop picks the scale, and on each repaint paintEvent draws the
 * frame, the quarter grid, the labels and the two polylines from the history. Show only schedules
 * that repaint.
 */
#include "ui/panes/speed_pane.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/panes/pane_text.h"
#include "util/speed_history.h"

namespace kv {
namespace {

constexpr int kStrTimeAxis = 189;
const QColor kBackground(0, 0, 64);
const QColor kGrid(192, 192, 255);
const QColor kText(224, 224, 255);
const QColor kUpload(255, 0, 0);
const QColor kDownload(0, 255, 0);

}  // namespace

uint32_t SpeedGraphTop(const SpeedHistory& history) {
    // Starting at 1024 keeps the scale at 1 kB/s or more, and keeps the divisor in paintEvent
    // above zero when every sample is 0.
    uint64_t largest = 1024;
    for (int i = 0; i < SpeedHistory::kSamples; ++i)
        largest = std::max<uint64_t>({largest, history.Upload(i), history.Download(i)});
    // Rounds up to a multiple of 1024, capped at the largest multiple that fits in 32 bits: a
    // largest sample of 1500 gives (1500 + 1023) / 1024 * 1024 = 2048.
    return static_cast<uint32_t>(std::min<uint64_t>((largest + 1023) / 1024 * 1024, 0xFFFFFC00));
}

SpeedPane::SpeedPane(SpeedHistory& history, QWidget* parent)
    : DetailPane(parent), history_(history) {}

void SpeedPane::Show(uint64_t) {
    update();
}

void SpeedPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, kBackground);
    // Margins of a 96-dpi design, grown with the font.
    const int unit = std::max(fontMetrics().height(), 13);
    // Scales design pixels by the font height against 13: with a 26-pixel font, scaled(30) is 60.
    const auto scaled = [unit](int pixels) { return pixels * unit / 13; };
    const QRect plot(r.left() + scaled(30), r.top() + 10, r.width() - scaled(30) - 10,
                     r.height() - 10 - scaled(20));
    // A widget this small leaves no room for a plot, so only the background is drawn.
    if (plot.width() < 4 || plot.height() < 4) return;
    painter.setPen(kGrid);
    painter.drawRect(plot);
    for (int quarter = 1; quarter <= 3; ++quarter) {
        const int y = plot.top() + plot.height() * quarter / 4;
        // Drawing every fourth pixel makes the quarter lines dotted.
        for (int x = plot.left() + 1; x < plot.right(); x += 4)
            painter.drawPoint(x, y);
    }
    QFont small = font();
    small.setPixelSize(scaled(10));
    painter.setFont(small);
    painter.setPen(kText);
    painter.drawText(QRect(plot.left(), plot.bottom() + 1, plot.width(), scaled(10) + 4),
                     Qt::AlignHCenter | Qt::AlignTop, PaneStr(kStrTimeAxis));
    const uint32_t top = SpeedGraphTop(history_);
    painter.drawText(QRect(r.left(), plot.top(), scaled(28), scaled(12)),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("%1.0").arg(top / 1024));
    painter.drawText(QRect(r.left(), plot.bottom() - scaled(12), scaled(28), scaled(12)),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("0.0"));

    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const bool upload : {true, false}) {
        painter.setPen(upload ? kUpload : kDownload);
        QPolygon line;
        for (int k = 0; k < SpeedHistory::kSamples; ++k) {
            const uint64_t sample = upload ? history_.Upload(k) : history_.Download(k);
            // Sample 0 lands on the left edge and the last sample on the right edge.
            const int x = plot.left() + plot.width() * k / (SpeedHistory::kSamples - 1);
            // Because top is at least every sample, y stays between the plot's top and bottom.
            const int y = plot.bottom() - static_cast<int>(plot.height() * sample / top);
            line << QPoint(x, y);
        }
        painter.drawPolyline(line);
    }
    painter.save();
    painter.setPen(kText);
    // Rotating by -90 degrees about a point left of the plot makes the unit read upward. The save
    // and restore keep that transform out of the painter's state.
    painter.translate(plot.left() - scaled(18), (plot.top() + plot.bottom()) / 2 + 12);
    painter.rotate(-90);
    painter.drawText(QRect(-60, -scaled(10), 120, scaled(12)), Qt::AlignCenter,
                     QStringLiteral("kB / s"));
    painter.restore();
}

}  // namespace kv
