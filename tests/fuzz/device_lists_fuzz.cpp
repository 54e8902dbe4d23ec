// Any text a device tool could print: each list reader answers rows within
// its promises or a refusal, and never faults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "android/adb_devices.h"
#include "iphone/iphone_list.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool udid_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte is the fastboot list's room; the rest is the tool's output.
    const std::size_t room = data[0];
    std::string_view out(reinterpret_cast<const char*>(data + 1), size - 1);

    if (auto adb = vade::parse_adb_devices(out)) {
        require(adb->size() <= vade::max_listed_devices);
        for (const auto& d : *adb) {
            require(!d.serial.empty() && !d.state.empty());
            require(!d.model || d.model->size() <= vade::max_model_bytes);
        }
    } else {
        require(adb.error() == vade::AndroidErrorCode::INVALID_RESPONSE ||
                adb.error() == vade::AndroidErrorCode::OUTPUT_LIMIT);
    }

    if (auto serials = vade::parse_fastboot_devices(out, room)) {
        require(serials->size() <= room);
        for (const auto& s : *serials) require(!s.empty());
    }

    if (auto ids = vade::parse_idevice_ids(out)) {
        require(ids->size() <= vade::max_listed_iphones);
        for (const auto& id : *ids) require(id.size() >= 8 && id.size() <= 64 && std::ranges::all_of(id, udid_char));
    }

    if (auto row = vade::recovery_row(vade::parse_recovery_query(out))) {
        require(!row->serial.empty() && !row->serial.starts_with("0x"));
        require(row->state == "dfu" || row->state == "recovery");
    }
    return 0;
}
