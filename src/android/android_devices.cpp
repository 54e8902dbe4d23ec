/*
 * Builds the rows of the device list by running adb's listing and then fastboot's through the
 * shared outside-tools runner, each with the listing timeout. Each tool's output is parsed and
 * turned into Target rows, and the first failure of a tool that is present returns its sentence in
 * place of the rows.
 */
#include "android/android_devices.h"

#include "android/adb_devices.h"

namespace vade {
namespace {

constexpr const char* adb_list_invalid = "A lista ADB é inválida.";
constexpr const char* fastboot_list_invalid = "Lista Fastboot inválida.";

// stdout of a listing tool that ran and exited 0, else the sentence.
std::expected<std::string, std::string> list_output(const OutsideTools& tools, ToolKind kind,
                                                    std::vector<std::string> args) {
    auto run = tools.run(kind, args, list_timeout_seconds);
    if (!run) return std::unexpected(run.error());
    return check_tool_exit(*run);
}

} // namespace

std::expected<std::vector<Target>, std::string> list_android_devices(const OutsideTools& tools) {
    std::vector<Target> rows;
    if (tools.available(ToolKind::adb)) {
        auto out = list_output(tools, ToolKind::adb, {"devices", "-l"});
        if (!out) return std::unexpected(out.error());
        auto devices = parse_adb_devices(*out);
        // Any parse failure becomes this fixed sentence, whatever the parser reported.
        if (!devices) return std::unexpected(std::string(adb_list_invalid));
        for (auto& d : *devices) {
            // The label is the model when adb gave one, else the serial. It is copied before the
            // serial is moved into the row below, so it is never left empty by the move.
            std::string label = d.model ? *d.model : d.serial;
            rows.push_back(Target{std::move(d.serial), Transport::adb, d.transport_id, std::move(label), std::move(d.state)});
        }
    }
    if (tools.available(ToolKind::fastboot)) {
        auto out = list_output(tools, ToolKind::fastboot, {"devices"});
        if (!out) return std::unexpected(out.error());
        // Fastboot may fill only the room left under max_listed_devices after the adb rows. For
        // example, with 120 adb rows and a cap of 128, fastboot adds at most 8.
        auto serials = parse_fastboot_devices(*out, max_listed_devices - rows.size());
        if (!serials) return std::unexpected(std::string(fastboot_list_invalid));
        // Fastboot rows have no transport id and the fixed state "bootloader", and the serial
        // doubles as the label.
        for (auto& s : *serials) rows.push_back(Target{s, Transport::fastboot, std::nullopt, s, "bootloader"});
    }
    return rows;
}

} // namespace vade
