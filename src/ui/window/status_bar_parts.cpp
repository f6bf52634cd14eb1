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
    if (labels_[static_cast<size_t>(part)]->text() != value) {
        labels_[static_cast<size_t>(part)]->setText(value);
    }
}

QString StatusBarParts::Text(int part) const {
    return labels_[static_cast<size_t>(part)]->text();
}

QSize StatusBarParts::sizeHint() const {
    return QSize(600, labels_[0]->sizeHint().height());
}

double StatusBarParts::FontScale() const {
    return fontMetrics().averageCharWidth() / kStatusFontCharWidth;
}

int StatusBarParts::PartAt(int x) const {
    int left = 0;
    const auto edges = StatusPartRightEdges(width(), FontScale());
    for (int part = 0; part < kStatusParts; ++part) {
        if (x >= left && x < edges[static_cast<size_t>(part)]) return part;
        left = std::max(left, edges[static_cast<size_t>(part)]);
    }
    return -1;
}

void StatusBarParts::PlaceParts() {
    const auto edges = StatusPartRightEdges(width(), FontScale());
    int left = 0;
    for (int part = 0; part < kStatusParts; ++part) {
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
    if ((part == kStatusPartUpload || part == kStatusPartDownload) && menu_request_) {
        menu_request_(part, event->globalPos());
    }
}

}  // namespace kv
