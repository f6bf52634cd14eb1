// GeneralPane: the selected torrent at a glance. At the top, the Downloaded bar (a progress
// strip over a map of the pieces had) and the Availability bar (pieces nobody connected has
// in red); below, in a scrolling area, the Transfer, Tracker and General sections with their
// 21 label and value pairs.
//
// The layout keeps the order, colours and proportions of a 96-dpi design with an 8-point
// font; positions grow with the font's height. Each Show copies TorrentDetails under
// EngineLock; a bar's bitmap is rebuilt only when its width or its data changed.
//
// Threads: the user-interface thread.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "engine/torrent_details.h"
#include "ui/panes/detail_pane.h"
#include "ui/toolkit/bar_bitmap.h"

class QScrollArea;

namespace kv {

struct Engine;

inline constexpr int kGeneralPairCount = 21;

// Bar colours.
inline constexpr QRgb kBarHad = qRgb(80, 80, 255);
inline constexpr QRgb kBarMissing = qRgb(240, 240, 255);
inline constexpr QRgb kBarNobodyHas = qRgb(255, 0, 0);
inline constexpr QRgb kBarSomeoneHas = qRgb(32, 32, 255);

class GeneralPane final : public DetailPane {
    Q_OBJECT

  public:
    GeneralPane(Engine& engine, QWidget* parent = nullptr);

    void Show(uint64_t serial) override;

    // The value texts in table order (empty while no torrent is shown).
    const std::array<QString, kGeneralPairCount>& values() const { return values_; }
    QString downloaded_text() const { return downloaded_text_; }
    QString availability_text() const { return availability_text_; }
    // The bars' rectangles in the pane.
    QRect downloaded_bar() const;
    QRect availability_bar() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class GeneralSections;
    void FillValues();
    int Scaled(int pixels) const;
    int BarWidth() const;

    Engine& engine_;
    uint64_t serial_ = 0;
    bool shown_ = false;  // a torrent is shown
    TorrentDetails details_;
    std::array<QString, kGeneralPairCount> values_;
    QString downloaded_text_;
    QString availability_text_;
    BarBitmap have_bar_;
    BarBitmap availability_bar_;
    QScrollArea* scroll_;
    QWidget* sections_;
};

}  // namespace kv
