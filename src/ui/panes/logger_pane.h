// LoggerPane: the log store's lines, oldest first, following new lines while the last one
// is in view; a context menu switches peer-traffic logging and its verbose categories
// (LoggerMask) and clears the log.
//
// While shown, the pane is the store's registered reader: a burst of new lines posts one
// queued Sync onto the UI thread. Hidden, it unregisters and the lines keep being stored.
//
// Threads: the user-interface thread.
#pragma once

#include <QListView>
#include <cstdint>

#include "ui/panes/detail_pane.h"

class QMenu;

namespace kv {

class LogStore;

inline constexpr int kLoggerPeerTraffic = 1;
inline constexpr int kLoggerVerbose = 2;
inline constexpr int kLoggerClear = 3;

// Every category but the verbose ones, and the verbose bits.
inline constexpr uint32_t kLoggerTrafficMask = 0xFFFB7FF7;
inline constexpr uint32_t kLoggerVerboseBits = 0x00048008;

class LoggerPane final : public DetailPane {
    Q_OBJECT

  public:
    explicit LoggerPane(LogStore& store, QWidget* parent = nullptr);
    ~LoggerPane() override;

    void Show(uint64_t serial) override;
    void Hide() override;

    void Sync();
    void RunCommand(int command);
    QMenu* CreateContextMenu(QWidget* parent);

    QListView& list() const { return *list_; }

  private:
    LogStore& store_;
    QListView* list_;
    class LoggerModel* model_;
    bool registered_ = false;
};

}  // namespace kv
