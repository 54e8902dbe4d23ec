// Stands in for the workbench's start as a supervised release: takes the
// handshake's variables as main does, checks the handshake from what it
// took, then runs an outside tool as the workbench runs one and prints what
// the tool printed, after one line "handshake ok" or "handshake refused".
//   handshake_probe <tool> [arguments...]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "update/startup_handshake.h"
#include "vade_config.h"

int main(int argc, char** argv) {
    vade::update::take_handshake_variables();
    if (argc < 2) return 2;
    auto handshake = vade::update::check_startup_handshake(vade::update::process_environment(), vade::config::version);
    std::printf("handshake %s\n", handshake ? "ok" : "refused");
    vade::CaptureRequest tool;
    tool.program = argv[1];
    tool.args.assign(argv + 2, argv + argc);
    tool.stdout_cap = tool.stderr_cap = 1 << 20;
    tool.timeout = std::chrono::minutes(3);
    auto ran = vade::capture_process(tool);
    if (!ran || ran->end != vade::RunEnd::exited) return 1;
    std::fwrite(ran->out.bytes.data(), 1, ran->out.bytes.size(), stdout);
    return 0;
}
