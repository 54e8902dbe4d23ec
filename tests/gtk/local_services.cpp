#include "local_services.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/json.h"

namespace vade::testing {
namespace {

// Exits rather than returning, so no caller ever receives a fallback address.
[[noreturn]] void give_up(std::string_view why) {
    std::fprintf(stderr, "local watcher: %.*s\n", static_cast<int>(why.size()), why.data());
    std::exit(4);
}

} // namespace

std::string local_service(std::string_view constant) {
    const char* file = std::getenv("VADE_TEST_STANDINS_READY");
    if (!file || !*file) give_up("VADE_TEST_STANDINS_READY names no ready file");
    std::ifstream in(file);
    // A missing or unreadable file gives empty text, which then fails the JSON check.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto ready = parse_json(text);
    if (!ready || !ready->is_object()) give_up("the stand-ins' ready file is not their JSON line");
    // Each lookup must find a string member, or the program ends.
    auto member = [&](const char* name) {
        auto it = ready->find(name);
        if (it == ready->end() || !it->is_string()) give_up(std::string("the ready file has no ") + name);
        return it->get<std::string>();
    };
    if (constant == "auth_api_url") return member("sign_in");
    if (constant == "auth_authorize_url") return member("sign_in") + "/vade/authorize";
    if (constant == "analysis_origin") return member("analysis");
    if (constant == "update_origin") return member("feed");
    if (constant == "tls_ca_file") return member("ca_file");
    // give_up never returns, so no value follows it.
    give_up("no such service constant");
}

} // namespace vade::testing
