/*
 * Records one sample of the network core's smoothed upload and download averages in the speed
 * history.
 */
#include "engine/speed_sample.h"

#include "net/bandwidth.h"
#include "util/speed_history.h"

namespace kv {

void SpeedHistoryRecord(SpeedHistory& history, const Bandwidth& bandwidth) {
    history.Push(bandwidth.upload_average, bandwidth.download_average);
}

}  // namespace kv
