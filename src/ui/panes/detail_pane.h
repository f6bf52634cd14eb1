// DetailPane: what every pane under the torrent list offers the overview panel.
//
// The panel makes a pane the first time its tab is chosen and keeps it. Show hands the pane
// the torrent to show (by serial, 0 for none) and makes it refresh: when the pane becomes
// visible, when the selected torrent changes and on every refresh tick while it is visible.
// Hide tells it another tab was chosen. A hidden pane does no work: nothing calls it.
//
// Threads: the user-interface thread. A pane copies what it shows under EngineLock (the
// engine's snapshot functions) and paints from its copy.
#pragma once

#include <QWidget>
#include <cstdint>

namespace kv {

class DetailPane : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;

    virtual void Show(uint64_t serial) = 0;
    virtual void Hide() {}
    // Stores the pane's list layout into its setting (with the statistics).
    virtual void SaveLayout() const {}
};

// The page of a tab whose pane has no contents.
class BlankPane final : public DetailPane {
    Q_OBJECT

  public:
    using DetailPane::DetailPane;
    void Show(uint64_t) override {}
};

}  // namespace kv
