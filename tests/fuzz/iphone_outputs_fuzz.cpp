// Anything an iPhone's tools could give back: the first byte chooses the
// reading (a diagnostics or cameras record, the app lister's JSON, the logs a
// crash-report copy leaves in its folder, a long-running tool's lines), the
// rest is what the tool printed or copied. Each answers within its promises
// or a sentence, never faults, and a log read leaves nothing behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "iphone/iphone_reads.h"
#include "iphone/line_reader.h"
#include "platform/tool_output_json.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view udid = "00008030-001A2B3C4D5E802E";
// What a link among the copied logs points at: never read.
constexpr std::string_view outside_text = "kept outside the copied logs 7f3a";

using vade::fuzz::require;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The app lister and its manifest, checked by digest before each run.
void place_app_lister(const fs::path& runtime) {
    const std::string program = "#!/bin/sh\nexit 0\n";
    fs::create_directories(runtime / vade::app_lister_folder);
    write_file(runtime / vade::app_lister_folder / vade::app_lister_name, program);
    write_file(runtime / vade::app_lister_folder / vade::app_lister_manifest,
               "{\"exeSha256\":\"" + vade::sha256_hex(program) + "\"}");
}

// The copied logs: NUL-separated name and content pairs. Names keep their
// folders but never leave the copy's folder; a name starting with '@' is a
// link to a log outside it.
void copy_logs(std::string_view spec, const fs::path& folder, const fs::path& outside) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= spec.size();) {
        std::size_t nul = std::min(spec.find('\0', at), spec.size());
        parts.push_back(spec.substr(at, nul - at));
        at = nul + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string_view name = parts[i];
        const bool link = name.starts_with('@');
        if (link) name.remove_prefix(1);
        fs::path rel;
        for (std::size_t at = 0; at <= name.size();) {
            std::size_t slash = std::min(name.find('/', at), name.size());
            std::string_view part = name.substr(at, slash - at);
            if (!part.empty() && part != "." && part != "..") rel /= std::string(part);
            at = slash + 1;
        }
        if (rel.empty()) continue;
        std::error_code ec;
        fs::create_directories(folder / rel.parent_path(), ec);
        if (link) {
            fs::create_symlink(outside, folder / rel, ec);
        } else if (!fs::exists(fs::symlink_status(folder / rel, ec))) {
            write_file(folder / rel, parts[i + 1]);
        }
    }
}

class FuzzTools final : public vade::OutsideTools {
public:
    FuzzTools(vade::ToolOutput answer, std::string_view logs, fs::path outside)
        : answer_(std::move(answer)), logs_(logs), outside_(std::move(outside)) {}

    bool available(vade::ToolKind kind) const override { return kind != vade::ToolKind::irecovery; }

    std::expected<vade::ToolOutput, std::string> run(vade::ToolKind kind, const std::vector<std::string>& args,
                                                     std::uint32_t) const override {
        if (kind == vade::ToolKind::idevice_id) return vade::ToolOutput{0, std::string(udid) + "\n", ""};
        if (kind == vade::ToolKind::idevicecrashreport) {
            copy_logs(logs_, args.back(), outside_);
            return vade::ToolOutput{0, "", ""};
        }
        return answer_;
    }
    std::optional<fs::path> locate(vade::ToolKind kind) const override {
        return fs::path("/usr/bin") / (kind == vade::ToolKind::ideviceinfo ? "ideviceinfo" : "tool");
    }
    std::expected<vade::ToolOutput, std::string> run_program(const fs::path&, const std::vector<std::string>&,
                                                             std::uint32_t) const override {
        return answer_;
    }

private:
    vade::ToolOutput answer_;
    std::string_view logs_;
    fs::path outside_;
};

// A tool's output as the runner hands it over: an exit code, then standard
// output and standard error (split at the first NUL), both lossy UTF-8.
vade::ToolOutput tool_output(std::string_view in) {
    const std::int32_t code = in.empty() ? 0 : static_cast<std::uint8_t>(in[0]);
    if (!in.empty()) in.remove_prefix(1);
    const std::size_t nul = std::min(in.find('\0'), in.size());
    return vade::ToolOutput{code, vade::utf8_lossy(in.substr(0, nul)),
                            vade::utf8_lossy(nul < in.size() ? in.substr(nul + 1) : std::string_view())};
}

