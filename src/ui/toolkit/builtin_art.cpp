/*
 * Paints the program's vector images with QPainter paths. A switch picks each toolbar or status
 * image by index, and the program icon is built from the same shapes at several pixel sizes when
 * the desktop theme has none. Small helpers build paths for an arrow, a dog-eared page and a plus
 * sign, and Fill strokes each path in a darker shade of its fill colour. Coordinates ending in .5
 * put 1-pixel lines on pixel centres, so antialiasing keeps them crisp.
 */
#include "ui/toolkit/builtin_art.h"

#include <QPainterPath>
#include <QPixmap>

namespace kv {
namespace {

// Colours chosen to read on light and dark backgrounds alike: saturated fills with a darker
// outline of the same hue.
const QColor kGreen(0x2e, 0xa0, 0x43);
const QColor kBlue(0x2f, 0x6f, 0xd6);
const QColor kRed(0xd2, 0x33, 0x2f);
const QColor kOrange(0xe8, 0x91, 0x1c);
const QColor kGrey(0x8a, 0x8f, 0x98);
const QColor kPaper(0xf4, 0xf4, 0xf0);

void Fill(QPainter& p, const QPainterPath& path, const QColor& colour, qreal outline = 1.0) {
    // darker(150) gives the outline the fill's hue at two thirds of its brightness. Round caps and
    // joins soften the corners at small sizes.
    p.setPen(QPen(colour.darker(150), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPath(path);
}

// An arrow pointing down in the box (x, y, size), or up when `up`.
QPainterPath Arrow(qreal x, qreal y, qreal size, bool up) {
    // The shaft is 36% of the box wide and the head is 48% of it tall; the base of the head spans
    // the whole box.
    const qreal shaft = size * 0.36;
    const qreal head = size * 0.48;
    QPainterPath path;
    const qreal cx = x + size / 2;
    // Both branches trace the tip, the head's right corner, down the shaft and back up to the
    // head's left corner; closeSubpath then returns to the tip.
    if (up) {
        path.moveTo(cx, y);
        path.lineTo(x + size, y + head);
        path.lineTo(cx + shaft / 2, y + head);
        path.lineTo(cx + shaft / 2, y + size);
        path.lineTo(cx - shaft / 2, y + size);
        path.lineTo(cx - shaft / 2, y + head);
        path.lineTo(x, y + head);
    } else {
        path.moveTo(cx, y + size);
        path.lineTo(x + size, y + size - head);
        path.lineTo(cx + shaft / 2, y + size - head);
        path.lineTo(cx + shaft / 2, y);
        path.lineTo(cx - shaft / 2, y);
        path.lineTo(cx - shaft / 2, y + size - head);
        path.lineTo(x, y + size - head);
    }
    path.closeSubpath();
    return path;
}

QPainterPath Page(qreal x, qreal y, qreal w, qreal h) {
    // The top-right corner is cut diagonally by 35% of the width, which makes the folded corner.
    const qreal fold = w * 0.35;
    QPainterPath path;
    path.moveTo(x, y);
    path.lineTo(x + w - fold, y);
    path.lineTo(x + w, y + fold);
    path.lineTo(x + w, y + h);
    path.lineTo(x, y + h);
    path.closeSubpath();
    return path;
}

QPainterPath Plus(qreal cx, qreal cy, qreal size) {
    const qreal t = size * 0.34;
    QPainterPath path;
    path.addRect(cx - size / 2, cy - t / 2, size, t);
    path.addRect(cx - t / 2, cy - size / 2, t, size);
    // simplified merges the two overlapping bars into one outline, so Fill's pen does not draw
    // lines across the centre.
    return path.simplified();
}

void DrawPlus(QPainter& p, qreal cx, qreal cy, qreal size) {
    Fill(p, Plus(cx, cy, size), kGreen);
}

void DrawPauseBars(QPainter& p, qreal x, qreal y, qreal size, const QColor& colour) {
    QPainterPath path;
    // Two bars, each 28% of the size wide, with a gap of 32% between them.
    path.addRoundedRect(x + size * 0.12, y, size * 0.28, size, 1, 1);
    path.addRoundedRect(x + size * 0.60, y, size * 0.28, size, 1, 1);
    Fill(p, path, colour);
}

void DrawCross(QPainter& p, qreal x, qreal y, qreal size, const QColor& colour, qreal width) {
    // The cross uses only a pen, with no fill: the two diagonals of the square at (x, y).
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x, y), QPointF(x + size, y + size));
    p.drawLine(QPointF(x + size, y), QPointF(x, y + size));
}

void DrawTrackerFailMark(QPainter& p) {
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(kRed);
    // A small red dot with a white rim in the lower right of the 16-pixel status box.
    p.drawEllipse(QRectF(9.5, 9.5, 6, 6));
}

}  // namespace

void DrawToolbarImage(QPainter& p, int index) {
    p.setRenderHint(QPainter::Antialiasing);
    // An unknown index paints nothing.
    switch (index) {
        case 0:  // add
            Fill(p, Page(4, 2, 14, 19), kPaper);
            DrawPlus(p, 16, 16, 10);
            break;
        case 1: {  // add from URL: a globe
            p.setPen(QPen(kBlue.darker(150), 1.2));
            p.setBrush(kBlue.lighter(130));
            p.drawEllipse(QRectF(2.5, 2.5, 16, 16));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(6.5, 2.5, 8, 16));
            p.drawLine(QPointF(2.5, 10.5), QPointF(18.5, 10.5));
            DrawPlus(p, 17, 17, 10);
            break;
        }
        case 2: {  // create: a page with a star
            Fill(p, Page(4, 2, 15, 20), kPaper);
            QPainterPath star;
            // Ten points alternate between an outer radius of 6 and an inner radius of 2.6,
            // starting straight up at -pi/2 and stepping 36 degrees each time.
            for (int i = 0; i < 10; ++i) {
                const qreal r = (i % 2) ? 2.6 : 6.0;
                const qreal a = -M_PI / 2 + i * M_PI / 5;
                const QPointF point(11.5 + r * std::cos(a), 13 + r * std::sin(a));
                if (i == 0) {
                    star.moveTo(point);
                } else {
                    star.lineTo(point);
                }
            }
            star.closeSubpath();
            Fill(p, star, QColor(0xf2, 0xc0, 0x1e));
            break;
        }
        case 3:  // remove
            DrawCross(p, 5, 5, 14, kRed, 4);
            break;
        case 4: {  // start
            QPainterPath path;
            path.moveTo(6, 3);
            path.lineTo(20, 12);
            path.lineTo(6, 21);
            path.closeSubpath();
            Fill(p, path, kGreen);
            break;
        }
        case 5:  // pause
            DrawPauseBars(p, 3, 4, 17, kOrange);
            break;
        case 6: {  // stop
            QPainterPath path;
            path.addRoundedRect(5, 5, 14, 14, 2, 2);
            Fill(p, path, kRed);
            break;
        }
        case 7:  // move up
            Fill(p, Arrow(4, 3, 16, true), kBlue);
            break;
        case 8:  // move down
            Fill(p, Arrow(4, 5, 16, false), kBlue);
            break;
        case 9: {  // search
            p.setPen(QPen(kGrey.darker(160), 3, Qt::SolidLine, Qt::RoundCap));
            // The handle is drawn before the lens, so the lens covers its inner end.
            p.drawLine(QPointF(14, 14), QPointF(20.5, 20.5));
            p.setPen(QPen(kBlue.darker(150), 2));
            p.setBrush(QColor(0xd8, 0xe8, 0xff));
            p.drawEllipse(QRectF(3, 3, 12, 12));
            break;
        }
        default:
            break;
    }
}

