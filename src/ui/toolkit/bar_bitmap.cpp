/*
 * Builds one-pixel-high bars whose pixels are weighted averages of item colours, and keeps the
 * last bar built for reuse.
 */
#include "ui/toolkit/bar_bitmap.h"

#include <algorithm>

namespace kv {

QImage BarBitmapBuild(int width, int items, const std::function<QRgb(int item)>& colour) {
    // The image is at least one pixel wide and starts white, which is also the result when there
    // is no width or there are no items.
    QImage image(std::max(width, 1), 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (width <= 0 || items <= 0) return image;
    // Pixel x covers items [x * items / width, (x + 1) * items / width), in units of
    // 1 / width of an item, so the arithmetic stays in integers.
    for (int x = 0; x < width; ++x) {
        const int64_t begin = int64_t{x} * items;
        const int64_t end = int64_t{x + 1} * items;
        int64_t r = 0, g = 0, b = 0;
        // With 3 items over a width of 2, pixel 0 spans 0 to 3, so item 0 gets weight 2 and item 1
        // gets weight 1, out of a total of 3.
        for (int64_t item = begin / width; item * width < end && item < items; ++item) {
            const int64_t weight =
                std::min(end, (item + 1) * width) - std::max(begin, item * width);
            const QRgb c = colour(static_cast<int>(item));
            r += qRed(c) * weight;
            g += qGreen(c) * weight;
            b += qBlue(c) * weight;
        }
        const int64_t total = end - begin;
        // Adding half the total before dividing rounds each channel to the nearest value.
        image.setPixel(x, 0,
                       qRgb(static_cast<int>((r + total / 2) / total),
                            static_cast<int>((g + total / 2) / total),
                            static_cast<int>((b + total / 2) / total)));
    }
    return image;
}

const QImage& BarBitmap::Get(int width, int items, const std::function<QRgb(int item)>& colour) {
    // The width is compared against the clamped width that Build gives the image.
    if (!valid_ || image_.width() != std::max(width, 1) || items_ != items) {
        image_ = BarBitmapBuild(width, items, colour);
        items_ = items;
        valid_ = true;
    }
    return image_;
}

}  // namespace kv
