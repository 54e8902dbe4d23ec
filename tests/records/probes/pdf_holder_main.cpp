// Stands in for a workbench that is killed while it prints: prints the
// content "<p>x</p>" with the browser named by argv[1] into the workspace
// argv[2], saying "printing" first, and blocks in the print.
#include <cstdio>

#include "platform/tool_groups.h"
#include "records/pdf_print.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // As the product's start-up does: a watchdog made at the first tool
    // would leave the tool unwatched for as long as the fork takes.
    if (!vade::start_tool_watchdog()) return 3;
    vade::PdfPrintOptions options;
    options.browser = argv[1];
    std::printf("printing\n");
    std::fflush(stdout);
    vade::CancelFlag cancel;
    auto pdf = vade::write_export(argv[2], cancel, "<p>x</p>", options);
    std::printf("done %s\n", pdf ? "pdf" : pdf.error().c_str());
    return 0;
}
