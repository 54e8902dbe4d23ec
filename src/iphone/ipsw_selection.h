// The firmware file the technician chose and what its inspection found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vade {

struct IpswSelection {
    std::string id;                    // a fresh random id
    std::string name;
    std::string version;
    std::string build;
    std::vector<std::string> models;
    std::uint64_t bytes = 0;           // the file's length
};

} // namespace vade
