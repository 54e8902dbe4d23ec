// The installed apps of an iPhone as the app-listing program prints them
// (`IphoneAppInventory`): {apps, limited}, made from the status messages the
// installation proxy sends while it browses. Pure, so tests feed recorded
// messages; the program that asks the phone is src/iphone/app_lister/.
#pragma once

#include <cstddef>
#include <cstdint>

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
};

// How the browse ended, as the library reported it.
enum class BrowseEnd : std::uint8_t {
    complete,    // the proxy said the browse was done
    cut_short,   // an error, a lost connection, the program's deadline, or messages left out
};

// `messages` is a PLIST_ARRAY of the browse's status dictionaries in the
// order they came (each may carry a page of apps in "CurrentList"). Apps are
// kept in that order, each holding only the keys the phone gave with the
// type the key has. `limited` is true whenever the list may miss an app or
// a value the phone has: the browse was cut short or reported an error, a
// page or an app entry was not the shape the proxy sends, a value had
// another type or was longer than the limit (the key is left out), the apps
// outnumbered the limit (the rest are left out), or fewer entries came than
// the proxy's announced "Total".
json app_inventory(plist_t messages, BrowseEnd end, const AppInventoryLimits& limits = {});

// The number of apps one status message carries, for a caller that bounds
// what it keeps before converting.
std::size_t apps_in_message(plist_t message);

} // namespace vade
