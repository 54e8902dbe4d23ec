// How long the page's requests take to read: a typical device request
// (`iphone_read` with its Target) from text, and from an already-parsed value.
// BM_BareScan is the floor: one pass over the same bytes that only looks at
// each (counting the quotes); BM_DecodeFromText over it is what reading
// costs us. BM_BareParse (nlohmann's own parse of the text, no strictness,
// no decoding) is slower than our reader, so it is shown, not paired.
#include <benchmark/benchmark.h>

#include "pairs.h"

#include "base/json.h"
#include "workspace/request.h"

namespace {

constexpr std::string_view iphone_read =
    R"({"operation":"iphone_read","target":{"serial":"00008030-001A2B3C4D5E6F70","transport":"iphone",)"
    R"("transport_id":null,"label":"iPhone 12 Pro","state":"normal"},"kind":"diagnostics"})";

void BM_DecodeFromText(benchmark::State& state) {
    for (auto _ : state) {
        auto value = vade::parse_json(iphone_read);
        auto request = vade::decode_request(*value);
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_DecodeFromText);

void BM_BareParse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(iphone_read);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BareParse);

void BM_BareScan(benchmark::State& state) {
    for (auto _ : state) {
        std::string_view text = iphone_read;
        benchmark::DoNotOptimize(text.data());
        std::size_t quotes = 0;
        for (char c : text) quotes += c == '"';
        benchmark::DoNotOptimize(quotes);
    }
}
BENCHMARK(BM_BareScan);

void BM_DecodeParsed(benchmark::State& state) {
    const auto value = *vade::parse_json(iphone_read);
    for (auto _ : state) {
        auto request = vade::decode_request(value);
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_DecodeParsed);

// A refusal builds its message; the unknown-variant one lists all 47 names.
void BM_RefuseUnknownOperation(benchmark::State& state) {
    const auto value = *vade::parse_json(R"({"operation":"iphone_reads"})");
    for (auto _ : state) {
        auto request = vade::decode_request(value);
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_RefuseUnknownOperation);

} // namespace

VADE_BENCH_PAIRS({"BM_DecodeFromText", "BM_BareScan"}, {"BM_DecodeParsed", "BM_BareScan"})
