// Any bytes in the files the workbench reads from disk: the first byte
// chooses the file (the stored settings text, the `tools/adb-current`
// pointer, a log file the technician imports, an IPSW the technician picks),
// the rest is its content. Each reader answers a value or a sentence and never
// faults; what it accepts keeps its promises.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "base/json.h"
#include "base/utf8.h"
#include "iphone/ipsw_selection.h"
#include "records/log_files.h"
#include "tools/adb_pointer.h"
#include "workspace/settings.h"

namespace fs = std::filesystem;

namespace {

using vade::fuzz::require;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The picker hands over the one file written for this run.
class PickOne final : public vade::Dialogs {
public:
    explicit PickOne(fs::path path) : path_(std::move(path)) {}
    std::expected<bool, std::string> ask(const vade::MessageDialog&) override { return false; }
    std::expected<std::optional<fs::path>, std::string> pick_folder(const vade::FileDialog&) override {
        return std::nullopt;
    }
    std::expected<std::optional<fs::path>, std::string> pick_file(const vade::FileDialog&) override { return path_; }
    std::expected<std::vector<fs::path>, std::string> pick_files(const vade::FileDialog&) override {
        return std::vector<fs::path>{path_};
    }
    std::expected<std::optional<fs::path>, std::string> pick_save_file(const vade::FileDialog&) override {
        return std::nullopt;
    }

private:
    fs::path path_;
};

void stored_settings(std::string_view text) {
    auto settings = vade::parse_stored_settings(text);
    if (!settings) {
        require(!settings.error().empty());
        return;
    }
    // What was read is written back the way it is stored, and reads the same.
    auto again = vade::parse_stored_settings(vade::settings_to_stored_text(*settings));
    require(again && *again == *settings);
    (void)vade::validate_settings(*settings);
}

void adb_pointer(const fs::path& scratch, std::string_view bytes) {
    const fs::path data = scratch / "data";
    fs::create_directories(data / "tools");
    write_file(vade::adb_pointer_path(data), bytes);
    if (auto folder = vade::read_adb_pointer(data)) {
        const std::string name = folder->filename().string();
        require(folder->parent_path() == data / "tools" && name.size() == 64);
        for (char c : name) require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
}

void log_import(const fs::path& scratch, std::uint8_t choice, std::string_view bytes) {
    static constexpr std::string_view names[] = {"bench.txt", "uart.log", "panic.ips", "kernel.panic", "x.bin"};
    const fs::path file = scratch / names[(choice >> 2) % std::size(names)];
    write_file(file, bytes);
    PickOne dialogs(file);
    auto files = vade::open_log_files(dialogs, (choice >> 5) & 1 ? vade::panic_log_rules() : vade::uart_log_rules());
    if (!files) {
        require(!files.error().empty());
        return;
    }
    const auto& list = files->at("files");
    require(list.size() == 1);
    const auto& text = list[0].at("text").get_ref<const std::string&>();
    require(text == bytes && vade::valid_utf8(text) && text.find('\0') == std::string::npos);
}

// The reading program's work on a firmware file, and the workbench's reading
// of its answer: what the program prints comes back as the same values or
// the same sentence.
void ipsw(const fs::path& scratch, std::string_view bytes) {
    const fs::path file = scratch / "firmware.ipsw";
    write_file(file, bytes);
    auto held = vade::HeldFile::open(file);
    require(held.has_value());
    auto read = vade::read_ipsw(*held, bytes.size());
    auto answered = vade::read_ipsw_answer(vade::ipsw_answer_line(read));
    require(read.has_value() == answered.has_value());
    if (read) {
        const auto& m = *answered;
        require(!m.models.empty() && m.models.size() <= vade::ipsw_max_models);
        for (const auto& model : m.models) require(vade::is_iphone_model(model));
        require(m.version.size() <= vade::ipsw_max_version_bytes);
        require(m.models == read->models && m.version == read->version && m.build == read->build);
    } else {
        require(!read.error().empty() && answered.error() == read.error());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    const fs::path scratch = vade::fuzz::fresh_folder("vade-fuzz-files");
    switch (choice % 4) {
    case 0: stored_settings(in); break;
    case 1: adb_pointer(scratch, in); break;
    case 2: log_import(scratch, choice, in); break;
    case 3: ipsw(scratch, in); break;
    }
    fs::remove_all(scratch);
    return 0;
}
