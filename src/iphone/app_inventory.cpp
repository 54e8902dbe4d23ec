#include "iphone/app_inventory.h"

#include <algorithm>
#include <string>

namespace vade {
namespace {

bool is(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }

plist_t current_list(plist_t message) {
    return is(message, PLIST_DICT) ? plist_dict_get_item(message, "CurrentList") : nullptr;
}

// Copies the asked keys of one app entry; false when a value had to be left out.
bool copy_app(plist_t entry, json& app, const AppInventoryLimits& limits) {
    bool whole = true;
    for (const char* key : app_inventory_text_keys) {
        plist_t value = plist_dict_get_item(entry, key);
        if (!value) continue;
        std::uint64_t length = 0;
        const char* text = is(value, PLIST_STRING) ? plist_get_string_ptr(value, &length) : nullptr;
        if (!text || length > limits.max_text) {
            whole = false;
            continue;
        }
        app[key] = std::string(text, static_cast<std::size_t>(length));
    }
    for (const char* key : app_inventory_size_keys) {
        plist_t value = plist_dict_get_item(entry, key);
        if (!value) continue;
        if (!is(value, PLIST_UINT)) {
            whole = false;
            continue;
        }
        std::uint64_t size = 0;
        plist_get_uint_val(value, &size);
        app[key] = size;
    }
    return whole;
}

} // namespace

std::size_t apps_in_message(plist_t message) {
    plist_t list = current_list(message);
    return is(list, PLIST_ARRAY) ? plist_array_get_size(list) : 0;
}

json app_inventory(plist_t messages, BrowseEnd end, const AppInventoryLimits& limits) {
    json apps = json::array();
    bool limited = end != BrowseEnd::complete || !is(messages, PLIST_ARRAY);
    std::uint64_t entries = 0;
    std::uint64_t announced = 0;
    const std::uint32_t count = is(messages, PLIST_ARRAY) ? plist_array_get_size(messages) : 0;
    for (std::uint32_t m = 0; m < count; ++m) {
        plist_t message = plist_array_get_item(messages, m);
        if (!is(message, PLIST_DICT)) {
            limited = true;
            continue;
        }
        if (plist_dict_get_item(message, "Error")) limited = true;
        if (plist_t total = plist_dict_get_item(message, "Total"); is(total, PLIST_UINT)) {
            std::uint64_t n = 0;
            plist_get_uint_val(total, &n);
            announced = std::max(announced, n);
        }
        plist_t list = plist_dict_get_item(message, "CurrentList");
        if (!list) continue;
        if (!is(list, PLIST_ARRAY)) {
            limited = true;
            continue;
        }
        const std::uint32_t n = plist_array_get_size(list);
        for (std::uint32_t i = 0; i < n; ++i) {
            ++entries;
            plist_t entry = plist_array_get_item(list, i);
            if (!is(entry, PLIST_DICT) || apps.size() >= limits.max_apps) {
                limited = true;
                continue;
            }
            json app = json::object();
            if (!copy_app(entry, app, limits)) limited = true;
            apps.push_back(std::move(app));
        }
    }
    if (entries < announced) limited = true;
    return json{{"apps", std::move(apps)}, {"limited", limited}};
}

} // namespace vade
