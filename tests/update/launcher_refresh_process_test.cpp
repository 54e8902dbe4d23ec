// The refresh and the store locks across real processes: a small program
// (probes/refresh_probe_main.cpp) stored as the committed release.
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/hang_bound.h"
#include "support/release_signer.h"
#include "support/scoped_local_app_data.h"
#include "update/launcher_refresh.h"
#include "update/release_transport.h"
#include "update/supervisor.h"
#include "update/update_lab.h"
#include "update/update_worker.h"
#include "vade_config.h"

namespace vade::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReleaseSigner;
using testing::read_text;
using testing::write_text;

// What a file says once it exists (written whole, so existing is for good),
// or empty when only a hang reached the bound.
std::string wait_for_file(const fs::path& path, std::chrono::milliseconds within = testing::hang_bound) {
    // Polls every 10 ms. An empty result means the bound ran out.
    auto until = std::chrono::steady_clock::now() + within;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return {};
        std::this_thread::sleep_for(10ms);
    }
    return read_text(path);
}

// Reads until end of file or a read error and returns whatever arrived. It is called only after
// the child has been waited for.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// The per-user layout an installation makes: the update folder with the
// record of where the launcher is, the install folder with an old launcher,
// and a store whose committed release is the probe program.
class RefreshProcessTest : public ::testing::Test {
protected:
    // SetUp writes the old launcher, an uninstaller and the NUL-terminated location record, then
    // stages the probe program as release 5. The release carries the build's version and the
    // program's hash and length, and is committed so a new process finds it as current.
    void SetUp() override {
        // Resolved after local_ is constructed, so the update folder falls under its root.
        auto dir = production_update_dir();
        ASSERT_TRUE(dir);
        update_dir_ = *dir;
        install_ = local_.root() / "VezivOvezi" / "ZurizVade";
        fs::create_directories(install_);
        fs::create_directories(update_dir_);
        write_text(install_ / launcher_file_name, "old launcher");
        write_text(install_ / uninstaller_file_name, "#!/bin/sh\n");
        write_text(update_dir_ / install_location_file_name, install_.string() + std::string(1, '\0'));

        std::string program = read_text(VADE_REFRESH_PROBE);
        committed_ = ReleaseSigner::valid_release(5);
        // The build's own version, so the probe counts as the running version.
        committed_.version = config::version;
        committed_.sha256 = sha256_hex(program);
        committed_.length = program.size();
        auto store = open_store(store_root());
        ASSERT_TRUE(store) << store.error().text;
        store->trust_key = signer_.trust_key();
        store->policy = ReleaseSigner::policy();
        auto staged = fetch_release_package(*store, signer_.envelope(committed_), committed_,
                                            fs::path(VADE_REFRESH_PROBE), nullptr);
        ASSERT_TRUE(staged) << staged.error().text;
        store->state.current = committed_;
        // Commits the state with current set, so a process started later reads release 5 as
        // committed.
        ASSERT_TRUE(commit_journal(*store));
    }

    fs::path store_root() const { return update_dir_ / store_folder_name; }
    fs::path committed_exe() const {
        // The version folder is named "<sequence>-<sha256>", here "5-" for sequence 5.
        return store_root() / versions_name / ("5-" + committed_.sha256) / executable_name;
    }
    fs::path report() const { return local_.root() / "probe-report"; }

    SpawnOptions probe_options(std::vector<std::pair<std::string, std::string>> extra = {}) const {
        SpawnOptions o;
        // The probe reads the trusted key and the report path from these; extras are appended.
        o.set_env = {{"VADE_PROBE_TRUST_KEY", signer_.trust_key_text()}, {"VADE_PROBE_REPORT", report().string()}};
        for (auto& e : extra) o.set_env.push_back(std::move(e));
        return o;
    }

    // Declared first, so it is constructed before and destroyed after every other member.
    testing::ScopedLocalAppData local_;
    fs::path update_dir_, install_;
    ReleaseSigner signer_;
    Release committed_;
};

TEST_F(RefreshProcessTest, AStaleLauncherIsReplacedAndTheNewOneStartedWithoutTheHandshake) {
    // Started as the application would start it, handshake variables and all.
    auto refresh = ChildProcess::spawn(committed_exe(), std::vector<std::string>{refresh_launcher_argument},
                                       probe_options({{root_variable, store_root().string()},
                                                      {health_variable, "127.0.0.1:5000"},
                                                      {nonce_variable, std::string(64, 'a')},
                                                      {version_variable, config::version}}));
    // On spawn failure error() is passed to strerror as an errno value.
    ASSERT_TRUE(refresh) << std::strerror(refresh.error());
    auto code = refresh->wait();
    ASSERT_TRUE(code);
    // Exit 0 with empty stderr: the refresh succeeded quietly.
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(drain(refresh->stderr_fd()), "");

    // The new launcher has run: no arguments, no handshake, the store free.
    EXPECT_EQ(wait_for_file(report()), "args 0\n"
                                       "VADE_UPDATE_ROOT unset\n"
                                       "VADE_UPDATE_HEALTH unset\n"
                                       "VADE_UPDATE_NONCE unset\n"
                                       "VADE_UPDATE_VERSION unset\n"
                                       "VADE_DEFER_LAUNCHER_REFRESH unset\n"
                                       "store open\n");
    // The launcher now holds the probe program's bytes.
    EXPECT_EQ(sha256_hex(read_text(install_ / launcher_file_name)), committed_.sha256);
    // The receipt filed for the new launcher is the committed release's own signed file, byte for
    // byte.
    EXPECT_EQ(read_text(update_dir_ / receipts_folder_name / (committed_.sha256 + ".json")),
              read_text(committed_exe().parent_path() / release_file_name));
    // No name beginning with "." remains, so no temporary file from the replacement stays behind.
    for (const fs::path& folder : {install_, update_dir_ / receipts_folder_name})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST_F(RefreshProcessTest, ASecondApplicationOnTheStoreEndsSilentlyWhileTheFirstRuns) {
    // The same handshake variables as a supervised start, reused for both instances.
    auto supervised = probe_options({{root_variable, store_root().string()},
                                     {health_variable, "127.0.0.1:5000"},
                                     {nonce_variable, std::string(64, 'a')},
                                     {version_variable, config::version}});
    auto first = ChildProcess::spawn(committed_exe(), {}, supervised);
    ASSERT_TRUE(first) << std::strerror(first.error());
    fs::path marker = report().string() + ".app";
    // The marker holding the first pid shows the first instance has reached its running state.
    ASSERT_EQ(wait_for_file(marker), std::to_string(first->pid()) + "\n");

    // Its running.lock keeps the store shut, so no refresh or update can start.
    auto store = open_store(store_root());
    ASSERT_FALSE(store);
    // would_block shows the store was locked, not missing or broken.
    EXPECT_EQ(store.error().io_kind, UpdateError::IoKind::would_block);

    auto second = ChildProcess::spawn(committed_exe(), {}, supervised);
    ASSERT_TRUE(second) << std::strerror(second.error());
    auto code = second->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(drain(second->stdout_fd()), "");
    EXPECT_EQ(drain(second->stderr_fd()), "");
    // The marker still names the first pid, so the second instance never took over before ending.
    EXPECT_EQ(read_text(marker), std::to_string(first->pid()) + "\n");
}

} // namespace
} // namespace vade::update
