// Stands in for a workbench that is killed while it prints: prints the
// content "<p>x</p>" with the browser named by argv[1] into the workspace
// argv[2], saying "printing" once the print waits on its browser, and blocks
// in the print.
#include <cstdio>

#include "base/clock.h"
#include "platform/tool_groups.h"
#include "records/pdf_print.h"

namespace {

// The print's first wait comes after the browser's start has returned, so
// after its group went to the watchdog. A browser that has merely run may
// not be watched yet: its start returns only when the workbench's thread is
// scheduled again, which on a loaded machine is a while.
class SayingSleeper : public vade::Sleeper {
public:
    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& stop,
                   std::chrono::milliseconds tick) override {
        if (!said_) {
            said_ = true;
            std::printf("printing\n");
            std::fflush(stdout);
        }
        return vade::system_sleeper().sleep_for(d, stop, tick);
    }

private:
    bool said_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // As the product's start-up does: a watchdog made at the first tool
    // would leave the tool unwatched for as long as the fork takes.
    if (!vade::start_tool_watchdog()) return 3;
    SayingSleeper sleeper;
    vade::PdfPrintOptions options;
    options.browser = argv[1];
    options.sleeper = &sleeper;
    vade::CancelFlag cancel;
    auto pdf = vade::write_export(argv[2], cancel, "<p>x</p>", options);
    std::printf("done %s\n", pdf ? "pdf" : pdf.error().c_str());
    return 0;
}
