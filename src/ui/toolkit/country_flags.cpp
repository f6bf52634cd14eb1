/*
 * Draws small striped flag icons and keeps them for reuse. Each country's entry in kStripes gives
 * a direction letter and then the stripe colour letters. Draw turns one entry into a 16 by 11
 * pixmap at a given scale. The first time a flag is asked for, CountryFlag draws it at scales 1
 * and 2 and keeps it for later calls.
 */
#include "ui/toolkit/country_flags.h"

#include <QPainter>
#include <QPixmap>
#include <array>
#include <string_view>
#include <vector>

#include "util/country.h"

namespace kv {
namespace {

// Per country: 'h' (stripes from top to bottom) or 'v' (from left to right), then the
// stripes' colours: k black, w white, r red, b blue, n navy, l light blue, g green, y yellow,
// o orange. Simplified on purpose: at 16 pixels a flag is its main colours.
constexpr std::array<std::string_view, kCountryCount> kStripes = {
    "hgwk", "vkrg", "hlwl", "hrwr", "hnnn", "vkyr", "hwgr", "vgyr", "hgyg", "vrwr", "hrwr",
    "hwwr", "hrrr", "hybr", "hbwr", "hkry", "hlwg", "hrwr", "hbrb", "hlkw", "hryr", "hgyr",
    "hnyn", "hwbw", "vbwr", "hbwb", "hrwr", "hrwg", "hrw",  "vgwo", "hwbw", "howg", "hrwk",
    "hbwb", "vgwr", "hwrw", "hwbw", "hgwr", "hrbr", "hrwr", "hygr", "hrwl", "hrwr", "hrkg",
    "hrg",  "vgwr", "hrwr", "howg", "vgwg", "hbwb", "hrwb", "hrbr", "hnnn", "vwr",  "vrwr",
    "hbr",  "vwgg", "hwr",  "hrwr", "hkwg", "vwrr", "vbyr", "hwbr", "hlyg", "hggg", "hrwk",
    "hbyb", "hrw",  "hgwl", "vgyr", "hlll", "hgrg", "vbyr", "hrbr", "hrrr", "hrrr", "hbr",
    "hby",  "hkyr", "hbrb", "hlll", "hnrw", "hwbw", "hybr", "hrrr", "hrbr", "hrwk", "hbrw",
};

QColor StripeColour(char c) {
    switch (c) {
        case 'k':
            return QColor(0, 0, 0);
        case 'w':
            return QColor(255, 255, 255);
        case 'r':
            return QColor(206, 17, 38);
        case 'b':
            return QColor(0, 56, 168);
        case 'n':
            return QColor(0, 36, 125);
        case 'l':
            return QColor(65, 143, 222);
        case 'g':
            return QColor(0, 122, 61);
        case 'y':
            return QColor(252, 209, 22);
        case 'o':
            return QColor(255, 136, 62);
        default:
            // Any letter outside the legend gives mid grey.
            return QColor(128, 128, 128);
    }
}

QPixmap Draw(std::string_view stripes, int scale) {
    const int w = 16 * scale;
    const int h = 11 * scale;
    QPixmap pixmap(w, h);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Only 'v' puts the stripes side by side; any other first letter stacks them.
    const bool vertical = stripes[0] == 'v';
    const auto n = static_cast<int>(stripes.size()) - 1;
    for (int i = 0; i < n; ++i) {
        const QColor colour = StripeColour(stripes[static_cast<size_t>(i) + 1]);
        // The stripe edges are the integer values w*i/n, so the stripes tile the flag with no
        // gaps: a width of 16 in 3 stripes gives edges at 0, 5, 10 and 16.
        const QRect band = vertical ? QRect(w * i / n, 0, w * (i + 1) / n - w * i / n, h)
                                    : QRect(0, h * i / n, w, h * (i + 1) / n - h * i / n);
        painter.fillRect(band, colour);
    }
    painter.setPen(QColor(96, 96, 96));
    // The outline is drawn inside the pixmap, on its last row and column.
    painter.drawRect(0, 0, w - 1, h - 1);
    return pixmap;
}

}  // namespace

QIcon CountryFlag(int index) {
    if (index < 0 || index >= kCountryCount) return {};
    // The vector is created on the first call and filled one index at a time as flags are needed;
    // a null icon marks a flag not yet drawn.
    static std::vector<QIcon> flags(kCountryCount);
    QIcon& flag = flags[static_cast<size_t>(index)];
    if (flag.isNull()) {
        const std::string_view stripes = kStripes[static_cast<size_t>(index)];
        flag.addPixmap(Draw(stripes, 1));
        // The 2x pixmap lets QIcon pick a sharp image on high-density screens.
        flag.addPixmap(Draw(stripes, 2));
    }
    return flag;
}

}  // namespace kv
