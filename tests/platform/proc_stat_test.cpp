/*
 * Checks parse_proc_stat on lines in the /proc/<pid>/stat format and read_proc_stat on the live
 * process. The name field may itself hold spaces and parentheses, so the cases pin down that
 * fields are read after the last closing parenthesis. A line that is cut short, has no name, or
 * holds a non-numeric pid or parent or a state longer than one letter must give nullopt.
 */
#include "platform/linux/proc_stat.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vade {
namespace {

TEST(ProcStat, ReadsTheFieldsAfterTheLastParenthesis) {
    struct Case {
        const char* name;
        std::string_view line;
        std::optional<ProcStat> want;
    };
    // Each ProcStat holds pid, parent, group, state and start time, the last being the fifth value
    // after the 20; the case with a name ending in a space shows the start time spans the full
    // unsigned 64-bit range.
    const Case cases[] = {
        {"a plain name",
         "27587 (cat) R 27573 27573 7751 0 -1 4194304 97 0 0 0 0 1 0 0 20 0 1 0 94681 3133440 379 "
         "18446744073709551615 94087110258688 94087110278569 140722559091872 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
         ProcStat{27587, 27573, 27573, 'R', 94681}},
        {"a name with spaces and parentheses",
         "27605 (we ird) (x) S 27604 27573 7751 0 -1 4194304 138 0 0 0 2 4 0 0 20 0 1 0 94701 2990080 414 "
         "18446744073709551615 94370507694080 0\n",
         ProcStat{27605, 27604, 27573, 'S', 94701}},
        {"a zombie", "31 ((sd-pam)) Z 30 30 30 0 -1 4227148 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0",
         ProcStat{31, 30, 30, 'Z', 4242}},
        {"a name that ends in a space", "7 (a ) S 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 18446744073709551615 0",
         ProcStat{7, 1, 7, 'S', 18446744073709551615ull}},
        {"cut short before the start time", "27587 (cat) R 27573 27573 7751 0 -1 4194304 97 0 0 0 0 1 0 0 20 0 1 0",
         std::nullopt},
        {"no name", "27587 R 27573 27573 7751 0 -1 4194304 97 0 0 0 0 1 0 0 20 0 1 0 94681", std::nullopt},
        {"a parent that is no number", "27587 (cat) R x 27573 7751 0 -1 4194304 97 0 0 0 0 1 0 0 20 0 1 0 94681",
         std::nullopt},
        {"a state of two letters", "27587 (cat) RR 27573 27573 7751 0 -1 4194304 97 0 0 0 0 1 0 0 20 0 1 0 94681",
         std::nullopt},
        {"a pid that is no number", "x (cat) R 27573 27573 7751 0 -1 4194304 97 0 0 0 0 1 0 0 20 0 1 0 94681",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_proc_stat(c.line), c.want) << c.name;
}

TEST(ProcStat, ReadsThisProcessFromProc) {
    auto self = read_proc_stat(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ppid, ::getppid());
    EXPECT_EQ(self->pgrp, ::getpgrp());
    // A process reading its own stat is running at that moment, so its state is R.
    EXPECT_EQ(self->state, 'R');
    // Pid 0 has no /proc entry, so reading it fails.
    EXPECT_FALSE(read_proc_stat(0));
}

} // namespace
} // namespace vade
