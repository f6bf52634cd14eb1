/*
 * Draws the About box: a plasma field is computed once per size into one byte per pixel, and each
 * paint maps it through a shifted grey palette into an image drawn under the icon, name, version
 * and about text. A 40 ms timer runs only while the box is shown. It turns the time since
 * construction into a phase and repaints. Resizing rebuilds the field and image, and a paint that
 * comes first builds them itself. The two buttons close the dialog or call the given web-page
 * callback.
 */
#include "ui/dialogs/about_box.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "platform/string_table.h"
#include "ui/toolkit/builtin_art.h"

namespace kv {
namespace {

constexpr int kStrAboutText = 0;
constexpr int kStrCaption = 23;
constexpr int kStrClose = 24;
constexpr int kStrWebpage = 25;
// Height in pixels kept free below the plasma for the button row; MakePlasma subtracts it from the
// dialog height.
constexpr int kButtonStrip = 45;
constexpr int kFrameMs = 40;

QString Text(int number) {
    return QString::fromUtf8(Str(number));
}

}  // namespace

AboutBox::AboutBox(const std::string& version_text, std::function<void()> open_web_page,
                   QWidget* parent)
    : QDialog(parent), version_(version_text) {
    setWindowTitle(Text(kStrCaption));
    auto* web = new QPushButton(Text(kStrWebpage), this);
    auto* close = new QPushButton(Text(kStrClose), this);
    close->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(web);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addLayout(buttons);
    setFixedSize(400, 260);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The callback is moved into the lambda; an empty std::function is ignored, so passing none
    // leaves the button doing nothing.
    connect(web, &QPushButton::clicked, this, [open = std::move(open_web_page)] {
        if (open) open();
    });
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Frames since construction, wrapped to 0..255: at 40 ms a frame, the palette cycle
        // repeats every 256 × 40 ms = 10.24 s.
        phase_ = static_cast<int>(clock_.elapsed() / kFrameMs) & 255;
        update();
    });
    clock_.start();
}

void AboutBox::MakePlasma() {
    const int w = width();
    // At least one row, so a dialog shorter than the button strip still gets a valid image.
    const int h = std::max(1, height() - kButtonStrip);
    plasma_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = std::sin(x / 23.0) + std::sin(y / 17.0) + std::sin((x + y) / 31.0) +
                             std::sin(std::sqrt(double(x * x + y * y)) / 19.0);
            plasma_[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                static_cast<uint8_t>((v + 4.0) * 31.9);
        }
    }
    frame_ = QImage(w, h, QImage::Format_RGB32);
}

void AboutBox::resizeEvent(QResizeEvent* event) {
    MakePlasma();
    QDialog::resizeEvent(event);
}

void AboutBox::showEvent(QShowEvent* event) {
    timer_.start();
    QDialog::showEvent(event);
}

void AboutBox::hideEvent(QHideEvent* event) {
    timer_.stop();
    QDialog::hideEvent(event);
}

void AboutBox::paintEvent(QPaintEvent*) {
    // resizeEvent normally builds the image; this covers a paint that arrives before any resize.
    if (frame_.isNull()) MakePlasma();
    // A light grey palette that cycles with the time: a triangle wave keeps the text readable.
    const int w = frame_.width();
    for (int y = 0; y < frame_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(frame_.scanLine(y));
        const uint8_t* source = &plasma_[static_cast<size_t>(y) * static_cast<size_t>(w)];
        for (int x = 0; x < w; ++x) {
            const int i = (source[x] + phase_) & 255;
            // The triangle wave maps i = 0 and 255 to 200 and i = 127 or 128 to 249, so shades
            // stay in 200..249 and turn back smoothly when the phase wraps.
            const int grey = 200 + (i < 128 ? i : 255 - i) * 50 / 128;
            line[x] = qRgb(grey, grey, grey);
        }
    }
    QPainter painter(this);
    // Gives the strip below the image, where the buttons sit, the window colour.
    painter.fillRect(rect(), palette().window());
    painter.drawImage(0, 0, frame_);
    painter.drawPixmap(10, 10, ProgramIcon().pixmap(32, 32));

    QFont name_font = font();
    name_font.setBold(true);
    name_font.setPixelSize(24);
    painter.setFont(name_font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(50, 10 + QFontMetrics(name_font).ascent()), QStringLiteral("Kavolin"));

    QFont small = font();
    small.setPixelSize(11);
    QFont version_font = small;
    version_font.setBold(true);
    painter.setFont(version_font);
    painter.setPen(QColor(96, 96, 96));
    painter.drawText(QPoint(10, 50 + QFontMetrics(version_font).ascent()),
                     QString::fromUtf8(version_));
    painter.setFont(small);
    painter.setPen(Qt::black);
    QString about = Text(kStrAboutText);
    // Turns CRLF line ends from the string table into single newlines before the word-wrapped
    // draw.
    about.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Starts at y = 80, under the version line, and ends 5 pixels above the bottom of the plasma
    // image.
    painter.drawText(QRect(10, 80, width() - 20, frame_.height() - 85), Qt::TextWordWrap, about);
}

}  // namespace kv
