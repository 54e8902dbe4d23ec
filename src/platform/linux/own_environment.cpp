/*
 * Keeps one process-wide list of environment variable names set through here. Each name is listed
 * once, in the order it was first noted, under a single mutex, and own_variables returns a copy of
 * the list.
 */
#include "platform/own_environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace vade {
namespace {

struct OwnNames {
    std::mutex mu;
    std::vector<std::string> names;
};

OwnNames& own() {
    static OwnNames o;
    return o;
}

} // namespace

void note_own_variable(std::string_view name) {
    OwnNames& o = own();
    std::lock_guard lock(o.mu);
    if (std::find(o.names.begin(), o.names.end(), name) == o.names.end()) o.names.emplace_back(name);
}

bool set_own_variable(std::string_view name, std::string_view value) {
    note_own_variable(name);
    // The overwrite flag is 1, so an existing value is replaced. The name is noted before setenv
    // runs, so it stays listed even when setenv fails.
    return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

std::vector<std::string> own_variables() {
    OwnNames& o = own();
    std::lock_guard lock(o.mu);
    return o.names;
}

} // namespace vade
