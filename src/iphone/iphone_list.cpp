#include "iphone/iphone_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/lines.h"
#include "base/white_space.h"

namespace vade {
namespace {

constexpr const char* iphone_list_invalid = "Lista de iPhones inválida.";
constexpr const char* select_iphone = "Selecione um iPhone.";
constexpr const char* iphone_changed = "O iPhone mudou de modo ou foi desconectado. Atualize a lista.";

constexpr const char* usbmuxd_default_socket = "/var/run/usbmuxd";
constexpr std::string_view usbmuxd_unix_prefix = "UNIX:";

constexpr std::size_t min_udid_bytes = 8;
constexpr std::size_t max_udid_bytes = 64;
constexpr std::size_t max_ecid_digits = 16;

} // namespace

bool is_udid(std::string_view line) {
    if (line.size() < min_udid_bytes || line.size() > max_udid_bytes) return false;
    // Tools take the UDID as a plain argument too (ideviceenterrecovery), where
    // a leading '-' would read as one of their options. No phone has one.
    if (line.front() == '-') return false;
    return std::ranges::all_of(line, [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

bool usbmuxd_socket_absent() {
    // The tools honour this variable too, so both look at the same place; a
    // TCP address cannot be judged from here, and the tool's answer stands.
    std::string_view address = usbmuxd_default_socket;
    if (const char* set = std::getenv("USBMUXD_SOCKET_ADDRESS"); set && *set) {
        address = set;
        if (!address.starts_with(usbmuxd_unix_prefix)) return false;
        address.remove_prefix(usbmuxd_unix_prefix.size());
    }
    // Not found: no entry, or a component on the way that is no folder.
    std::error_code ec;
    return std::filesystem::symlink_status(std::filesystem::path(address), ec).type() ==
           std::filesystem::file_type::not_found;
}

std::optional<std::vector<std::string>> parse_idevice_ids(std::string_view out) {
    std::vector<std::string> udids;
    for (std::string_view line : trimmed_lines(out)) {
        if (!is_udid(line) || udids.size() == max_listed_iphones) return std::nullopt;
        udids.emplace_back(line);
    }
    return udids;
}

std::map<std::string, std::string> parse_recovery_query(std::string_view out) {
    std::map<std::string, std::string> pairs;
    for (std::string_view line : split_lines(out)) {
        if (auto colon = line.find(':'); colon != std::string_view::npos) {
            pairs[std::string(trim_white_space(line.substr(0, colon)))] = std::string(trim_white_space(line.substr(colon + 1)));
        }
    }
    return pairs;
}

std::optional<Target> recovery_row(const std::map<std::string, std::string>& query) {
    auto ecid = query.find("ECID");
    if (ecid == query.end()) return std::nullopt;
    std::string_view digits = ecid->second;
    while (digits.starts_with("0x")) digits.remove_prefix(2);
    if (digits.empty() || digits.size() > max_ecid_digits ||
        !is_hex_text(digits)) {
        return std::nullopt;
    }

    std::string mode;
    if (auto m = query.find("MODE"); m != query.end()) mode = m->second;
    const bool dfu = ascii_upper(mode).find("DFU") != std::string::npos;

    auto product = query.find("PRODUCT");
    return Target{std::string(digits), dfu ? Transport::dfu : Transport::recovery, std::nullopt,
                  product != query.end() ? product->second : "iPhone", dfu ? "dfu" : "recovery"};
}

std::expected<std::vector<Target>, std::string> list_iphones(const OutsideTools& tools) {
    std::vector<Target> rows;
    if (tools.available(ToolKind::idevice_id)) {
        auto run = tools.run(ToolKind::idevice_id, {"-l"}, idevice_id_timeout_seconds);
        if (!run) return std::unexpected(run.error());
        // usbmuxd is started only while a phone in normal mode is plugged in;
        // without it the tool can only fail, and no phone is in normal mode.
        // Phones in Recovery or DFU are reached without it, below.
        if (run->code == 0 || !usbmuxd_socket_absent()) {
            auto out = check_tool_exit(*run);
            if (!out) return std::unexpected(out.error());
            auto udids = parse_idevice_ids(*out);
            if (!udids) return std::unexpected(std::string(iphone_list_invalid));
            for (auto& u : *udids) rows.push_back(Target{u, Transport::iphone, std::nullopt, u, "connected"});
        }
    }
    if (tools.available(ToolKind::irecovery)) {
        // With no phone in Recovery or DFU the tool fails; that is an answer, not an error.
        auto run = tools.run(ToolKind::irecovery, {"-q"}, irecovery_timeout_seconds);
        if (run && run->code == 0) {
            if (auto row = recovery_row(parse_recovery_query(run->stdout))) rows.push_back(std::move(*row));
        }
    }
    return rows;
}

std::expected<void, std::string> require_selected_iphone(const OutsideTools& tools, const Target& target) {
    if (target.transport == Transport::adb || target.transport == Transport::fastboot) {
        return std::unexpected(std::string(select_iphone));
    }
    auto rows = list_iphones(tools);
    if (!rows) return std::unexpected(rows.error());
    bool listed = std::ranges::any_of(*rows, [&](const Target& r) {
        return r.serial == target.serial && r.transport == target.transport;
    });
    if (!listed) return std::unexpected(std::string(iphone_changed));
    return {};
}

} // namespace vade