// Hands out the bytes `step` at a time, then fails or ends.
class PieceSource final : public vade::ByteSource {
public:
    PieceSource(std::string_view bytes, std::size_t step, bool fails) : bytes_(bytes), step_(step), fails_(fails) {}
    std::expected<std::size_t, int> read(std::span<char> into) override {
        if (bytes_.empty()) {
            if (fails_) return std::unexpected(5);
            return 0;
        }
        const std::size_t n = std::min({step_, into.size(), bytes_.size()});
        std::copy_n(bytes_.data(), n, into.data());
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
    std::size_t step_;
    bool fails_;
};

// The lines the reader must deliver for a stream it read to its end.
std::vector<std::string> expected_lines(std::string_view bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\r' || bytes[i] == '\n') {
            if (i > start) out.push_back(vade::utf8_lossy(bytes.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

void read_lines(std::uint8_t choice, std::string_view bytes) {
    const vade::LineReadLimits limits{.total_bytes = 4096, .lines = 40, .line_bytes = 256};
    const std::size_t step = 1 + (choice >> 3) % 16 * 17;
    const bool fails = choice & 0x80;
    std::vector<std::string> lines;
    auto end = vade::read_output_lines(std::make_unique<PieceSource>(bytes, step, fails),
                                       [&](std::string line) { lines.push_back(std::move(line)); }, limits);
    require(lines.size() <= limits.lines + 1);
    for (const auto& line : lines) {
        require(!line.empty() && line.find_first_of("\r\n") == std::string::npos && vade::valid_utf8(line));
    }
    if (end == vade::LineReadEnd::end_of_stream) require(!fails && lines == expected_lines(bytes));
    if (end == vade::LineReadEnd::read_error) require(fails);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    const vade::Target target{std::string(udid), vade::Transport::iphone, std::nullopt, std::string(udid), "connected"};
    const fs::path scratch = vade::fuzz::fresh_folder("vade-fuzz-iphone");
    const fs::path outside = scratch / "outside.log";

    switch (choice % 4) {
    case 0: {
        const FuzzTools tools(tool_output(in), {}, outside);
        auto record = (choice >> 2) & 1 ? vade::read_iphone_cameras(tools, udid)
                                        : vade::read_iphone_diagnostic(tools, udid, "GasGauge");
        require(record.has_value());
        vade::json value = vade::tool_output_json(*record);
        require(value.size() == 3 && value["code"].is_number_integer());
        (void)vade::dump_json(value);
        break;
    }
    case 1: {
        place_app_lister(scratch / "runtime");
        const FuzzTools tools(tool_output(in), {}, outside);
        auto apps = vade::read_iphone_apps(tools, scratch / "runtime", target);
        if (apps) (void)vade::dump_json(*apps);
        else require(!apps.error().empty());
        break;
    }
    case 2: {
        write_file(outside, outside_text);
        fs::create_directories(scratch / "workspace");
        const FuzzTools tools(vade::ToolOutput{}, in, outside);
        const vade::LogLimits limits{.max_depth = 3, .max_found = 8, .max_examined = 4, .max_file = 4096,
                                     .max_total = 8192};
        auto logs = vade::read_iphone_logs(tools, scratch / "workspace", target, (choice >> 2) & 1, limits);
        if (logs) {
            const auto& files = logs->at("files");
            require(files.size() <= limits.max_examined && logs->at("found") <= limits.max_found);
            require(logs->at("limited") == (files.size() < logs->at("found").get<std::size_t>()));
            for (const auto& f : files) {
                const auto& name = f.at("name").get_ref<const std::string&>();
                const auto& text = f.at("text").get_ref<const std::string&>();
                require(name.empty() || vade::is_log_file_name(name));
                require(vade::valid_utf8(text) && text.size() <= limits.max_file);
                require(text != outside_text || in.find(outside_text) != std::string_view::npos);
            }
        } else {
            require(!logs.error().empty());
        }
        // The copies never stay behind, whatever happened.
        require(fs::is_empty(scratch / "workspace" / "iphone-logs"));
        break;
    }
    case 3: read_lines(choice, in); break;
    }
    fs::remove_all(scratch);
    return 0;
}
