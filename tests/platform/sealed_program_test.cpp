#include "platform/sealed_program.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace vade {
namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The sealed copy starts (a script too, whose interpreter opens it by the
// same path) and keeps its bytes whatever is written to it.
TEST(SealedProgram, RunsTheSealedBytesOnly) {
    const std::string script = "#!/bin/sh\nprintf 'sealed %s' \"$1\"\n";
    auto sealed = SealedProgram::seal(script);
    ASSERT_TRUE(sealed) << sealed.error();

    CaptureRequest run;
    run.program = sealed->path();
    run.args = {"ok"};
    run.stdout_cap = run.stderr_cap = 4096;
    run.timeout = std::chrono::seconds(20);
    auto out = capture_process(run);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->end, RunEnd::exited);
    EXPECT_EQ(out->code, 0);
    EXPECT_EQ(out->out.bytes, "sealed ok");

    {
        std::ofstream over(sealed->path(), std::ios::binary | std::ios::in | std::ios::out);
        over << "#!/bin/sh\necho changed\n";
    }
    EXPECT_EQ(read_all(sealed->path()), script);
}

} // namespace
} // namespace vade
