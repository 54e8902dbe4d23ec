// The desktop side of the agent application's contract: what its content
// provider prints, read strictly, and the app inventory it pages through.
// Pure, so tests feed them recorded output. Whatever comes from the phone is
// checked here before any of it may travel back to the phone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vade {

inline constexpr std::string_view agent_package = "com.korvanthel.ruzozivev.agent";
inline constexpr std::size_t max_agent_output_bytes = 2097152;
inline constexpr std::size_t max_label_chars = 256;
inline constexpr std::size_t max_agent_version_bytes = 32;
inline constexpr std::uint64_t max_inventory_total = 5000;
inline constexpr std::size_t inventory_page_size = 50;
inline constexpr std::size_t max_inventory_pages = 100;

// The text without control and bidirectional-formatting characters, cut
// after `limit` kept characters. The text is well-formed UTF-8.
std::string clean_label(std::string_view text, std::size_t limit);

// The payload of one content query: the single "payload=" token of the
// output, strict Base64, one JSON object whose `schema` is 1 and `userId`
// is `user`.
std::expected<json, std::string> parse_agent_response(std::string_view output, std::uint32_t user);

// The shell line of one content query ("health", or an inventory page).
std::string agent_query_line(std::uint32_t user, std::string_view path);

// The inventory page path: the snapshot only from the second page on. The
// snapshot is a checked inventory id (64 lowercase hex digits).
std::string inventory_page_path(std::uint64_t offset, const std::optional<std::string>& snapshot);

// 64 characters, each 0-9 or a-f.
bool is_inventory_id(std::string_view text);

// One reading of the inventory, page by page. `add_page` checks a page's
// payload against the pages before it and keeps its apps; `next_offset`
// then says where the next page starts, if there is one.
class InventoryReading {
public:
    // Nothing, or the sentence that ends the reading.
    std::expected<void, std::string> add_page(const json& page);

    bool complete() const { return complete_; }
    std::uint64_t next_offset() const { return apps_.size(); }
    // The first page's id, sent back as the snapshot on every later page.
    const std::optional<std::string>& snapshot() const { return inventory_id_; }
    // The InventoryApp objects in inventory order.
    const json& apps() const { return apps_; }

private:
    std::optional<std::string> inventory_id_;
    std::uint64_t total_ = 0;
    std::set<std::string> seen_;
    json apps_ = json::array();
    bool complete_ = false;
};

} // namespace vade
