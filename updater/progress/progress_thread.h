#pragma once

#include <functional>

#include "updater/progress/progress_dialog.h"
#include "updater/progress/update_progress_state.h"

namespace Kvor::ZR::UpDate {

// The progress view's thread: shows the view, follows the download's percent (99 at
// most until the update has succeeded), shows 100 on success and ends; ends at once,
// at whatever step, when the flow sets stop window. sleep waits one poll interval.
int ProgressThread(UpdateProgressState& state, CProgressView& view, const std::function<void()>& sleep);

// One poll interval of the real view.
void ProgressSleep();

}  // namespace Kvor::ZR::UpDate
