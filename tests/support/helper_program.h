// For tests that start a helper program and act on what it says: its lines
// as they come, and the pids a fake tool writes, each waited for as it comes
// instead of after a fixed sleep, bounded only against a real hang.
#pragma once

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/fake_tools.h"
#include "support/hang_bound.h"

namespace vade::testing {

// Reads the non-blocking `fd` into `seen` until a whole line starting with
// `prefix` is there, and gives the rest of that line; nothing at the end of
// the output or when `within` has passed.
inline std::optional<std::string> wait_for_line(int fd, std::string& seen, std::string_view prefix,
                                                std::chrono::milliseconds within = hang_bound) {
    auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        std::size_t start = 0;
        for (std::size_t end; (end = seen.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(seen.data() + start, end - start);
            if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return std::nullopt;
        if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR && errno != EAGAIN) return std::nullopt;
    }
}

// The pids in a file that a fake tool writes whole, once it is there.
inline std::vector<pid_t> wait_for_pids(const std::filesystem::path& file, std::size_t count,
                                        std::chrono::milliseconds within = hang_bound) {
    auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        std::vector<pid_t> pids;
        std::istringstream in(read_text(file));
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        if (pids.size() >= count || std::chrono::steady_clock::now() > until) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace vade::testing
