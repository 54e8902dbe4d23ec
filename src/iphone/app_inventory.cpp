#include "iphone/app_inventory.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

struct AppKey {
    const char* name;
    bool text;   // else a size
};

// The asked keys in byte order, the order in which dump_json writes an
// object's members.
const std::vector<AppKey>& app_keys() {
    static const std::vector<AppKey> keys = [] {
        std::vector<AppKey> k;
        for (const char* key : app_inventory_text_keys) k.push_back({key, true});
        for (const char* key : app_inventory_size_keys) k.push_back({key, false});
        std::sort(k.begin(), k.end(),
                  [](const AppKey& a, const AppKey& b) { return std::string_view(a.name) < b.name; });
        return k;
    }();
    return keys;
}

// Writes the asked keys of one app entry as dump_json writes the object
// that holds them; false when a value had to be left out.
bool write_app(plist_t entry, std::string& out, const AppInventoryLimits& limits) {
    bool whole = true;
    char separator = '{';
    for (const AppKey& key : app_keys()) {
        plist_t value = plist_dict_get_item(entry, key.name);
        if (!value) continue;
        if (key.text) {
            std::uint64_t length = 0;
            const char* text = is(value, PLIST_STRING) ? plist_get_string_ptr(value, &length) : nullptr;
            if (!text || length > limits.max_text) {
                whole = false;
                continue;
            }
            out += separator;
            append_json_string(out, key.name);
            out += ':';
            append_json_string(out, std::string_view(text, static_cast<std::size_t>(length)));
        } else {
            if (!is(value, PLIST_UINT)) {
                whole = false;
                continue;
            }
            std::uint64_t size = 0;
            plist_get_uint_val(value, &size);
            out += separator;
            append_json_string(out, key.name);
            out += ':';
            char digits[24];
            out.append(digits, std::to_chars(digits, digits + sizeof digits, size).ptr);
        }
        separator = ',';
    }
    if (separator == '{') out += '{';
    out += '}';
    return whole;
}

// What the printed inventory holds besides its apps: {"apps":[],"limited":false} and its newline.
constexpr std::string_view frame_before = "{\"apps\":[";
constexpr std::string_view frame_after = "],\"limited\":false}\n";

} // namespace

// Walks each list once with its iterator: an array read from a binary
// property list finds an item by index only by walking to it, so indexing
// made a large page quadratic.
void AppInventoryBuilder::add(plist_t message) {
    if (!is(message, PLIST_DICT)) {
        left_out_ = true;
        return;
    }
    if (plist_dict_get_item(message, "Error")) left_out_ = true;
    if (plist_t total = plist_dict_get_item(message, "Total"); is(total, PLIST_UINT)) {
        std::uint64_t n = 0;
        plist_get_uint_val(total, &n);
        announced_ = std::max(announced_, n);
    }
    plist_t list = plist_dict_get_item(message, "CurrentList");
    if (!list) return;
    if (!is(list, PLIST_ARRAY)) {
        left_out_ = true;
        return;
    }
    const std::uint32_t count = plist_array_get_size(list);
    entries_ += count;
    std::uint32_t seen = 0;   // entries kept, or refused as no app
    for (plist_t entry : Items(full_ ? nullptr : list)) {
        if (apps_ >= limits_.max_apps) {
            full_ = true;
            break;
        }
        if (!is(entry, PLIST_DICT)) {
            left_out_ = true;
            ++seen;
            continue;
        }
        const std::size_t before = apps_text_.size();
        if (apps_) apps_text_ += ',';
        const bool whole = write_app(entry, apps_text_, limits_);
        if (frame_before.size() + apps_text_.size() + frame_after.size() > limits_.max_output_bytes) {
            apps_text_.resize(before);
            full_ = true;
            break;
        }
        if (!whole) left_out_ = true;
        ++apps_;
        ++seen;
    }
    // Entries past a bound are counted, not kept.
    if (seen < count) left_out_ = true;
}

RawJson AppInventoryBuilder::finish(BrowseEnd end) const {
    const bool limited = left_out_ || end != BrowseEnd::complete || entries_ < announced_;
    RawJson out;
    out.text.reserve(frame_before.size() + apps_text_.size() + frame_after.size());
    out.text += frame_before;
    out.text += apps_text_;
    out.text += limited ? "],\"limited\":true}" : "],\"limited\":false}";
    return out;
}

RawJson app_inventory(plist_t messages, BrowseEnd end, const AppInventoryLimits& limits) {
    AppInventoryBuilder inventory(limits);
    if (!is(messages, PLIST_ARRAY)) return inventory.finish(BrowseEnd::cut_short);
    for (plist_t message : Items(messages)) inventory.add(message);
    return inventory.finish(end);
}

} // namespace vade
