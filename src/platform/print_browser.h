// The browser that prints reports to PDF, and one print run of it that
// leaves nothing behind.
//
// A print must never leave a browser process running, however it ends. The
// browser starts as a ChildProcess (its own process group, known to the
// tool watchdog, so a workbench killed outright still takes the group
// along). Chromium also starts helpers, and one that leaves the group, or
// whose parent dies first, would slip past a group kill. So while a print
// runs the workbench is a child subreaper (platform/adopted_children.h):
// such an orphan comes back to us instead of init, and stays findable. While the print runs, `track()` notes every descendant of
// the browser (pid and start time, so a reused pid is never taken for it);
// `stop()` freezes the whole tree with SIGSTOP until no new process appears,
// then kills it and reaps the orphans that came back to us.
// The window left open: a helper that leaves the group and the tree in the
// same few milliseconds between two tracks, and a workbench killed outright
// while a helper has left the browser's group. The stop waits, within its
// bound, for such a helper (known by its environment area, see
// counts_as_the_prints) to end by itself; one that outlives the bound keeps
// the print's TMPDIR descriptor open for good.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/adopted_children.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vade {

// The names looked for on PATH, in order: Edge where it is installed, else
// Debian's Chromium.
inline constexpr std::string_view print_browser_names[] = {"microsoft-edge", "microsoft-edge-stable", "chromium"};

// The first of print_browser_names found as an executable regular file in
// the folders of `path_list` (a PATH value), each name searched through every
// folder before the next name.
std::optional<std::filesystem::path> find_print_browser(std::string_view path_list);

// Chromium refuses to start as root without its sandbox switched off.
bool running_as_root();

// Whether an adopted process whose environment area (/proc/<pid>/environ as
// read) is `area` counts as the print's, the browser having been started
// with `mark` ("TMPDIR=…"). Of Chromium's processes only the browser and its
// crash handlers keep the environment they started with, mark included; its
// zygotes and its GPU, utility and renderer processes write their title
// over the area, which then reads as the title's last words and NUL padding.
// So the area counts when it holds the mark as an entry, or when it no
// longer reads as an environment: an entry that is empty, has no '=' or a
// name that is not visible ASCII, or a last one without its NUL. A program
// that detached from a tool while we printed (an adb server) keeps an
// ordinary environment without the mark and does not count, nor does the
// empty area of a process that is ending. A title that fills the whole area
// and is cut where a name and '=' happen to begin would pass for an
// environment; Chromium's titles were seen far short of filling it.
bool counts_as_the_prints(std::string_view area, std::string_view mark);

// One browser run, from start to stop.
class PrintProcess {
public:
    // The browser's TMPDIR is `temp`, a private folder of the print's own,
    // named by our descriptor of it; the rest of its environment is the
    // workbench's. Chromium keeps its singleton's socket folder in TMPDIR
    // and removes it only when it closes cleanly, which a print's browser,
    // killed at the end, never does. The descriptor is closed with this
    // object, so whoever removes the folder keeps this object until the
    // folder is gone; when the stop could not see everything the browser
    // started end, it is never closed, so that its number never names
    // another folder to a straggler. The error is the errno of the failed start.
    static std::expected<PrintProcess, int> start(const std::filesystem::path& program,
                                                  std::span<const std::string> args, Folder temp);

    PrintProcess(PrintProcess&&) noexcept = default;
    PrintProcess& operator=(PrintProcess&&) noexcept = default;
    ~PrintProcess();

    ProcessId pid() const { return child_.pid(); }

    // Reads and drops what the browser printed, so its pipes never fill,
    // and notes its descendants. Called at every poll.
    void track();

    // Ends the browser and everything it started; returns once they are all
    // gone or `within` has passed on `clock`. Harmless when called again.
    // Says whether all of it was seen gone.
    bool stop(std::chrono::milliseconds within, const Clock& clock, Sleeper& sleeper);

    // The descendants noted so far (pids), for tests.
    std::vector<ProcessId> known_descendants() const;

private:
    PrintProcess(Folder temp, ChildProcess child, SubreaperHold subreaper)
        : temp_(std::move(temp)), child_(std::move(child)), subreaper_(std::move(subreaper)) {}
    struct Known {
        ProcessId pid;
        unsigned long long start_time;
    };
    // The browser reaches its TMPDIR through this descriptor of ours, so it
    // is closed only after the browser and all it started have gone.
    Folder temp_;
    ChildProcess child_;
    SubreaperHold subreaper_;
    std::vector<Known> known_;
    bool stopped_ = false;
    bool all_gone_ = false;
    // Our adopted children that ran before the browser started (pid, start time).
    std::vector<std::pair<int, unsigned long long>> adopted_before_;
    // "TMPDIR=…" as the browser got it: what its crash handlers still carry
    // when they outlive it (counts_as_the_prints).
    std::string mark_;
};

} // namespace vade
