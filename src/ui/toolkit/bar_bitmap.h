// A bar bitmap: one pixel high, `width` wide, drawn from n items and a colour per item. Each
// pixel is the average of the colours of the items it covers, weighted by how much of the
// pixel each covers, so a bar narrower than its items still shows every item's share (the
// pieces and availability bars of the detail panes).
//
// The BarBitmap keeps its image until the width or the item count changes, or Invalidate()
// says the items did. UI thread.
#pragma once

#include <QImage>
#include <QRgb>
#include <functional>

namespace kv {

QImage BarBitmapBuild(int width, int items, const std::function<QRgb(int item)>& colour);

class BarBitmap {
  public:
    const QImage& Get(int width, int items, const std::function<QRgb(int item)>& colour);
    void Invalidate() { valid_ = false; }

  private:
    QImage image_;
    int items_ = -1;
    bool valid_ = false;
};

}  // namespace kv
