#include "update/launcher_refresh.h"

namespace vade::update {

void run_launcher_refresh_mode() {}

void refresh_launcher_in_background(std::function<void(int)>) {}

} // namespace vade::update
