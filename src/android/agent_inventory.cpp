/*
 * Reads what the agent application's content provider prints, and the pages of its app inventory.
 * parse_agent_response finds the single payload= token, decodes it as strict Base64 into JSON, and
 * checks its schema and userId. agent_query_line and inventory_page_path build the shell text for
 * each query. InventoryReading::add_page takes each decoded page in turn, holding the first page's
 * id and total as the reference for every later page. Each failure hands back one of the fixed
 * sentences declared at the top.
 */
#include "android/agent_inventory.h"

#include "android/phone_values.h"
#include "base/base64.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace vade {
namespace {

// User-facing error sentences, returned as they stand.
constexpr const char* output_too_large = "Resposta do agente excede o limite.";
constexpr const char* no_payload = "O agente não forneceu uma resposta válida.";
constexpr const char* two_payloads = "Resposta duplicada do agente.";
constexpr const char* payload_invalid = "Resposta do agente inválida.";
constexpr const char* protocol_changed = "O perfil ou protocolo do agente mudou. Analise novamente.";
constexpr const char* page_invalid = "Página do agente inválida.";
constexpr const char* inventory_changed = "O inventário do agente mudou ou está incompleto. Analise novamente.";
constexpr const char* apps_invalid = "Lista de aplicativos inválida ou duplicada.";
constexpr const char* paging_incomplete = "A paginação do agente ficou incompleta.";

constexpr std::string_view payload_prefix = "payload=";

// Dropped: C0 controls, DEL and the C1 controls, the bidirectional embeddings and overrides U+202A
// to U+202E, and the isolates U+2066 to U+2069.
bool is_dropped_from_label(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A JSON integer that is not negative (1.0 and -1 are refused).
std::optional<std::uint64_t> non_negative(const json& v) {
    // The JSON library keeps unsigned and signed integers apart, so both are tried. A float such
    // as 1.0 passes neither test.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Only a member that is present and of some other type fails. These two helpers accept null, which
// inventory_app then treats like absence.
bool string_null_or_absent(const json& app, const char* key) {
    auto it = app.find(key);
    return it == app.end() || it->is_null() || it->is_string();
}
bool bool_null_or_absent(const json& app, const char* key) {
    auto it = app.find(key);
    return it == app.end() || it->is_null() || it->is_boolean();
}

// The types the contract gives a page and its apps.
bool page_has_its_types(const json& page) {
    if (!page.is_object()) return false;
    auto id = page.find("inventoryId");
    auto apps = page.find("apps");
    if (id == page.end() || !id->is_string()) return false;
    if (!page.contains("total") || !non_negative(page["total"])) return false;
    if (!page.contains("offset") || !non_negative(page["offset"])) return false;
    // nextOffset may be absent or null, which marks the last page. When present otherwise, it must
    // be a non-negative integer.
    if (auto next = page.find("nextOffset"); next != page.end() && !next->is_null() && !non_negative(*next))
        return false;
    if (apps == page.end() || !apps->is_array()) return false;
    for (const auto& app : *apps) {
        if (!app.is_object()) return false;
        auto name = app.find("packageName");
        if (name == app.end() || !name->is_string()) return false;
        if (!string_null_or_absent(app, "label") || !bool_null_or_absent(app, "launcher") ||
            !bool_null_or_absent(app, "bootStart"))
            return false;
    }
    return true;
}

// One app as it is handed on: absent members stay absent, never null.
json inventory_app(const json& app) {
    // Renames on the way out: bootStart becomes agentBootStart and launcher becomes agentLauncher.
    // A null member is left out just like an absent one, and the label is passed through
    // clean_label with max_label_chars.
    json out = json::object();
    if (auto v = app.find("bootStart"); v != app.end() && v->is_boolean()) out["agentBootStart"] = *v;
    if (auto v = app.find("launcher"); v != app.end() && v->is_boolean()) out["agentLauncher"] = *v;
    if (auto v = app.find("label"); v != app.end() && v->is_string())
        out["label"] = clean_label(v->get_ref<const std::string&>(), max_label_chars);
    // page_has_its_types has already proved this member a string.
    out["packageName"] = app["packageName"];
    return out;
}

} // namespace

// Walks the decoded code points and copies each kept character's original bytes through the
// offsets table, so nothing is re-encoded. Text that is not valid UTF-8 is first passed through
// utf8_lossy and then cleaned. Dropped characters do not count toward limit: with limit 2, "a\tbc"
// gives "ab".
std::string clean_label(std::string_view text, std::size_t limit) {
    std::string out;
    auto decoded = decode_utf8(text);
    if (!decoded) return clean_label(utf8_lossy(text), limit);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < decoded->chars.size() && kept < limit; ++i) {
        if (is_dropped_from_label(decoded->chars[i])) continue;
        // The last character ends at the end of the text; every other character ends where the
        // next one begins.
        std::size_t end = i + 1 < decoded->chars.size() ? decoded->offsets[i + 1] : text.size();
        out.append(text.substr(decoded->offsets[i], end - decoded->offsets[i]));
        ++kept;
    }
    return out;
}

std::expected<json, std::string> parse_agent_response(std::string_view output, std::uint32_t user) {
    if (output.size() > max_agent_output_bytes) return std::unexpected(std::string(output_too_large));
    std::optional<std::string_view> payload;
    // Every token is scanned, so a second payload= token anywhere fails instead of the first one
    // winning.
    for (auto token : split_white_space(output)) {
        if (!token.starts_with(payload_prefix)) continue;
        if (payload) return std::unexpected(std::string(two_payloads));
        payload = token.substr(payload_prefix.size());
    }
    if (!payload) return std::unexpected(std::string(no_payload));
    auto bytes = base64_decode_strict(*payload);
    if (!bytes) return std::unexpected(std::string(payload_invalid));
    auto value = parse_json(*bytes);
    if (!value) return std::unexpected(std::string(payload_invalid));
    // A value that parses but is not an object is read as a changed protocol rather than a garbled
    // reply. non_negative returns nothing for a missing type, a negative number or a float, and
    // nothing never equals 1 or user.
    if (!value->is_object()) return std::unexpected(std::string(protocol_changed));
    auto schema = value->find("schema");
    auto user_id = value->find("userId");
    if (schema == value->end() || non_negative(*schema) != 1u || user_id == value->end() ||
        non_negative(*user_id) != std::optional<std::uint64_t>(user))
        return std::unexpected(std::string(protocol_changed));
    return std::move(*value);
}

std::string agent_query_line(std::uint32_t user, std::string_view path) {
    return "content query --user " + user_id_text(user) + " --uri 'content://" + std::string(agent_package) + "/" +
           std::string(path) + "'";
}

std::string inventory_page_path(std::uint64_t offset, const std::optional<std::string>& snapshot) {
    // For offset 50 with a checked snapshot, this gives "apps?offset=50&limit=50&snapshot=<id>". A
    // snapshot that fails is_inventory_id is left out, not refused.
    std::string path = "apps?offset=" + std::to_string(offset) + "&limit=" + std::to_string(inventory_page_size);
    // Only a checked id goes back to the phone's shell.
    if (snapshot && is_inventory_id(*snapshot)) path += "&snapshot=" + *snapshot;
    return path;
}

bool is_inventory_id(std::string_view text) {
    // Uppercase A to F fail, so only lowercase hex passes.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Checks the shape first, then the page's place in the reading. The id must be 64 hex digits and
// equal to the first page's id. The total must be at most max_inventory_total and unchanged. The
// offset must equal the apps kept so far, with at most inventory_page_size apps, and offset plus
// count must stay within total. For example, with total 120: pages at offsets 0 and 50 bring 50
// apps each with nextOffset 50 and 100, and the page at 100 brings 20 with no nextOffset, which
// completes the reading.
std::expected<void, std::string> InventoryReading::add_page(const json& page) {
    if (!page_has_its_types(page)) return std::unexpected(std::string(page_invalid));
    const auto& id = page["inventoryId"].get_ref<const std::string&>();
    // These dereferences hold because page_has_its_types proved both values non-negative integers.
    const std::uint64_t total = *non_negative(page["total"]);
    const std::uint64_t offset = *non_negative(page["offset"]);
    const auto& apps = page["apps"];
    const bool first = !inventory_id_.has_value();
    if (!is_inventory_id(id) || (!first && id != *inventory_id_) || total > max_inventory_total ||
        (!first && total != total_) || offset != apps_.size() || apps.size() > inventory_page_size ||
        offset + apps.size() > total)
        return std::unexpected(std::string(inventory_changed));
    // Only the first page sets the id and total that later pages are measured against. A first
    // page with total 0, no apps and no nextOffset completes at once.
    if (first) {
        inventory_id_ = id;
        total_ = total;
    }
    for (const auto& app : apps) {
        const auto& name = app["packageName"].get_ref<const std::string&>();
        // A package name seen on any earlier page, or twice on this page, fails the reading.
        if (!is_valid_package_name(name) || !seen_.insert(name).second)
            return std::unexpected(std::string(apps_invalid));
        apps_.push_back(inventory_app(app));
    }
    auto next = page.find("nextOffset");
    if (next == page.end() || next->is_null()) {
        // The last page must bring the count to the total exactly.
        if (apps_.size() != total_) return std::unexpected(std::string(paging_incomplete));
        complete_ = true;
        return {};
    }
    const std::uint64_t n = *non_negative(*next);
    // nextOffset must be where this page ended, must move forward, and must stay below total. So a
    // page with no apps but with a nextOffset fails, because n would equal offset.
    if (n != apps_.size() || n <= offset || n >= total_) return std::unexpected(std::string(paging_incomplete));
    return {};
}

} // namespace vade
