// Any bytes an IPSW's BuildManifest.plist could hold, XML or binary: the
// strict manifest reader answers a manifest or nothing, never faults, and
// what it answers holds strings only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "iphone/ipsw_selection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto manifest = vade::read_build_manifest(bytes)) {
        for (const auto& model : manifest->models) (void)vade::is_iphone_model(model);
    }
    return 0;
}
