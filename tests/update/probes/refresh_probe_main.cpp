// Stands in for the product executable in the launcher refresh's tests run
// as real processes; its own bytes are what the tests store as the committed
// release. By how it is started:
//   "--refresh-launcher"   the refresh mode, with the test key from
//                          VADE_PROBE_TRUST_KEY and the tests' release policy
//   VADE_UPDATE_ROOT set   a supervised application: the start-up handshake,
//                          then "<VADE_PROBE_REPORT>.app" holds its pid and it
//                          sleeps until killed; a refused handshake ends it
//                          at once with 0 and no output
//   otherwise              a launcher: writes to VADE_PROBE_REPORT what it
//                          was given and whether the store opens, then ends
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/release_signer.h"
#include "update/launcher_refresh.h"
#include "update/release_store.h"
#include "update/startup_handshake.h"
#include "update/supervisor.h"
#include "update/update_lab.h"
#include "update/update_worker.h"
#include "vade_config.h"

namespace {

namespace fs = std::filesystem;
using namespace vade::update;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Written whole under a temporary name, so a reader never sees half of it.
void report(const std::string& path, const std::string& text) {
    std::string temporary = path + ".part";
    std::ofstream(temporary) << text;
    fs::rename(temporary, path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], refresh_launcher_argument) == 0) {
        LauncherRefreshSettings settings = LauncherRefreshSettings::built_in();
        settings.trust_key_text = env_or_empty("VADE_PROBE_TRUST_KEY");
        settings.policy = vade::testing::ReleaseSigner::policy();
        run_launcher_refresh(settings);
        return 0;
    }
    const std::string report_path = env_or_empty("VADE_PROBE_REPORT");
    if (std::getenv(root_variable)) {
        auto handshake = check_startup_handshake(process_environment(), vade::config::version);
        if (!handshake) return 0;
        report(report_path + ".app", std::to_string(::getpid()) + "\n");
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::string text = "args " + std::to_string(argc - 1) + "\n";
    for (const char* name : {root_variable, health_variable, nonce_variable, version_variable, defer_refresh_variable})
        text += std::string(name) + (std::getenv(name) ? " set\n" : " unset\n");
    if (auto dir = production_update_dir()) {
        auto store = open_store(*dir / store_folder_name);
        text += store ? "store open\n" : "store " + store.error().text + "\n";
    }
    report(report_path, text);
    return 0;
}
