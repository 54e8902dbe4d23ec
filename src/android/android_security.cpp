/*
 * Gathers one Android user's security report. It checks the phone against a fresh listing and
 * reads the foreground user, then runs every fixed probe with that user's id filled in. When
 * asked, it also reads an on-phone agent's app inventory page by page. Afterwards it reads the
 * user again and repeats the listing check, so a report comes back only when the same phone stayed
 * in the same user throughout. A failed probe is recorded in the report, while agent, user and
 * listing failures end the call with a sentence.
 */
#include "android/android_security.h"

#include "android/agent_inventory.h"
#include "android/android_target.h"
#include "android/phone_values.h"

namespace vade {
namespace {

constexpr const char* probe_unavailable = "Coleta indisponível.";
constexpr const char* agent_version_invalid = "Versão do agente inválida.";
constexpr const char* too_many_pages = "O inventário do agente excedeu o limite de páginas.";
constexpr const char* user_changed = "O perfil Android mudou durante a leitura.";

// The probe with the user's decimal id in place of each "{}".
std::string probe_line(std::string_view probe, std::uint32_t user) {
    std::string line;
    const std::string id = user_id_text(user);
    // Scans left to right: a "{}" pair appends the id and skips its second character, and any
    // other character, including a lone brace, is copied. For example, "settings --user {} get
    // ..." with user 10 becomes "settings --user 10 get ...".
    for (std::size_t i = 0; i < probe.size(); ++i) {
        if (probe.substr(i, 2) == "{}") {
            line += id;
            ++i;
        } else {
            line += probe[i];
        }
    }
    return line;
}

json observations_of(const OutsideTools& tools, const Target& target, std::uint32_t user) {
    json observations = json::array();
    for (auto probe : security_probes) {
        std::string line = probe_line(probe, user);
        // The whole probe line goes to adb as one argument after "shell".
        auto run = run_adb_for_target(tools, target, {"shell", line}, probe_timeout_seconds);
        // A run that fails is recorded as code 1 with the unavailable sentence, so the array
        // always holds one entry per probe, in probe order. A run that completes is recorded as it
        // is, whatever its exit code.
        json result = run ? tool_output_json(*run) : json{{"code", 1}, {"stderr", probe_unavailable}, {"stdout", ""}};
        observations.push_back(json{{"command", std::move(line)}, {"result", std::move(result)}});
    }
    return observations;
}

// Whether an agent answers at all; a phone without one is no failure.
// Nothing when it does not, the sentence when it answers wrongly.
std::expected<bool, std::string> agent_answers(const OutsideTools& tools, const Target& target, std::uint32_t user) {
    auto run = run_adb_for_target(tools, target, {"shell", agent_query_line(user, "health")},
                                  agent_query_timeout_seconds);
    // A failed run, a non-zero exit or output without "payload=" all mean no agent, which the
    // caller treats as an empty inventory rather than an error.
    if (!run || run->code != 0 || run->stdout.find("payload=") == std::string::npos) return false;
    auto health = parse_agent_response(run->stdout, user);
    if (!health) return std::unexpected(health.error());
    auto version = health->find("version");
    // The version must be present, must be a string and must be no longer than
    // max_agent_version_bytes. Anything else counts as a wrong answer.
    if (version == health->end() || !version->is_string() ||
        version->get_ref<const std::string&>().size() > max_agent_version_bytes)
        return std::unexpected(std::string(agent_version_invalid));
    return true;
}

std::expected<json, std::string> read_inventory(const OutsideTools& tools, const Target& target,
                                                std::uint32_t user) {
    // The reading carries the offset and snapshot from one page request to the next and collects
    // the apps.
    InventoryReading reading;
    for (std::size_t page = 0; page < max_inventory_pages; ++page) {
        // Each page request is built from the reading's next offset and snapshot as they stand
        // after the previous add_page.
        std::string line = agent_query_line(user, inventory_page_path(reading.next_offset(), reading.snapshot()));
        auto run = run_adb_for_target(tools, target, {"shell", std::move(line)}, agent_query_timeout_seconds);
        if (!run) return std::unexpected(run.error());
        auto out = check_tool_exit(*run);
        if (!out) return std::unexpected(out.error());
        auto payload = parse_agent_response(*out, user);
        if (!payload) return std::unexpected(payload.error());
        if (auto ok = reading.add_page(*payload); !ok) return std::unexpected(ok.error());
        if (reading.complete()) return reading.apps();
    }
    // When max_inventory_pages pages pass without the reading completing, the call fails and no
    // partial inventory is returned.
    return std::unexpected(std::string(too_many_pages));
}

} // namespace

std::expected<json, std::string> analyze_android_security(const OutsideTools& tools, const Target& target,
                                                          bool with_agent) {
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
    auto user = current_android_user(tools, target);
    if (!user) return std::unexpected(user.error());

    json observations = observations_of(tools, target, *user);
    json metadata = json::array();
    if (with_agent) {
        auto agent = agent_answers(tools, target, *user);
        if (!agent) return std::unexpected(agent.error());
        if (*agent) {
            auto apps = read_inventory(tools, target, *user);
            if (!apps) return std::unexpected(apps.error());
            metadata = std::move(*apps);
        }
    }

    // The user is read a second time after all probes and the inventory. A different value means
    // the report would mix two users, so nothing is returned.
    auto after = current_android_user(tools, target);
    if (!after) return std::unexpected(after.error());
    if (*after != *user) return std::unexpected(std::string(user_changed));
    // The second listing check catches a phone that was disconnected or re-attached, with a new
    // transport id, while the probes were running.
    if (auto ok = require_android_target(tools, target); !ok) return std::unexpected(ok.error());
    return json{{"metadata", std::move(metadata)}, {"observations", std::move(observations)}, {"serial", target.serial}};
}

} // namespace vade
