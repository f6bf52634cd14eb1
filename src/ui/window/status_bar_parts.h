// The main window's status bar: five text parts whose right edges follow the bar's width
// (status_texts.h). A right click on the upload or download part asks the owner for its rate
// menu.
//
// UI thread.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "ui/window/status_texts.h"

namespace kv {

inline constexpr int kStatusPartUpload = 3;
inline constexpr int kStatusPartDownload = 4;

class StatusBarParts : public QWidget {
  public:
    using MenuRequest = std::function<void(int part, QPoint global_position)>;

    explicit StatusBarParts(QWidget* parent = nullptr);

    void SetText(int part, const std::string& text);
    QString Text(int part) const;
    void SetMenuRequest(MenuRequest request) { menu_request_ = std::move(request); }
    // The part under x (widget coordinates), -1 for none.
    int PartAt(int x) const;

    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void PlaceParts();
    double FontScale() const;
    // The parts' right edges: the usual ones, widened leftwards for texts that need more.
    std::array<int, kStatusParts> Edges() const;

    std::array<QLabel*, kStatusParts> labels_{};
    MenuRequest menu_request_;
};

}  // namespace kv
