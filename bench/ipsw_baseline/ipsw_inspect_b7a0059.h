// The in-process IPSW inspection of commit b7a0059, for the IPSW bench.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "iphone/ipsw_selection.h"

namespace vade::b7a0059 {

std::expected<std::shared_ptr<IpswSelection>, std::string> inspect_ipsw(const std::filesystem::path& path);

} // namespace vade::b7a0059
