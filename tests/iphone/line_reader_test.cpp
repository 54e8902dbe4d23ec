/*
 * Tests read_output_lines by driving it with scripted byte sources and collecting every line it
 * delivers. ChunkSource hands out fixed chunks in order, then either ends or fails, and bumps a
 * counter when destroyed; RepeatSource returns one whole block per read a set number of times.
 * read_chunks wraps one run, gathering lines and checking that the reader destroyed its source
 * exactly once. The cases cover line endings, lines and characters split across reads, invalid
 * UTF-8, and each way a read can end: end of stream, line length, line count, total bytes and a
 * read error.
 */
#include "iphone/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vade {
namespace {

// Hands out the chunks as scripted, then the end (or an error); counts its release.
class ChunkSource final : public ByteSource {
public:
    // `closed` may be null, in which case destruction is not counted.
    ChunkSource(std::vector<std::string> chunks, bool fail_at_end, int* closed)
        : chunks_(chunks.begin(), chunks.end()), fail_(fail_at_end), closed_(closed) {}
    ~ChunkSource() override {
        if (closed_) ++*closed_;
    }
    // Copies at most into.size() bytes from the front chunk, so a chunk longer than the buffer
    // spans several reads. Once all chunks are used up, each call returns EIO if fail_at_end was
    // set, or 0 otherwise.
    std::expected<std::size_t, int> read(std::span<char> into) override {
        if (chunks_.empty()) {
            if (fail_) return std::unexpected(EIO);
            return 0;
        }
        std::string& c = chunks_.front();
        std::size_t n = std::min(c.size(), into.size());
        std::memcpy(into.data(), c.data(), n);
        // Drops the bytes already handed out, so the next read resumes inside the same chunk.
        c.erase(0, n);
        if (c.empty()) chunks_.pop_front();
        return n;
    }

private:
    std::deque<std::string> chunks_;
    bool fail_;
    int* closed_;
};

// An endless run of one repeated 4,096-byte block, `blocks` times.
class RepeatSource final : public ByteSource {
public:
    RepeatSource(std::string block, std::uint64_t blocks) : block_(std::move(block)), left_(blocks) {}
    // Each call returns one full block until `left_` reaches zero, then 0 from then on.
    std::expected<std::size_t, int> read(std::span<char> into) override {
        if (left_ == 0) return 0;
        --left_;
        std::memcpy(into.data(), block_.data(), block_.size());
        return block_.size();
    }

private:
    std::string block_;
    std::uint64_t left_;
};

struct Read {
    LineReadEnd end;
    std::vector<std::string> lines;
};

Read read_chunks(std::vector<std::string> chunks, bool fail_at_end = false) {
    int closed = 0;
    Read r;
    r.end = read_output_lines(std::make_unique<ChunkSource>(std::move(chunks), fail_at_end, &closed),
                              [&](std::string l) { r.lines.push_back(std::move(l)); });
    // The reader owns the source, so every way a run can end must destroy it exactly once.
    EXPECT_EQ(closed, 1) << "the source is released by the reader";
    return r;
}

using Lines = std::vector<std::string>;

TEST(LineReader, LineEndsAndSplits) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines want;
    } cases[] = {
        {"crlf and lf", {"a\r\nb\n"}, {"a", "b"}},
        {"only line ends", {"\n\n\r\n"}, {}},
        {"bare cr rewrites, last unterminated", {"a\rb\rc"}, {"a", "b", "c"}},
        {"line split across reads", {"hel", "lo\r", "\nwor", "ld"}, {"hello", "world"}},
        {"bad utf8 replaced", {"x\xC3\x28y\n"}, {"x\xEF\xBF\xBD(y"}},
        {"multi-byte char across reads", {"\xC3", "\xA9\n"}, {"\xC3\xA9"}},
        {"empty stream", {}, {}},
    };
    for (const auto& c : cases) {
        auto r = read_chunks(c.chunks);
        EXPECT_EQ(r.end, LineReadEnd::end_of_stream) << c.name;
        EXPECT_EQ(r.lines, c.want) << c.name;
    }
}

// A line of exactly line_read_length_cap bytes is delivered. One more byte ends the run with
// line_length_limit, and none of that line is delivered.
TEST(LineReader, LineLengthLimit) {
    const std::string longest(line_read_length_cap, 'x');
    auto ok = read_chunks({longest + "\n", "next\n"});
    EXPECT_EQ(ok.end, LineReadEnd::end_of_stream);
    EXPECT_EQ(ok.lines, (Lines{longest, "next"}));

    auto over = read_chunks({"first\n", longest + "y\n"});
    EXPECT_EQ(over.end, LineReadEnd::line_length_limit);
    EXPECT_EQ(over.lines, Lines{"first"}) << "nothing of the long line";
}

// 50,000 terminated lines plus the unterminated "tail" give 50,001 lines and still count as the
// end of the stream. One more terminated line ends the run at the count limit, after the 50,000
// lines.
TEST(LineReader, LineCountLimit) {
    std::string many;
    for (int i = 0; i < 50'000; ++i) many += "l\n";
    auto all = read_chunks({many, "tail"});
    EXPECT_EQ(all.end, LineReadEnd::end_of_stream);
    EXPECT_EQ(all.lines.size(), 50'001u) << "an unterminated last line is not counted";

    auto over = read_chunks({many, "one more\n"});
    EXPECT_EQ(over.end, LineReadEnd::line_count_limit);
    EXPECT_EQ(over.lines.size(), 50'000u);
}

TEST(LineReader, TotalLimitRefusesTheCrossingRead) {
    // 16,384 blocks of 4,096 bytes, one line each, are exactly 64 MiB.
    const std::uint64_t blocks = line_read_total_cap / line_read_chunk;
    std::uint64_t lines = 0;
    std::string wide(line_read_chunk, 'y');
    // The last byte of each block ends a line, so every read yields exactly one line of 4,095 'y'.
    wide[4095] = '\n';
    EXPECT_EQ(read_output_lines(std::make_unique<RepeatSource>(wide, blocks), [&](std::string) { ++lines; }),
              LineReadEnd::end_of_stream);
    EXPECT_EQ(lines, blocks);
    lines = 0;
    // With one block more than the cap allows, the read that crosses the total ends the run, and
    // its line is never delivered.
    EXPECT_EQ(read_output_lines(std::make_unique<RepeatSource>(wide, blocks + 1), [&](std::string) { ++lines; }),
              LineReadEnd::total_limit);
    EXPECT_EQ(lines, blocks) << "the crossing read's lines are not delivered";
}

TEST(LineReader, ReadErrorDropsThePartialLine) {
    // The source fails after "done\npart". The finished line is delivered and the unterminated
    // "part" is discarded.
    auto r = read_chunks({"done\npart"}, true);
    EXPECT_EQ(r.end, LineReadEnd::read_error);
    EXPECT_EQ(r.lines, Lines{"done"});
}

} // namespace
} // namespace vade
