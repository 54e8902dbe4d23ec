#include "iphone/app_inventory.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vade {
namespace {

bool is(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }

// The items of a PLIST_ARRAY (none for a null node), for a range-for.
class Items {
public:
    explicit Items(plist_t array) : array_(array) {
        if (array_) plist_array_new_iter(array_, &iter_);
    }
    ~Items() { std::free(iter_); }
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;

    class Cursor {
    public:
        Cursor(const Items* items, plist_t item) : items_(items), item_(item) {}
        plist_t operator*() const { return item_; }
        Cursor& operator++() {
            plist_array_next_item(items_->array_, items_->iter_, &item_);
            return *this;
        }
        bool operator!=(const Cursor& other) const { return item_ != other.item_; }

    private:
        const Items* items_;
        plist_t item_;
    };
    Cursor begin() const {
        plist_t first = nullptr;
        if (iter_) plist_array_next_item(array_, iter_, &first);
        return {this, first};
    }
    Cursor end() const { return {this, nullptr}; }

private:
    plist_t array_ = nullptr;
    plist_array_iter iter_ = nullptr;
};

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

// Walks each list once with its iterator: an array read from a binary
// property list finds an item by index only by walking to it, so indexing
// made a large page quadratic.
json app_inventory(plist_t messages, BrowseEnd end, const AppInventoryLimits& limits) {
    json apps = json::array();
    bool limited = end != BrowseEnd::complete || !is(messages, PLIST_ARRAY);
    std::uint64_t entries = 0;
    std::uint64_t announced = 0;
    bool full = false;
    for (plist_t message : Items(is(messages, PLIST_ARRAY) ? messages : nullptr)) {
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
        for (plist_t entry : Items(list)) {
            if (apps.size() >= limits.max_apps) {
                // The rest is left out unread.
                full = true;
                break;
            }
            ++entries;
            if (!is(entry, PLIST_DICT)) {
                limited = true;
                continue;
            }
            json app = json::object();
            if (!copy_app(entry, app, limits)) limited = true;
            apps.push_back(std::move(app));
        }
        if (full) break;
    }
    if (full || entries < announced) limited = true;
    return json{{"apps", std::move(apps)}, {"limited", limited}};
}

} // namespace vade
