// ScrollBox: the scrolling container the panes put taller content in. A line up or down (an
// arrow, a wheel notch's line) moves 16 pixels and a page 64, at every size: Qt's own scroll
// area sets the page step to the viewport's height whenever it lays itself out, so the steps
// are set again after each resize.
//
// UI thread.
#pragma once

#include <QScrollArea>

namespace kv {

class ScrollBox : public QScrollArea {
  public:
    static constexpr int kLineStep = 16;
    static constexpr int kPageStep = 64;

    explicit ScrollBox(QWidget* parent = nullptr);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void SetSteps();
};

}  // namespace kv
