#include "engine/speed_sample.h"

#include "engine/engine.h"

namespace kv {

void SpeedHistoryRecord(Engine& engine) {
    (void)engine;
}

}  // namespace kv
