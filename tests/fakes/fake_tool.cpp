// A stand-in for any outside tool: installed under the tool's name (a link or
// a copy), it answers each call from a fixture table by its arguments and
// logs the call. README.md describes the table.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One fixture of the table: the call pattern from a "call:" line, plus whatever the field lines
// after it set until the next "call:". A grandchild_ms of -1 starts no grandchild, and background
// counts the detached sleepers, each of which lives background_ms.
struct Entry {
    std::string key;
    std::string out, err;
    int exit_code = 0;
    int signal = 0;
    long delay_ms = 0;
    long grandchild_ms = -1;
    int background = 0;
    long background_ms = 60000;
    std::string pid_file;
    fs::path copy_into_last;
    fs::path wait_for;   // held until this file exists, however long that takes
};

// Turns \n, \r, \t, \0 and \xHH into their bytes, and any other escaped character stands for
// itself. A lone trailing backslash is kept. A \x too near the end drops only the x, so "a\x4"
// gives "a4".
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x':
            if (i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            break;
        default: out += c;
        }
    }
    return out;
}

// A file that cannot be opened adds nothing: the copy from its buffer inserts no characters, so
// the result is an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads "field: value" lines, skipping blank lines, lines starting with #, lines with no colon and
// unknown fields. The stdout and stderr fields append, so several lines build one output. The
// -file and copy-into-last paths are taken relative to the table's folder, while wait-for and
// pid-file are used as given.
std::vector<Entry> read_table(const fs::path& table) {
    std::vector<Entry> entries;
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string field = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // Only one space is dropped, so "stdout:  x" keeps a leading space in the output.
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (field == "call") {
            entries.push_back({});
            entries.back().key = value;
            continue;
        }
        // Field lines that come before the first "call:" belong to no entry and are skipped.
        if (entries.empty()) continue;
        Entry& e = entries.back();
        if (field == "stdout") e.out += unescape(value);
        else if (field == "stderr") e.err += unescape(value);
        else if (field == "stdout-file") e.out += read_file(table.parent_path() / value);
        else if (field == "stderr-file") e.err += read_file(table.parent_path() / value);
        else if (field == "stdout-fill") e.out.append(std::stoul(value), 'x');
        else if (field == "stderr-fill") e.err.append(std::stoul(value), 'x');
        else if (field == "exit") e.exit_code = std::stoi(value);
        else if (field == "signal") e.signal = std::stoi(value);
        else if (field == "delay-ms") e.delay_ms = std::stol(value);
        else if (field == "grandchild-ms") e.grandchild_ms = std::stol(value);
        else if (field == "pid-file") e.pid_file = value;
        else if (field == "background") e.background = std::stoi(value);
        else if (field == "background-ms") e.background_ms = std::stol(value);
        else if (field == "copy-into-last") e.copy_into_last = table.parent_path() / value;
        else if (field == "wait-for") e.wait_for = value;
    }
    return entries;
}

// A trailing * makes the pattern a prefix: "adb shell*" matches "adb shell getprop", and "*" alone
// matches any key. Otherwise the match must be exact.
bool matches(const std::string& pattern, const std::string& key) {
    if (!pattern.empty() && pattern.back() == '*')
        return key.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == key;
}

// A newline inside an argument is written as \n, so each call takes one log line. log_call
// compares lines in this same form.
std::string log_line(const std::string& key) {
    std::string out;
    for (char c : key) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Appends the call to the log and answers how many times the same call was
// logged before, under a lock so concurrent calls count right.
int log_call(const std::string& key) {
    // With no log configured, every call counts as seen zero times, so the first matching fixture
    // answers it.
    const char* path = std::getenv("FAKE_TOOL_LOG");
    if (!path || !*path) return 0;
    int fd = ::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    ::flock(fd, LOCK_EX);
    std::string line = log_line(key);
    int seen = 0;
    {
        // The log is read through a second stream while the lock is held. The count therefore
        // covers only the earlier lines, before this call's line is appended.
        std::ifstream in(path);
        std::string l;
        while (std::getline(in, l)) seen += l == line;
    }
    line += '\n';
    (void)!::write(fd, line.data(), line.size());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return seen;
}

void write_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

} // namespace

// The key is the name the program was run under, followed by each argument after one space, so a
// link named adb answers fixtures that begin with "adb".
int main(int argc, char** argv) {
    fs::path self(argv[0]);
    std::string key = self.filename().string();
    for (int i = 1; i < argc; ++i) key += ' ' + std::string(argv[i]);

    fs::path table;
    if (const char* t = std::getenv("FAKE_TOOL_TABLE"); t && *t) table = t;
    else table = self.parent_path() / "fake-tool-table.txt";

    // The call is logged before the table is read, so even a call with no fixture is logged and
    // counted.
    int seen = log_call(key);
    auto entries = read_table(table);
    std::vector<const Entry*> hits;
    for (const auto& e : entries)
        if (matches(e.key, key)) hits.push_back(&e);
    if (hits.empty()) {
        write_all(2, "fake_tool: no fixture for: " + key + "\n");
        // Exit code 99 tells a test that no fixture matched.
        return 99;
    }
    // The n-th identical call takes the n-th matching entry, and the last one repeats. For
    // example, with two entries for "adb devices", seen goes 0, 1, 2 and picks entries 0, 1 and
    // then min(2,1)=1.
    const Entry& e = *hits[std::min<std::size_t>(static_cast<std::size_t>(seen), hits.size() - 1)];

    std::vector<pid_t> started;
    // The grandchild inherits stdout and stderr, so a reader waiting for the end of those pipes
    // waits its grandchild_ms even after this process exits.
    if (e.grandchild_ms >= 0) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Keeps the inherited stdout and stderr open for its whole life.
            std::this_thread::sleep_for(std::chrono::milliseconds(e.grandchild_ms));
            _exit(0);
        }
        started.push_back(pid);
    }
    // Each background child points its outputs at /dev/null, so it holds no pipe of the caller's.
    for (int i = 0; i < e.background; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // As `sleep 60 >/dev/null &` would: in our group, holding no pipe.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(e.background_ms));
            _exit(0);
        }
        started.push_back(pid);
    }
    // The file lists this process first, then the children in the order they were started: the
    // grandchild, if any, and then the background ones.
    if (!e.pid_file.empty()) {
        // Written whole under another name first, so a reader never sees part of it.
        std::string part = e.pid_file + ".part";
        {
            std::ofstream out(part);
            out << ::getpid() << '\n';
            for (pid_t pid : started) out << pid << '\n';
        }
        std::rename(part.c_str(), e.pid_file.c_str());
    }

    // The fixture's tree is copied into the last argument. Links stay links, and existing files
    // are replaced.
    if (!e.copy_into_last.empty() && argc > 1) {
        // As a tool that copies files off a phone into the folder it was given: links stay links.
        std::error_code ec;
        fs::copy(e.copy_into_last, argv[argc - 1],
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, ec);
        if (ec) write_all(2, "fake_tool: copy failed: " + ec.message() + "\n");
    }
    // Output is written before any wait or delay, so a caller can see it while the tool is still
    // running.
    write_all(1, e.out);
    write_all(2, e.err);
    // Polls every 5 ms with no time limit.
    if (!e.wait_for.empty())
        while (!fs::exists(e.wait_for)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (e.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(e.delay_ms));
    // The default action is restored because an ignored signal stays ignored across exec. If the
    // signal's default is not to end the process, the exit code is still returned.
    if (e.signal > 0) {
        std::signal(e.signal, SIG_DFL);
        ::raise(e.signal);
    }
    return e.exit_code;
}
