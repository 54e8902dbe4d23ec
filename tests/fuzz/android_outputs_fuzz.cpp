// Anything a phone could print back over adb: the first byte chooses the
// reader (the agent's content query, getprop, the battery dump, usagestats,
// the icon helper's batch, a radio's state, captured key events, the bench
// instrumentation), the rest is the output. Each answers within its promises
// or refuses, and never faults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "android/agent_inventory.h"
#include "android/android_commands.h"
#include "android/app_visuals.h"
#include "android/auto_tests.h"
#include "android/phone_values.h"
#include "android/bench_instrumentation.h"
#include "android/usage_stats.h"
#include "android/usage_stats_oracle.h"
#include "base/utf8.h"

namespace {

using vade::fuzz::require;

void check_map(const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) require(!key.empty() && value.find('\n') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string_view out(reinterpret_cast<const char*>(data + 1), size - 1);

    switch (choice % 8) {
    case 0: {
        auto payload = vade::parse_agent_response(out, 0);
        if (!payload) {
            require(!payload.error().empty());
            break;
        }
        require(payload->is_object() && payload->at("schema") == 1 && payload->at("userId") == 0);
        // A payload taken as an inventory page is checked before any of it is kept.
        vade::InventoryReading reading;
        if (reading.add_page(*payload)) {
            require(reading.apps().is_array() && reading.apps().size() <= vade::inventory_page_size);
            if (reading.snapshot()) require(vade::is_inventory_id(*reading.snapshot()));
        }
        break;
    }
    case 1: check_map(vade::parse_android_properties(out)); break;
    case 2: check_map(vade::parse_battery_dump(out)); break;
    case 3: {
        // Held to a second reading written apart from it; the user from the
        // choice byte, so sections of other users are read too.
        const std::uint32_t user = (choice >> 3) % 2 ? 0 : 10;
        const auto uses = vade::parse_usage_stats(out, user);
        require(uses == vade::testing::oracle_usage_stats(out, user));
        if (uses)
            for (const auto& [package, use] : *uses)
                require(vade::is_valid_package_name(package) && vade::is_usage_time(use.at) &&
                        (use.source == "activity" || use.source == "usage-stats"));
        break;
    }
    case 4: {
        const std::vector<std::string> batch = {"com.a", "com.b"};
        auto visuals = vade::read_visuals_batch(out, 7, batch);
        if (!visuals) {
            require(!visuals.error().empty());
            break;
        }
        require(visuals->size() == batch.size());
        for (const auto& package : batch) {
            const auto& v = visuals->at(package);
            if (v.label) require(!v.label->empty() && vade::valid_utf8(*v.label));
            if (v.icon) require(v.icon->starts_with("data:image/png;base64,"));
        }
        break;
    }
    case 5: {
        static constexpr std::string_view radios[] = {"wifi", "bluetooth", "nfc"};
        (void)vade::parse_radio_state(radios[(choice >> 3) % 3], out);
        break;
    }
    case 6: {
        const std::vector<std::string> keys{"KEY_POWER", "KEY_VOLUMEUP", "KEY_VOLUMEDOWN"};
        auto seen = vade::parse_key_events(out, keys);
        require(seen.size() <= keys.size() && std::set(seen.begin(), seen.end()).size() == seen.size());
        for (const auto& k : seen) require(std::ranges::find(keys, k) != keys.end());
        (void)vade::detect_headphone_insert(out);
        break;
    }
    case 7: {
        const std::string_view name = (choice >> 3) & 1 ? "mic_sample" : "gyro";
        auto result = vade::read_bench_result(out, name);
        if (!result) {
            require(result.error() == vade::bench_invalid_measurement);
            break;
        }
        require(result->status == "ok" || result->status == "attention" || result->status == "unavailable" ||
                result->status == "untested");
        require(result->evidence.is_object() && (!result->audio || name == "mic_sample"));
        (void)result->to_json().dump();
        break;
    }
    }
    return 0;
}
