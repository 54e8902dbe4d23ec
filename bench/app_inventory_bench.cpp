// The app inventory's conversion of the installation proxy's browse pages,
// read from the binary property lists a phone sends.
//   OnePage:       100,000 apps in one page
//   ThousandPages: the same 100,000 apps in 1,000 pages of 100
// The figure is OnePage's time over ThousandPages': a conversion that walks
// each page once costs the same whatever the page size, so the ratio stays
// near 1; one that finds each app by index in a large page grows with its
// square. The caps are raised above the apps so both convert all of them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <plist/plist.h>

#include "iphone/app_inventory.h"
#include "pairs.h"
#include "support/fake_iphone.h"

namespace {

using vade::testing::FakeIphone;

constexpr std::size_t apps = 100'000;

struct PlistFree {
    void operator()(void* p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// The browse's messages as the program keeps them: each page parsed from
// its binary form.
Plist messages(std::size_t per_page) {
    Plist list(plist_new_array());
    for (std::size_t first = 0; first < apps; first += per_page) {
        const std::string page = FakeIphone::page(first, per_page, apps);
        plist_t parsed = nullptr;
        plist_from_bin(page.data(), static_cast<std::uint32_t>(page.size()), &parsed);
        plist_array_append_item(list.get(), parsed);
    }
    return list;
}

void convert(benchmark::State& state, std::size_t per_page) {
    const Plist browse = messages(per_page);
    const vade::AppInventoryLimits limits{.max_apps = apps, .max_output_bytes = SIZE_MAX};
    for (auto _ : state) {
        auto inventory = vade::app_inventory(browse.get(), vade::BrowseEnd::complete, limits);
        if (!inventory.text.ends_with("\"" + FakeIphone::bundle_id(apps - 1) + "\"}],\"limited\":false}"))
            state.SkipWithError("not every app was converted");
        benchmark::DoNotOptimize(inventory);
    }
}

void BM_OnePage(benchmark::State& state) { convert(state, apps); }
void BM_ThousandPages(benchmark::State& state) { convert(state, 100); }

BENCHMARK(BM_OnePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandPages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return vade::bench::run_pairs(argc, argv, {{"BM_OnePage", "BM_ThousandPages"}}); }
