// PDF export against the browser alone: BM_PdfExport is write_export (the
// working folder, the document with its header, the browser started with
// our switches, the polls, the stop and sweep of its tree, the clean-up);
// BM_BareChromium is `chromium --headless --print-to-pdf` of the same HTML
// with the same switches, waited for until it exits. Their ratio is what
// the export adds to the browser's own time.
#include <benchmark/benchmark.h>

#include "pairs.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/print_browser.h"
#include "platform/process.h"
#include "records/pdf_print.h"

namespace {

namespace fs = std::filesystem;

const fs::path browser = "/usr/bin/chromium";

std::string report() {
    std::string html = "<!doctype html><meta charset=\"utf-8\"><h1>Relatório de reparação</h1>";
    for (int i = 0; i < 40; ++i)
        html += "<p>Linha " + std::to_string(i) + ": ação concluída, bateria e câmera verificadas.</p>";
    return html;
}

fs::path scratch() {
    auto dir = fs::temp_directory_path() / ("vade-pdf-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

void BM_PdfExport(benchmark::State& state) {
    const auto dir = scratch();
    const auto html = report();
    vade::PdfPrintOptions options;
    options.browser = browser;
    for (auto _ : state) {
        vade::CancelFlag cancel;
        auto pdf = vade::write_export(dir / "ws", cancel, html, options);
        if (!pdf) state.SkipWithError(pdf.error().c_str());
        benchmark::DoNotOptimize(pdf);
    }
    fs::remove_all(dir);
}

void BM_BareChromium(benchmark::State& state) {
    const auto dir = scratch();
    const auto page = dir / "report.html";
    std::ofstream(page, std::ios::binary) << vade::pdf_report_header << report();
    int run = 0;
    for (auto _ : state) {
        const auto work = dir / ("run" + std::to_string(run++));
        fs::create_directories(work);
        auto args = vade::print_arguments(work, *vade::file_url(page), vade::running_as_root());
        vade::CaptureRequest run_request{browser, args, 1 << 20, 1 << 20};
        run_request.timeout = std::chrono::seconds(45);
        if (!vade::capture_process(run_request)) {
            state.SkipWithError("chromium did not start");
            break;
        }
        if (!fs::exists(work / "report.pdf")) state.SkipWithError("no PDF");
        fs::remove_all(work);
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_PdfExport)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareChromium)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

VADE_BENCH_PAIRS({"BM_PdfExport", "BM_BareChromium"})
