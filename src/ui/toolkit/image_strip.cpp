/*
 * Fills an ImageStrip with icons, either cut from an image file or drawn by a callback, and keeps
 * the two process-wide strips for the toolbar and the status bar. Load tries the file first and
 * hands a wide-enough image to LoadImage; otherwise it draws every index at each scale Scales
 * reports, so each QIcon carries one pixmap per scale. Until LoadImageStrips runs, both strips are
 * empty and Icon returns null icons.
 */
#include "ui/toolkit/image_strip.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <set>

#include "ui/toolkit/builtin_art.h"

namespace kv {
namespace {

// Every scale a screen of this session uses, and 2 for a window moved to a HiDPI screen later.
std::set<qreal> Scales() {
    // 1.0 and 2.0 are always in the set; the set also drops duplicates, such as a screen at 1.0.
    std::set<qreal> scales = {1.0, 2.0};
    for (const QScreen* screen : QGuiApplication::screens())
        scales.insert(screen->devicePixelRatio());
    return scales;
}

}  // namespace

void ImageStrip::Load(const std::string& file, int width, int count, const DrawFunction& draw) {
    width_ = width;
    QImage image;
    if (image.load(QString::fromUtf8(file.c_str())) && image.width() >= width) {
        LoadImage(image, width);
        return;
    }
    from_file_ = false;
    icons_.assign(static_cast<size_t>(count), QIcon());
    for (const qreal scale : Scales()) {
        // Rounded to the nearest pixel: width 24 at scale 1.5 gives 36 pixels, and the painter is
        // scaled by 36/24, so draw works in width-sized units at every scale.
        const int pixels = static_cast<int>(width * scale + 0.5);
        for (int i = 0; i < count; ++i) {
            QPixmap pixmap(pixels, pixels);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.scale(pixels / qreal(width), pixels / qreal(width));
            draw(painter, i);
            painter.end();
            icons_[static_cast<size_t>(i)].addPixmap(pixmap);
        }
    }
}

void ImageStrip::LoadImage(const QImage& source, int width) {
    width_ = width;
    from_file_ = true;
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Only the colour bits are compared, so magenta of any alpha becomes fully transparent
            // (0).
            if ((line[x] & 0x00FFFFFF) == 0x00FF00FF) line[x] = 0;
        }
    }
    icons_.clear();
    // The count passed to Load plays no part here: the icon count is how many whole widths fit,
    // and a partial image at the right edge is dropped, e.g. 250 pixels at width 24 give 10.
    for (int x = 0; x + width <= image.width(); x += width)
        icons_.emplace_back(QPixmap::fromImage(image.copy(x, 0, width, image.height())));
}

QIcon ImageStrip::Icon(int index) const {
    if (index < 0 || index >= count()) return QIcon();
    return icons_[static_cast<size_t>(index)];
}

ImageStrip& ToolbarImages() {
    static ImageStrip strip;
    return strip;
}

ImageStrip& StatusImages() {
    static ImageStrip strip;
    return strip;
}

void LoadImageStrips(const std::string& settings_dir) {
    ToolbarImages().Load(settings_dir + "toolbar.bmp", kToolbarImageSize, kStripImages,
                         DrawToolbarImage);
    StatusImages().Load(settings_dir + "tstatus.bmp", kStatusImageSize, kStripImages,
                        DrawStatusImage);
}

}  // namespace kv
