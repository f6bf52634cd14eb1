// Image strips: a row of equal-width images, one icon each. The toolbar strip (24 pixels, ten
// images) and the status strip (16 pixels, ten images) are loaded once at start-up.
//
// A file of the strip's name in the settings directory ("toolbar.bmp", "tstatus.bmp", any
// format Qt reads) replaces the built-in images, so a user can put in icons of their own;
// magenta (255, 0, 255) in it is transparent. Without such a file the program's own images
// are drawn for every scale the screens use, so they stay sharp at 200 %.
//
// UI thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace kv {

class ImageStrip {
  public:
    using DrawFunction = std::function<void(QPainter&, int index)>;

    // The images of `file` (`width` pixels each) when it loads, else the drawn ones.
    void Load(const std::string& file, int width, int count, const DrawFunction& draw);
    // Cuts an image into `width`-wide icons with magenta transparent.
    void LoadImage(const QImage& image, int width);

    QIcon Icon(int index) const;
    int count() const { return static_cast<int>(icons_.size()); }
    int width() const { return width_; }
    bool from_file() const { return from_file_; }

  private:
    std::vector<QIcon> icons_;
    int width_ = 0;
    bool from_file_ = false;
};

ImageStrip& ToolbarImages();
ImageStrip& StatusImages();

// Start-up: both strips, from the settings directory (ends with '/') or built in.
void LoadImageStrips(const std::string& settings_dir);

}  // namespace kv
