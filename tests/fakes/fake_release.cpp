// A stand-in for a stored release that the supervisor starts. It reads what
// to do from the file named by VADE_FAKE_RELEASE_SCRIPT (first line: the
// mode), does it, then writes "<mode> <pid> <working folder>" to
// "<script>.done" so a test knows the act is over. Started directly, so its pid is the one the supervisor spawned.
//   ready       the right line: "{nonce} {pid} {version}\n"
//   crlf        the right line ending in "\r\n"
//   upper       the nonce in upper case
//   other-pid   another process id
//   hold        the right line, the connection kept open
//   exit        exit at once (code 3) without sending
//   sleep       send nothing
//   flood       first write flood_lines() on its standard output, then as ready
// In every mode but exit it then sleeps until killed. Each start first
// writes "out <mode> <pid>" on its standard output and "err <mode> <pid>" on
// its standard error, for a test of where they are kept.
// The line may name several modes, space-separated: the n-th start takes the
// n-th (the last one repeats), counted in "<script>.starts".
// It links nothing of the workbench, so the bytes tests store as a release
// (and hash, copy and flush each time) stay small.
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <vector>
#include <algorithm>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Sends `line` to the supervisor's "127.0.0.1:port"; closes unless `hold`.
void send(const std::string& line, bool hold) {
    std::string health = env("VADE_UPDATE_HEALTH");
    auto colon = health.rfind(':');
    if (colon == std::string::npos) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(health.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, health.substr(0, colon).c_str(), &addr.sin_addr) != 1) return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    (void)!::write(fd, line.data(), line.size());
    if (!hold) ::close(fd);
}

// Far past what the supervisor keeps of one start: numbered lines (so a
// test can tell which were kept) and a last one to find at the end.
std::string flood_lines() {
    std::string lines;
    char line[32];
    for (int i = 0; i < 250000; ++i) lines.append(line, std::snprintf(line, sizeof line, "line %07d\n", i));
    return lines + "the last words\n";
}

[[noreturn]] void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

int main() {
    std::string script = env("VADE_FAKE_RELEASE_SCRIPT");
    std::string modes;
    std::getline(std::ifstream(script), modes);
    std::size_t starts = 0;
    {
        std::ifstream counted(script + ".starts");
        for (std::string l; std::getline(counted, l);) ++starts;
    }
    std::ofstream(script + ".starts", std::ios::app) << "start\n";
    std::istringstream words(modes);
    std::vector<std::string> listed;
    for (std::string w; words >> w;) listed.push_back(w);
    std::string mode = listed.empty() ? "" : listed[std::min(starts, listed.size() - 1)];
    auto done = [&] {
        char cwd[4096] = "";
        (void)!::getcwd(cwd, sizeof cwd);
        std::ofstream(script + ".done") << mode << " " << ::getpid() << " " << cwd << "\n";
    };

    std::string said = mode + " " + std::to_string(::getpid()) + "\n";
    (void)!::write(1, ("out " + said).data(), said.size() + 4);
    (void)!::write(2, ("err " + said).data(), said.size() + 4);

    std::string nonce = env("VADE_UPDATE_NONCE");
    std::string version = env("VADE_UPDATE_VERSION");
    long pid = static_cast<long>(::getpid());
    auto line = [&](const std::string& n, long p) { return n + " " + std::to_string(p) + " " + version + "\n"; };

    if (mode == "exit") {
        done();
        return 3;
    }
    if (mode == "flood") {
        // The pipe blocks: the write ends only once the supervisor has read
        // all but what the pipe still holds.
        std::string lines = flood_lines();
        for (std::size_t at = 0; at < lines.size();) {
            ssize_t n = ::write(1, lines.data() + at, lines.size() - at);
            if (n <= 0) return 4;
            at += static_cast<std::size_t>(n);
        }
    }
    if (mode == "ready" || mode == "flood") {
        // First: a supervisor that accepts the line may stop us at once.
        done();
        send(line(nonce, pid), false);
        sleep_forever();
    }
    if (mode == "crlf") {
        std::string l = line(nonce, pid);
        l.insert(l.size() - 1, "\r");
        send(l, false);
    } else if (mode == "upper") {
        for (auto& c : nonce) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        send(line(nonce, pid), false);
    } else if (mode == "other-pid") {
        send(line(nonce, pid + 1), false);
    } else if (mode == "hold") {
        send(line(nonce, pid), true);
    }
    done();
    sleep_forever();
}
