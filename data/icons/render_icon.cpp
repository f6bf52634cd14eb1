// Build-time tool: draws the program's icon (the shapes of kavolin.svg, on the same 256-unit
// grid) into PNG files of the hicolor sizes, so the bitmap sizes need no SVG renderer.
//   render_icon OUTPUT_DIR SIZE...   writes OUTPUT_DIR/SIZExSIZE/kavolin.png
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <cstdio>

namespace {

// Everything is drawn on the 256-unit grid, and the caller's scale maps it to the output size.
// Layers go back to front: the rounded face, then the link lines, the peer dots over their ends,
// and the arrow and tray on top.
void Draw(QPainter& p) {
    QLinearGradient face(0, 16, 0, 240);
    face.setColorAt(0, QColor("#3ba57e"));
    face.setColorAt(1, QColor("#1f5f8b"));
    QPainterPath back;
    back.addRoundedRect(16, 16, 224, 224, 48, 48);
    p.fillPath(back, face);

    QColor line(Qt::white);
    line.setAlphaF(0.55f);
    // Width 8 with round caps reaches 4 units past each endpoint, and the 14-unit dots drawn next
    // cover those ends.
    p.setPen(QPen(line, 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(58, 84), QPointF(110, 104));
    p.drawLine(QPointF(198, 84), QPointF(146, 104));

    // Without this, the filled shapes would also get the translucent line pen as an outline.
    p.setPen(Qt::NoPen);
    QColor peer(Qt::white);
    peer.setAlphaF(0.85f);
    p.setBrush(peer);
    p.drawEllipse(QPointF(58, 84), 14, 14);
    p.drawEllipse(QPointF(198, 84), 14, 14);

    p.setBrush(Qt::white);
    // Shaft from x 110 to 146 down to y 128, then a head widening to 76..180 with its tip at (128,
    // 184).
    const QPolygonF arrow(
        {{110, 52}, {146, 52}, {146, 128}, {180, 128}, {128, 184}, {76, 128}, {110, 128}});
    p.drawPolygon(arrow);

    QColor tray(Qt::white);
    tray.setAlphaF(0.9f);
    p.setBrush(tray);
    p.drawRoundedRect(QRectF(64, 198, 128, 16), 8, 8);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR SIZE...\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = QString::fromLatin1(argv[i]).toInt();
        // A size that is not a number reads as 0 and stops the run, and sizes already written stay
        // on disk.
        if (size <= 0) return 2;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A transparent fill keeps the corners outside the rounded face clear in the PNG.
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // For size 48 the scale is 0.1875, so the 224-unit face becomes 42 pixels.
            p.scale(size / 256.0, size / 256.0);
            Draw(p);
        }
        // %2 appears twice, so output "icons" and size 48 give "icons/48x48".
        const QString dir = QStringLiteral("%1/%2x%2").arg(out).arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/kavolin.png"), "PNG")) {
            std::fprintf(stderr, "render_icon: cannot write size %d\n", size);
            return 1;
        }
    }
    return 0;
}
