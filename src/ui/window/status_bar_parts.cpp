/*
 * Lays out one plain-text label per status part, side by side across the widget. Edges() starts
 * from StatusPartRightEdges for the current width and font, then moves left edges to make room for
 * long texts. PlaceParts gives each label the span between its left and right edge. It runs on
 * every resize, and also when SetText changes a label's natural width. PartAt uses the same edges,
 * so a right click lands on the label drawn there.
 */
#include "ui/window/status_bar_parts.h"

#include <QContextMenuEvent>
#include <algorithm>

namespace kv {

StatusBarParts::StatusBarParts(QWidget* parent) : QWidget(parent) {
    for (QLabel*& label : labels_) {
        label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
        label->setContentsMargins(4, 0, 4, 0);
    }
    setMinimumWidth(0);
}

void StatusBarParts::SetText(int part, const std::string& text) {
    const QString value = QString::fromUtf8(text.c_str());
    QLabel* label = labels_[static_cast<size_t>(part)];
    // An unchanged text costs nothing. A new text moves the parts only when its natural width
    // differs, since that width is all Edges() reads from the labels.
    if (label->text() == value) return;
    const int before = label->sizeHint().width();
    label->setText(value);
    if (label->sizeHint().width() != before) PlaceParts();
}

QString StatusBarParts::Text(int part) const {
    return labels_[static_cast<size_t>(part)]->text();
}

QSize StatusBarParts::sizeHint() const {
    // The width is only a suggestion; the height is that of one label.
    return QSize(600, labels_[0]->sizeHint().height());
}

double StatusBarParts::FontScale() const {
    // This is the ratio of the font's average character width to the 5 pixels the edges were made
    // for. Ratios under 1 do not narrow the parts (see StatusPartRightEdges).
    return fontMetrics().averageCharWidth() / kStatusFontCharWidth;
}

std::array<int, kStatusParts> StatusBarParts::Edges() const {
    auto edges = StatusPartRightEdges(width(), FontScale());
    // A text longer than its part (a rate limit shown beside the rate) takes the room it
    // needs from the parts on its left; the empty first part gives it first.
    for (int part = kStatusParts - 1; part > 0; --part) {
        const int right = edges[static_cast<size_t>(part)];
        const int needed = labels_[static_cast<size_t>(part)]->sizeHint().width();
        int& left = edges[static_cast<size_t>(part - 1)];
        // Example at width 600 and scale 1: the edges start at 60, 180, 260, 420, 600. If part 4's
        // text needs 200, part 3's edge becomes min(420, 600 - 200) = 400, and the others stay
        // unless their own texts overflow. The 0 floor keeps every edge but the last off negative
        // positions.
        left = std::max(0, std::min(left, right - needed));
    }
    return edges;
}

int StatusBarParts::PartAt(int x) const {
    int left = 0;
    const auto edges = Edges();
    for (int part = 0; part < kStatusParts; ++part) {
        if (x >= left && x < edges[static_cast<size_t>(part)]) return part;
        // Keeping the largest edge so far means a part whose edge lies left of its neighbour's
        // covers no x.
        left = std::max(left, edges[static_cast<size_t>(part)]);
    }
    return -1;
}

void StatusBarParts::PlaceParts() {
    const auto edges = Edges();
    int left = 0;
    for (int part = 0; part < kStatusParts; ++part) {
        // The max keeps each label's width non-negative; every label spans the full height.
        const int right = std::max(left, edges[static_cast<size_t>(part)]);
        labels_[static_cast<size_t>(part)]->setGeometry(left, 0, right - left, height());
        left = right;
    }
}

void StatusBarParts::resizeEvent(QResizeEvent*) {
    PlaceParts();
}

void StatusBarParts::contextMenuEvent(QContextMenuEvent* event) {
    const int part = PartAt(event->pos().x());
    // Right clicks on other parts, or with no request set, do nothing here.
    if ((part == kStatusPartUpload || part == kStatusPartDownload) && menu_request_) {
        menu_request_(part, event->globalPos());
    }
}

}  // namespace kv
