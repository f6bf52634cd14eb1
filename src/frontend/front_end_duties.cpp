/*
 * Runs the periodic duties both front ends share, once per Tick: it applies the settings again
 * when the schedule mode changes, lets the auto-load folder watch and load, and saves the resume
 * file. A save follows any auto-load, and another comes once a fixed number of refresh periods has
 * passed. The constructor stores the first clock reading, so each Tick must read the same
 * monotonic clock.
 */
#include "frontend/front_end_duties.h"

#include "engine/resume_file.h"
#include "frontend/schedule_step.h"
#include "net/settings_apply_network.h"
#include "settings/schedule.h"
#include "settings/settings.h"

namespace kv {

FrontEndDuties::FrontEndDuties(const FrontEndContext& context, uint64_t now_ms)
    : context_(context),
      autoload_hooks_(EngineAutoloadHooks(context.runtime.engine(), context.settings_dir)),
      last_save_ms_(now_ms) {}

FrontEndDutiesResult FrontEndDuties::Tick(uint64_t now_ms) {
    FrontEndDutiesResult result;
    result.schedule_applied = ScheduleTimerStep(
        context_.schedule_mode, ScheduleModeNow(g_settings), [this](uint8_t mode) {
            SettingsApply(context_.runtime.network(), context_.settings_dir, mode);
        });

    autoload_.Watch(AutoloadFolderOf(g_settings), now_ms);
    result.autoloaded =
        autoload_.Tick(g_settings.dir_autoload_delete, autoload_hooks_, now_ms).loaded;
    if (result.autoloaded > 0) (void)ResumeSave(context_.runtime.engine(), false);

    // With a 1000 ms refresh period the threshold is 30 x 1000 = 30000 ms. The unsigned difference
    // holds only while now_ms never goes below last_save_ms_.
    if (now_ms - last_save_ms_ >=
        uint64_t{kResumeSaveRefreshes} * GuiUpdateIntervalMs(g_settings)) {
        (void)ResumeSaveWithRetry(context_.runtime.engine(), false);
        last_save_ms_ = now_ms;
        result.resume_saved = true;
    }
    return result;
}

}  // namespace kv
