/*
 * Pins the vertical scroll bar's line and page steps to fixed values, setting them at construction
 * and again after every resize.
 */
#include "ui/toolkit/scroll_box.h"

#include <QScrollBar>

namespace kv {

ScrollBox::ScrollBox(QWidget* parent) : QScrollArea(parent) {
    SetSteps();
}

void ScrollBox::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    SetSteps();
}

void ScrollBox::SetSteps() {
    verticalScrollBar()->setSingleStep(kLineStep);
    verticalScrollBar()->setPageStep(kPageStep);
}

}  // namespace kv
