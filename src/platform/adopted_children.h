// Processes that come back to the workbench as their parents die, and their
// reaping.
//
// While a PDF print runs the workbench is a child subreaper, so that a
// browser helper whose parent died, or that left the browser's group, comes
// back to us and stays within reach of the print's stop (platform/
// print_browser.h). Outside a print the tool watchdog covers every tool, so
// the role ends with the last print: from then on a program that detaches
// (an adb server) goes to init as usual.
//
// What came back meanwhile is ours to reap, and only that: the exit status
// of a tool the process runner waits for, of the watchdog, or of a child
// the toolkit started (in our own process group) is never taken. A child
// already ended is reaped at once; one still running is reaped by a thread
// that waits on its pidfd, whenever it ends.
#pragma once

#include <utility>
#include <vector>

namespace vade {

// Held while a print runs: the first hold makes the workbench a child
// subreaper; the last release ends that and reaps what was adopted.
class SubreaperHold {
public:
    SubreaperHold();
    ~SubreaperHold();
    SubreaperHold(SubreaperHold&& o) noexcept : held_(o.held_) { o.held_ = false; }
    SubreaperHold& operator=(SubreaperHold&& o) noexcept;
    SubreaperHold(const SubreaperHold&) = delete;
    SubreaperHold& operator=(const SubreaperHold&) = delete;

    // Ends this hold now (the destructor then does nothing).
    void release();

private:
    bool held_ = false;
};

// Reaps, or hands to the reaping thread, every child of ours that is no
// tool, no watchdog and not in our own process group.
void reap_adopted_children();

// Such children still running, each by its pid and start time: while a
// print holds the role, anything its browser started that lives on and is
// not a known helper of it is one of these or beneath one.
std::vector<std::pair<int, unsigned long long>> running_adopted_children();

} // namespace vade