void DrawStatusImage(QPainter& p, int index) {
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0:
        case 4:
            Fill(p, Arrow(2, 1, 12, false), kGreen);
            // Images 4 and 5 are images 0 and 1 with the tracker mark drawn on top.
            if (index == 4) DrawTrackerFailMark(p);
            break;
        case 1:
        case 5:
            Fill(p, Arrow(2, 2, 12, true), kBlue);
            if (index == 5) DrawTrackerFailMark(p);
            break;
        case 2:  // checking or stopped unfinished
            p.setPen(QPen(kGrey.darker(130), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
            p.setBrush(kGrey);
            // Qt angles are in sixteenths of a degree: the pie starts at 12 o'clock, and the
            // negative span sweeps 120 degrees clockwise.
            p.drawPie(QRectF(2.5, 2.5, 11, 11), 90 * 16, -120 * 16);
            break;
        case 3:
            DrawPauseBars(p, 2, 2.5, 12, kOrange);
            break;
        case 6: {  // error
            p.setPen(QPen(kRed.darker(150), 1));
            p.setBrush(kRed);
            p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            // A white stroke with a dot below it forms an exclamation mark.
            p.drawLine(QPointF(8, 4.5), QPointF(8, 8.8));
            p.drawPoint(QPointF(8, 11.5));
            break;
        }
        case 7:  // finished
            p.setPen(QPen(kGreen, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
            break;
        case 8:  // queued download
            // The queued images are the active arrows with lighter fills.
            Fill(p, Arrow(2, 1, 12, false), kGreen.lighter(150));
            break;
        case 9:  // queued seed
            Fill(p, Arrow(2, 2, 12, true), kBlue.lighter(150));
            break;
        default:
            break;
    }
}

QIcon ProgramIcon() {
    // An installed themed icon is used in place of the drawn one.
    const QIcon themed = QIcon::fromTheme(QStringLiteral("kavolin"));
    if (!themed.isNull()) return themed;
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn on a 32-unit grid scaled to each size, so at 16 every coordinate is halved and at
        // 256 every coordinate is multiplied by 8.
        p.scale(size / 32.0, size / 32.0);
        QLinearGradient gradient(0, 0, 0, 32);
        gradient.setColorAt(0, kBlue.lighter(125));
        gradient.setColorAt(1, kBlue.darker(130));
        p.setPen(QPen(kBlue.darker(170), 1));
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 7, 7);
        QPainterPath down = Arrow(5, 7, 12, false);
        QPainterPath up = Arrow(15, 13, 12, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x7d, 0xe0, 0x8c));
        p.drawPath(down);
        p.setBrush(Qt::white);
        p.drawPath(up);
        // Painting must end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace kv
