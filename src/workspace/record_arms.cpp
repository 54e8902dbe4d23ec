#include "workspace/arms.h"

#include "workspace/road.h"

namespace vade {

ArmResult record_arms(Workbench&, const Request&, const JobContext&) { return std::nullopt; }

} // namespace vade
