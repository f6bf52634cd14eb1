#include "ui/torrent_list/torrent_list_icons.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <array>

#include "ui/torrent_list/torrent_list_status.h"

namespace kv {
namespace {

struct DotStyle {
    QRgb fill;
    bool hollow;         // finished and queued: a ring, not a disc
    bool tracker_alarm;  // a small red mark: the tracker fails
};

// Colours that read on light and dark backgrounds alike.
constexpr std::array<DotStyle, kStatusIconCount> kDots = {{
    {0xFF2F7BE0, false, false},  // downloading
    {0xFF2E9E44, false, false},  // seeding
    {0xFF9A9A9A, false, false},  // checking, or stopped
    {0xFFE0A020, false, false},  // paused
    {0xFF2F7BE0, false, true},   // downloading, tracker failing
    {0xFF2E9E44, false, true},   // seeding, tracker failing
    {0xFFD63030, false, false},  // error
    {0xFF2E9E44, true, false},   // finished
    {0xFF2F7BE0, true, false},   // queued
    {0xFF2E9E44, true, false},   // queued seed
}};

QPixmap Dot(const DotStyle& style, int scale) {
    const int size = 16 * scale;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = QColor::fromRgba(style.fill);
    const qreal margin = 3.0 * scale;
    const QRectF disc(margin, margin, size - 2 * margin, size - 2 * margin);
    if (style.hollow) {
        painter.setPen(QPen(colour, 2.0 * scale));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc.adjusted(scale, scale, -scale, -scale));
    } else {
        painter.setPen(QPen(colour.darker(130), 1.0 * scale));
        painter.setBrush(colour);
        painter.drawEllipse(disc);
    }
    if (style.tracker_alarm) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xD6, 0x30, 0x30));
        painter.drawEllipse(
            QRectF(size - 7.0 * scale, size - 7.0 * scale, 6.0 * scale, 6.0 * scale));
    }
    return pixmap;
}

}  // namespace

QIcon FallbackStatusIcon(int image) {
    // Kept for the life of the process: pixmaps must not outlive the application object,
    // which a static's destructor would make them do.
    static auto* icons = new std::array<QIcon, kStatusIconCount>;
    if (image < 0 || image >= kStatusIconCount) return QIcon();
    QIcon& icon = (*icons)[image];
    if (icon.isNull()) {
        icon.addPixmap(Dot(kDots[image], 1));
        icon.addPixmap(Dot(kDots[image], 2));
    }
    return icon;
}

}  // namespace kv
