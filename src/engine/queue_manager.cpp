#include "engine/queue_manager.h"

#include "engine/engine.h"

namespace kv {

void QueueManager(Engine& engine) {
    QueueManagerState& queue = engine.queue;
    if (!queue.kick && ++queue.seconds < kQueueManagerSeconds) return;
    queue.kick = false;
    queue.seconds = 0;
    ++queue.runs;
}

void QueueKick(Engine& engine) {
    engine.queue.kick = true;
}

}  // namespace kv
