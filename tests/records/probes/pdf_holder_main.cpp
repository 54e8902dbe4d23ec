// Stands in for a workbench that is killed while it prints: prints the
// content "<p>x</p>" with the browser named by argv[1] into the workspace
// argv[2], saying "printing" first, and blocks in the print.
#include <cstdio>

#include "records/pdf_print.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    vade::PdfPrintOptions options;
    options.browser = argv[1];
    std::printf("printing\n");
    std::fflush(stdout);
    vade::CancelFlag cancel;
    auto pdf = vade::write_export(argv[2], cancel, "<p>x</p>", options);
    std::printf("done %s\n", pdf ? "pdf" : pdf.error().c_str());
    return 0;
}
