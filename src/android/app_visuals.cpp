/*
 * Adds last-use times, display labels and icons to an analysis document for one Android user.
 * app_visuals_task checks the user and the app list, then writes lastUsed from the usage history.
 * Then, if every package name and the helper file pass their checks, run_app_visuals_helper pushes
 * the helper and runs it batch by batch, and read_visuals_batch checks each batch's output. After
 * the helper, whatever it did, the phone file is removed on the clean-up tools, and phone and user
 * are checked again before labels and icons are copied in. A changed phone or user, or a malformed
 * document, ends the task with an error; other failures only add warnings.
 */
#include "android/app_visuals.h"

#include <filesystem>
#include <algorithm>
#include <set>

#include "android/agent_inventory.h"
#include "android/android_target.h"
#include "android/phone_values.h"
#include "android/usage_stats.h"
#include "base/base64.h"
#include "base/lines.h"
#include "base/utf8.h"
#include "base/white_space.h"

namespace vade {
namespace {

// The sentences up to inventory_invalid end app_visuals_task with an error. The later ones stop
// the helper run, which the task reports only as the partial warning.
constexpr const char* analysis_user_invalid = "Perfil da análise inválido.";
constexpr const char* user_changed = "O perfil Android mudou. Analise novamente.";
constexpr const char* user_changed_during_icons =
    "O perfil Android mudou durante a leitura de ícones. Analise novamente.";
constexpr const char* inventory_invalid = "Inventário inválido.";
constexpr const char* helper_user_changed = "Perfil alterado.";
constexpr const char* output_too_large = "Resposta de ícones excede o limite.";
constexpr const char* incomplete = "Leitura de ícones incompleta.";
constexpr const char* bad_line = "Perfil ou aplicativo inválido na leitura de ícones.";
constexpr const char* icons_limit = "Limite de ícones atingido.";

// The warnings, in the order they can arise.
constexpr const char* warn_no_history = "Último uso indisponível: o Android não forneceu o histórico deste perfil.";
constexpr const char* warn_no_visuals = "Nomes e ícones indisponíveis para este inventário.";
constexpr const char* warn_no_helper = "Leitor de ícones indisponível nesta instalação.";
constexpr const char* warn_not_removed = "Não foi possível remover o arquivo temporário do leitor de ícones.";
constexpr const char* warn_partial =
    "Alguns nomes e ícones não puderam ser lidos. Os aplicativos continuam disponíveis pelo identificador.";

constexpr std::uint32_t usage_timeout_seconds = 25;
constexpr std::uint32_t push_timeout_seconds = 20;
constexpr std::uint32_t chmod_timeout_seconds = 10;
constexpr std::uint32_t helper_timeout_seconds = 30;
constexpr std::uint32_t remove_timeout_seconds = 10;

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
// icon_of puts this before the helper's Base64 text unchanged, so the icon is never encoded again.
constexpr std::string_view icon_prefix = "data:image/png;base64,";

// A missing or non-array "warnings" value is first replaced by an empty array, so a malformed one
// is discarded.
void push_warning(json& document, std::string_view message) {
    auto it = document.find("warnings");
    if (it == document.end() || !it->is_array()) document["warnings"] = json::array();
    document["warnings"].push_back(message);
}

// Most significant byte first; it is only given four bytes, so 00 00 00 60 gives 96.
std::uint32_t big_endian(std::string_view b) {
    std::uint32_t v = 0;
    for (unsigned char c : b) v = (v << 8) | c;
    return v;
}

// "-" means no label. The length is checked before decoding. The bytes must decode strictly and be
// valid UTF-8. A label that is blank after trimming counts as none, yet the cleaned label is
// returned untrimmed.
std::optional<std::string> label_of(std::string_view field) {
    if (field == "-" || field.size() > max_label_text_chars) return std::nullopt;
    auto bytes = base64_decode_strict(field);
    if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
    std::string label = clean_label(*bytes, max_label_chars);
    if (trim_white_space(label).empty()) return std::nullopt;
    return label;
}

// After decoding, the data must be over 24 bytes long and start with the PNG signature. It must
// name IHDR at bytes 12 to 15 and give 96 as width (bytes 16 to 19) and height (bytes 20 to 23).
// Any other icon leaves the app without one rather than failing the batch.
std::optional<std::string> icon_of(std::string_view field) {
    if (field == "-" || field.size() >= max_icon_text_chars) return std::nullopt;
    auto png = base64_decode_strict(field);
    if (!png || png->size() <= 24 || !png->starts_with(png_signature) || png->substr(12, 4) != "IHDR" ||
        big_endian(png->substr(16, 4)) != 96 || big_endian(png->substr(20, 4)) != 96)
        return std::nullopt;
    return std::string(icon_prefix) + std::string(field);
}

// `user` and `target` still as they were; else the sentence.
std::expected<void, std::string> same_phone_and_user(const OutsideTools& tools, const Target& target,
                                                     std::uint32_t user, const char* changed) {
    // Lookup errors pass through unchanged. Only a different user gets the caller's sentence, so
    // each call site says when the change was seen.
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
    auto now = current_android_user(tools, target);
    if (!now) return std::unexpected(now.error());
    if (*now != user) return std::unexpected(std::string(changed));
    return {};
}

std::expected<void, std::string> checked_run(const OutsideTools& tools, const Target& target,
                                             const std::vector<std::string>& args, std::uint32_t timeout,
                                             std::string* out = nullptr) {
    auto run = run_adb_for_target(tools, target, args, timeout);
    if (!run) return std::unexpected(run.error());
    auto text = check_tool_exit(*run);
    if (!text) return std::unexpected(text.error());
    if (out) *out = std::move(*text);
    return {};
}

// Pushes the helper, then runs it over the packages batch by batch; a batch
// is kept only whole. The map keeps what was merged before a failure.
std::expected<void, std::string> run_app_visuals_helper(const PhoneJob& job, const Target& target,
                                                        const std::filesystem::path& local,
                                                        const std::string& phone_path,
                                                        const std::vector<std::string>& packages,
                                                        std::uint32_t user,
                                                        std::map<std::string, AppVisual>& results) {
    const auto& tools = job.tools;
    if (auto ok = checked_run(tools, target, {"push", local.string(), phone_path}, push_timeout_seconds); !ok)
        return ok;
    // Mode 444 leaves the pushed file readable and unwritable before any batch runs.
    if (auto ok = checked_run(tools, target, {"shell", "chmod 444 " + phone_path}, chmod_timeout_seconds); !ok)
        return ok;
    std::size_t icon_chars = 0;
    // With 40 packages the batches cover 0–15, 16–31 and 32–39.
    for (std::size_t first = 0; first < packages.size(); first += visuals_batch_size) {
        const std::vector<std::string> batch(packages.begin() + first,
                                             packages.begin() + std::min(packages.size(), first + visuals_batch_size));
        // The user is read again before every batch. A change stops the run, but earlier batches
        // stay in results.
        auto now = current_android_user(tools, target);
        if (!now) return std::unexpected(now.error());
        if (*now != user) return std::unexpected(std::string(helper_user_changed));
        // Names go in unquoted after the user id; the caller has already required valid package
        // names.
        std::string line = "CLASSPATH=" + phone_path + " app_process / com.ruzozivev.helper.AppVisuals " +
                           user_id_text(user) + " ";
        for (std::size_t i = 0; i < batch.size(); ++i) line += (i ? " " : "") + batch[i];
        std::string output;
        if (auto ok = checked_run(tools, target, {"shell", line}, helper_timeout_seconds, &output); !ok) return ok;
        auto read = read_visuals_batch(output, user, batch);
        if (!read) return std::unexpected(read.error());
        // The running total includes this batch before it is merged. A batch that crosses
        // max_icons_total_chars is therefore dropped whole, while earlier ones stay.
        for (const auto& [name, visual] : *read) icon_chars += visual.icon ? visual.icon->size() : 0;
        if (icon_chars > max_icons_total_chars) return std::unexpected(std::string(icons_limit));
        // merge leaves existing keys, so a package repeated in a later batch keeps its first
        // entry.
        results.merge(*read);
    }
    return {};
}

} // namespace

std::expected<std::map<std::string, AppVisual>, std::string> read_visuals_batch(
    std::string_view output, std::uint32_t user, const std::vector<std::string>& batch) {
    if (output.size() > max_visuals_output_bytes) return std::unexpected(std::string(output_too_large));
    const auto lines = split_lines(output);
    // Exactly one trimmed line must equal the done marker with this user and batch size; none or
    // two means the batch is incomplete.
    const std::string done = "ZURIZ_DONE " + user_id_text(user) + " " + std::to_string(batch.size());
    if (std::ranges::count_if(lines, [&](std::string_view l) { return trim_white_space(l) == done; }) != 1)
        return std::unexpected(std::string(incomplete));
    const std::set<std::string_view> wanted(batch.begin(), batch.end());
    std::map<std::string, AppVisual> results;
    for (auto line : lines) {
        if (!line.starts_with("ZURIZ_APP ")) continue;
        auto fields = split_white_space(line);
        // Five fields: marker, user, package, label, icon. The whole batch is refused for any of:
        // an unparsable or different user, an unrequested package, or a second line for one
        // package.
        if (fields.size() != 5 || parse_u32_text(fields[1]) != user || !wanted.contains(fields[2]) ||
            results.contains(std::string(fields[2])))
            return std::unexpected(std::string(bad_line));
        // Labels and icons that fail their checks become empty instead of failing the batch.
        results.emplace(std::string(fields[2]), AppVisual{label_of(fields[3]), icon_of(fields[4])});
    }
    if (results.size() != wanted.size()) return std::unexpected(std::string(incomplete));
    return results;
}

// The id is not checked here; app_visuals_task first requires 32 lowercase hex digits.
std::string visuals_phone_path(std::string_view id) {
    return "/data/local/tmp/ruzozivev-icons-" + std::string(id) + ".dex";
}

std::expected<json, std::string> app_visuals_task(const PhoneJob& job, const Target& target, json document,
                                                  std::string_view id) {
    const auto& tools = job.tools;
    // userId must be an unsigned or non-negative signed integer no greater than max_android_user.
    // Floats, strings, negatives and a non-object document all give analysis_user_invalid.
    const json* user_id = document.is_object() && document.contains("userId") ? &document["userId"] : nullptr;
    std::optional<std::uint64_t> u;
    if (user_id && user_id->is_number_unsigned()) u = user_id->get<std::uint64_t>();
    if (user_id && user_id->is_number_integer() && !user_id->is_number_unsigned() && user_id->get<std::int64_t>() >= 0)
        u = static_cast<std::uint64_t>(user_id->get<std::int64_t>());
    if (!u || *u > max_android_user) return std::unexpected(std::string(analysis_user_invalid));
    const auto user = static_cast<std::uint32_t>(*u);

    if (auto ok = same_phone_and_user(tools, target, user, user_changed); !ok) return std::unexpected(ok.error());
    auto apps = document.find("apps");
    if (apps == document.end() || !apps->is_array()) return std::unexpected(std::string(inventory_invalid));
    std::vector<std::string> packages;
    // An empty string stands for an entry without a string packageName, keeping one entry per app.
    for (const auto& app : *apps) {
        auto name = app.is_object() ? app.find("packageName") : app.end();
        packages.push_back(app.is_object() && name != app.end() && name->is_string() ? name->get<std::string>() : "");
    }
    if (packages.empty()) return document;

    std::optional<std::string> usage_text;
    // A failed or refused dump leaves usage_text empty rather than failing; `uses` is checked
    // below.
    if (auto run = run_adb_for_target(tools, target, {"shell", "dumpsys", "usagestats"}, usage_timeout_seconds))
        if (auto text = check_tool_exit(*run)) usage_text = std::move(*text);
    auto uses = parse_usage_stats(usage_text, user);
    // A user change during the dump ends the task before lastUsed is written.
    if (auto ok = same_phone_and_user(tools, target, user, user_changed); !ok) return std::unexpected(ok.error());

    for (auto& app : document["apps"]) {
        if (!app.is_object()) continue;
        auto name = app.find("packageName");
        const LastUse* use = nullptr;
        if (uses && name != app.end() && name->is_string())
            if (auto it = uses->find(name->get<std::string>()); it != uses->end()) use = &it->second;
        app["lastUsed"] = use ? json{{"at", use->at}, {"source", use->source}} : json(nullptr);
    }
    if (!uses) push_warning(document, warn_no_history);

    // The names go into the helper's shell line: each must be a plain package name.
    if (packages.size() > max_visuals_apps || !std::ranges::all_of(packages, [](const std::string& p) { return is_valid_package_name(p); })) {
        // With more than max_visuals_apps apps, or any invalid name, no helper runs; lastUsed
        // stays.
        push_warning(document, warn_no_visuals);
        return document;
    }
    // Both the helper file and a 32-digit lowercase hex id are required; without either, only the
    // no-helper warning is added.
    const auto local = job.runtime_dir / visuals_helper_file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec) || id.size() != 32 ||
        !std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        push_warning(document, warn_no_helper);
        return document;
    }

    const std::string phone_path = visuals_phone_path(id);
    std::map<std::string, AppVisual> visuals;
    auto helper = run_app_visuals_helper(job, target, local, phone_path, packages, user, visuals);
    // Removed under its own flag, so a cancelled reading still leaves no file behind.
    auto removed = run_adb_for_target(job.cleanup_tools, target, {"shell", "rm -f " + phone_path},
                                      remove_timeout_seconds);
    // A removal that failed or exited non-zero only warns; the file may stay on the phone.
    if (!removed || removed->code != 0) push_warning(document, warn_not_removed);
    // A user change seen here returns an error, discarding lastUsed as well.
    if (auto ok = same_phone_and_user(tools, target, user, user_changed_during_icons); !ok)
        return std::unexpected(ok.error());
    if (!helper) push_warning(document, warn_partial);

    // Only present values are written, so an app keeps any label or icon the document already had.
    for (auto& app : document["apps"]) {
        if (!app.is_object()) continue;
        auto name = app.find("packageName");
        if (name == app.end() || !name->is_string()) continue;
        auto it = visuals.find(name->get<std::string>());
        if (it == visuals.end()) continue;
        if (it->second.label) app["label"] = *it->second.label;
        if (it->second.icon) app["icon"] = *it->second.icon;
    }
    return document;
}

} // namespace vade
