/*
 * Turns /proc/<pid>/stat lines into ProcStat. The pid comes from the text before the command name;
 * state, parent, group and start time come from fields counted after the last ')'. parse_proc_stat
 * does the parsing with next_field and read_number, read_proc_stat reads one file and checks its
 * pid, and all_proc_stats does that for every numeric /proc entry.
 */
#include "platform/linux/proc_stat.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/process.h"

namespace vade {
namespace {

// The next space-separated field of `rest`, taken off it.
std::string_view next_field(std::string_view& rest) {
    const auto end = rest.find(' ');
    std::string_view field = rest.substr(0, end);
    // With no space left, the whole remainder is the field and rest becomes empty. Two spaces in a
    // row give an empty field, which read_number rejects.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

template <class T>
bool read_number(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used: "12x" fails, and so does a value out of T's range.
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const auto open = line.find(" (");
    // The last ')' is used, so a name holding ") (" still parses: "7 (a) (b) S 1 7 …" gives pid 7
    // and state 'S'.
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcStat s;
    if (!read_number(line.substr(0, open), s.pid)) return std::nullopt;
    // Field 3 on: state, ppid, pgrp, … start time is field 22.
    std::string_view rest = line.substr(close + 1);
    if (!rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(1);
    // Fields past 22 are never looked at. A line with fewer than 22 fields runs out and hits the
    // empty check.
    for (int field = 3; field <= 22; ++field) {
        if (rest.empty()) return std::nullopt;
        const std::string_view value = next_field(rest);
        if (field == 3) {
            if (value.size() != 1) return std::nullopt;
            s.state = value.front();
        } else if (field == 4 && !read_number(value, s.ppid)) {
            return std::nullopt;
        } else if (field == 5 && !read_number(value, s.pgrp)) {
            return std::nullopt;
        } else if (field == 22 && !read_number(value, s.start_time)) {
            return std::nullopt;
        }
    }
    return s;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // The line is one read: the kernel makes it whole at once. A name of 16
    // bytes and 52 numbers of at most 20 digits fit well within this.
    char buf[4096];
    ssize_t n;
    do n = ::read(fd.get(), buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    // A read of zero bytes and a failed read both give nothing.
    if (n <= 0) return std::nullopt;
    auto s = parse_proc_stat(std::string_view(buf, static_cast<std::size_t>(n)));
    // A line whose pid is not the one asked for yields nothing.
    if (!s || s->pid != pid) return std::nullopt;
    return s;
}

std::vector<ProcStat> all_proc_stats() {
    std::vector<ProcStat> out;
    std::error_code ec;
    // If /proc cannot be opened, ec is set and the loop runs zero times.
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = e.path().filename().string();
        pid_t pid = 0;
        // Names that are not numbers, such as "self", are skipped.
        if (!read_number(std::string_view(name), pid)) continue;
        if (auto s = read_proc_stat(pid)) out.push_back(*s);
    }
    return out;
}

} // namespace vade
