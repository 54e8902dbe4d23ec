// The installed apps of an iPhone as the app-listing program prints them
// (`IphoneAppInventory`): {apps, limited}, made from the status messages the
// installation proxy sends while it browses. Pure, so tests feed recorded
// messages; the program that asks the phone is src/iphone/app_lister/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <plist/plist.h>

#include "base/json.h"

namespace vade {

// The property-list keys asked of the phone and copied into each app's
// object, when the phone gave them.
inline constexpr const char* app_inventory_text_keys[] = {
    "CFBundleIdentifier", "CFBundleDisplayName",        "CFBundleName",
    "CFBundleShortVersionString", "CFBundleVersion", "ApplicationType",
};
inline constexpr const char* app_inventory_size_keys[] = {"StaticDiskUsage", "DynamicDiskUsage"};

// Bounds on what a phone's answer may fill: far above a real phone's apps
// and names, low enough that a broken answer cannot flood the page.
struct AppInventoryLimits {
    std::size_t max_apps = 5000;
    std::size_t max_text = 1024;   // bytes of one text value
    // Bytes of the printed inventory, its newline included. The workbench
    // refuses a tool's answer whole past 4 MiB of standard output; a list
    // cut below that still reaches the page, marked limited.
    std::size_t max_output_bytes = 4 * 1024 * 1024 - 256 * 1024;
};

// How the browse ended, as the library reported it.
enum class BrowseEnd : std::uint8_t {
    complete,    // the proxy said the browse was done
    cut_short,   // an error, a lost connection, the program's deadline, or a message refused
};

// The inventory made from the browse's status messages as they come (each
// may carry a page of apps in "CurrentList"), so that no message has to be
// kept: what the inventory uses is copied out of each, and the caller frees
// it at once. What is kept is the printed form of the apps, no longer than
// `max_output_bytes` allows.
//
// Apps are kept in the order they came, each holding only the keys the
// phone gave with the type the key has. `limited` is true whenever the list
// may miss an app or a value the phone has: the browse was cut short or
// reported an error, a page or an app entry was not the shape the proxy
// sends, a value had another type or was longer than the limit (the key is
// left out), more apps came than the limit or than the printed list holds
// (the rest are counted and left out), or fewer entries came than the
// proxy's announced "Total". Apps that reach the limit exactly leave the
// list whole.
class AppInventoryBuilder {
public:
    explicit AppInventoryBuilder(const AppInventoryLimits& limits = {}) : limits_(limits) {}

    void add(plist_t message);

    // The apps kept so far.
    std::size_t apps() const { return apps_; }

    // {apps, limited} as dump_json writes it, without the newline.
    RawJson finish(BrowseEnd end) const;

private:
    const AppInventoryLimits limits_;
    std::string apps_text_;   // the kept apps' JSON, comma-separated
    std::size_t apps_ = 0;
    std::uint64_t entries_ = 0;
    std::uint64_t announced_ = 0;
    bool left_out_ = false;   // something the phone gave is not in the list
    bool full_ = false;       // no further app is kept
};

// The inventory of a whole browse: `messages` is a PLIST_ARRAY of its
// status dictionaries in the order they came (anything else is no browse:
// no app, and limited).
RawJson app_inventory(plist_t messages, BrowseEnd end, const AppInventoryLimits& limits = {});

} // namespace vade
