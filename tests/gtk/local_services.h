// Where the local variant's watcher finds the stand-ins: they take free
// ports, so their addresses are known only when they run. The test names
// the stand-ins' ready file (their one JSON line) in VADE_TEST_STANDINS_READY
// before the watcher starts; the watcher's build constants read it here.
#pragma once

#include <string>
#include <string_view>

namespace vade::testing {

// One of the built-in constants that name a service ("auth_api_url",
// "auth_authorize_url", "analysis_origin", "update_origin", "tls_ca_file"),
// as the running stand-ins answer it. Ends the program when the file is
// missing or says nothing of it: the watcher must not reach anything else.
std::string local_service(std::string_view constant);

} // namespace vade::testing
