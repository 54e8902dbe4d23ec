#include "workspace/arms.h"

#include <vector>

#include "android/android_devices.h"
#include "iphone/iphone_list.h"
#include "tools/tools.h"
#include "workspace/road.h"

namespace vade {
namespace {

// The rows as the page keeps them and sends them back in `target`.
json device_rows_json(const std::vector<Target>& rows) {
    json out = json::array();
    for (const auto& row : rows) out.push_back(target_to_json(row));
    return out;
}

template <class List>
std::expected<json, std::string> list_job(Workbench& bench, const JobContext& job, List list) {
    return bench.run_job(job, [list](const JobContext& ctx) -> std::expected<json, std::string> {
        auto rows = list(ContextTools(ctx.tools));
        if (!rows) return std::unexpected(rows.error());
        return device_rows_json(*rows);
    });
}

} // namespace

ArmAnswer arm(Workbench& bench, const op::AndroidDevices&, const JobContext& job, const Caller&) {
    return list_job(bench, job, [](const OutsideTools& tools) { return list_android_devices(tools); });
}

// A running restore has already turned this request away at the road's interlock.
ArmAnswer arm(Workbench& bench, const op::IphoneDevices&, const JobContext& job, const Caller&) {
    return list_job(bench, job, [](const OutsideTools& tools) { return list_iphones(tools); });
}

} // namespace vade
