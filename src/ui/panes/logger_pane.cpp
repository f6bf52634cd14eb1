/*
 * Shows the log store's lines in a list view. LoggerModel keeps its own row count and reads each
 * line's text from the store on demand; Sync brings that count up to date and keeps the view at
 * the bottom when it already was. Show registers a store callback that posts Sync onto this pane's
 * thread, and Hide or the destructor unregisters it. The context menu's actions change the global
 * LoggerMask and LoggerPeerFilter or clear the store.
 */
#include "ui/panes/logger_pane.h"

#include <QAbstractListModel>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/panes/pane_text.h"
#include "util/log_store.h"

namespace kv {

class LoggerModel final : public QAbstractListModel {
  public:
    // count_ changes only through SetCount, so the view sees rows only after Sync.
    LoggerModel(LogStore& store, QObject* parent) : QAbstractListModel(parent), store_(store) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : count_;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= count_) return {};
        return QString::fromStdString(store_.LineText(index.row()));
    }
    // The store's lines may have moved up under the same count (a full store drops its
    // oldest): every row is read again.
    void SetCount(int count) {
        if (count != count_) {
            // A reset rather than row inserts, since lines may have been dropped from the front as
            // well as added.
            beginResetModel();
            count_ = count;
            endResetModel();
        } else if (count_ > 0) {
            // Same count: every row's text may have shifted, so all rows are redrawn.
            emit dataChanged(index(0), index(count_ - 1));
        }
    }
    int count() const { return count_; }

  private:
    LogStore& store_;
    int count_ = 0;
};

namespace {

struct MenuEntry {
    // The entries' command values are passed to RunCommand.
    int text;  // 0: separator
    int command;
};
constexpr MenuEntry kLoggerMenu[] = {
    {209, kLoggerPeerTraffic}, {210, kLoggerVerbose}, {0, 0}, {207, kLoggerClear}};

class LoggerList final : public QListView {
  public:
    LoggerList(LoggerPane& pane, QWidget* parent) : QListView(parent), pane_(pane) {}

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = pane_.CreateContextMenu(this);
        // exec blocks until the menu closes; the menu is then deleted here, since
        // CreateContextMenu hands ownership to the caller.
        menu->exec(event->globalPos());
        delete menu;
    }

  private:
    LoggerPane& pane_;
};

}  // namespace

LoggerPane::LoggerPane(LogStore& store, QWidget* parent) : DetailPane(parent), store_(store) {
    list_ = new LoggerList(*this, this);
    list_->setObjectName(QStringLiteral("logger"));
    // Uniform sizes let the view skip measuring each row, which matters with many lines.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    model_ = new LoggerModel(store_, this);
    list_->setModel(model_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
}

LoggerPane::~LoggerPane() {
    // Leaves the store with no callback once the pane is gone.
    if (registered_) store_.Register(nullptr);
}

void LoggerPane::Show(uint64_t) {
    if (!registered_) {
        // The QPointer lets a queued call that arrives after the pane is deleted do nothing.
        QPointer<LoggerPane> self(this);
        // Runs on the writing thread: only post.
        store_.Register([self] {
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->Sync();
                },
                Qt::QueuedConnection);
        });
        registered_ = true;
    }
    // Catches up on lines stored while the pane was hidden.
    Sync();
}

void LoggerPane::Hide() {
    // Lines keep being stored while hidden; the next Show's Sync picks them up.
    if (registered_) store_.Register(nullptr);
    registered_ = false;
}

void LoggerPane::Sync() {
    store_.NotificationHandled();
    const int count = store_.count();
    QScrollBar* bar = list_->verticalScrollBar();
    // Read before the model changes: an empty list has value and maximum 0, so it counts as
    // following.
    const bool following = bar->value() >= bar->maximum();
    model_->SetCount(count);
    // Only a view already at the bottom follows; a reader scrolled up keeps their place.
    if (following && count > 0) list_->scrollToBottom();
}

QMenu* LoggerPane::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const uint32_t mask = LoggerMask.load();
    for (const MenuEntry& entry : kLoggerMenu) {
        if (entry.text == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(PaneStr(entry.text));
        action->setData(entry.command);
        if (entry.command == kLoggerPeerTraffic) {
            action->setCheckable(true);
            // Peer traffic counts as on when any mask bit is set.
            action->setChecked(mask != 0);
        } else if (entry.command == kLoggerVerbose) {
            action->setCheckable(true);
            action->setChecked((mask & 0x8000) != 0);
        }
        const int command = entry.command;
        // The command is captured by value, so each action runs its own entry's command.
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    return menu;
}

void LoggerPane::RunCommand(int command) {
    switch (command) {
        case kLoggerPeerTraffic:
            LoggerPeerFilter.store(0);
            // Toggles between no categories and every non-verbose one, with the peer filter
            // cleared first.
            LoggerMask.store(LoggerMask.load() == 0 ? kLoggerTrafficMask : 0);
            return;
        case kLoggerVerbose:
            // Turns on every traffic bit and flips the verbose bits, which are the traffic mask's
            // complement: kLoggerTrafficMask becomes 0xFFFFFFFF and 0xFFFFFFFF becomes
            // kLoggerTrafficMask.
            LoggerMask.store((LoggerMask.load() | kLoggerTrafficMask) ^ kLoggerVerboseBits);
            return;
        case kLoggerClear:
            store_.Clear();
            // Sync brings the model's count down to what the store now holds.
            Sync();
            return;
        default:
            return;
    }
}

}  // namespace kv
