/*
 * Gathers raw lockdown tool output about an iPhone for the analysis service. collect_iphone first
 * confirms the selected phone is still listed. For a check, it then runs establish_identity, which
 * reads ProductType and ProductVersion through ideviceinfo, validates or creates the pairing with
 * idevicepair when the phone asks for it, and falls back to the Model that afcclient reports. Each
 * identity run goes through run_lockdown_tool, which turns a refused trust into a guidance
 * sentence found by scanning the lower-cased output against fixed tables. The battery, disk and
 * ioreg reads follow, and the listing is checked once more before the observations are returned.
 */
#include "iphone/iphone_collect.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <variant>

#include <plist/plist.h>

#include "base/ascii.h"
#include "base/failure.h"
#include "base/lines.h"
#include "base/white_space.h"
#include "iphone/iphone_list.h"
#include "platform/tool_output_json.h"

namespace vade {
namespace {

// Ends a collection whose target is not a normal-mode iPhone with a well-formed UDID.
constexpr std::string_view unlock_and_trust = "Desbloqueie e confirme a confiança no computador para ler o iPhone.";
constexpr std::string_view read_unavailable = "Leitura indisponível.";

// Guidance sentences picked by trust_refusal; several needles can share one sentence.
constexpr std::string_view refused_pairing =
    "O iPhone recusou o pareamento. Para autorizar este notebook, toque em Confiar no iPhone e repita a leitura.";
constexpr std::string_view phone_locked =
    "O iPhone está bloqueado. Desbloqueie com o código do aparelho e toque em Ler iPhone.";
constexpr std::string_view pairing_pending = "O pareamento aguarda sua confirmação. Toque em Confiar no iPhone, "
                                             "digite o código se solicitado e toque em Ler iPhone.";
constexpr std::string_view pairing_not_allowed =
    "O iPhone não permite pareamento por esta conexão. Confira as restrições de USB do aparelho.";

// One row of the refusal table: a lower-case substring searched in the tool's output, and the
// sentence returned when it is found.
struct TrustRefusal {
    std::string_view needle;
    std::string_view message;
};
// Tested in this order; the first match wins.
constexpr TrustRefusal trust_refusals[] = {
    {"user denied", refused_pairing},
    {"password protected", phone_locked},
    {"passcode is set", phone_locked},
    {"pairing dialog response pending", pairing_pending},
    {"accept the trust dialog", pairing_pending},
    {"pairing prohibited", pairing_not_allowed},
    {"pairing is not possible", pairing_not_allowed},
};

// Lower-case substrings that mark a failure as a missing or stale pairing record; they make
// establish_identity run idevicepair pair instead of failing.
constexpr std::string_view pairing_markers[] = {
    "not paired with this host", "invalid hostid", "missing hostid", "invalid pair record", "missing pair record",
};

// Prefixes a tool's own run failure in run_lockdown_tool; kinds without a label of their own get
// the generic word.
std::string_view tool_label(ToolKind tool) {
    switch (tool) {
    case ToolKind::ideviceinfo: return "ideviceinfo";
    case ToolKind::idevicepair: return "idevicepair";
    case ToolKind::afcclient: return "afcclient";
    case ToolKind::idevicediagnostics: return "idevicediagnostics";
    default: return "ferramenta";
    }
}

// An optional sign, then digits only, within 32 bits.
std::optional<std::int32_t> parse_i32(std::string_view text) {
    // The sign is stripped only for the all-digits test, so "-", "+" and "12a" are refused before
    // any conversion.
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, is_ascii_digit)) return std::nullopt;
    // std::from_chars accepts a leading '-' but not '+', so '+' is dropped from the text parsed;
    // "+42" gives 42.
    if (text[0] == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    // A value outside 32 bits fails as out of range, so "99999999999" yields nothing rather than a
    // wrapped number.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// What the identity reads gave when they named no usable model.
struct Unresolved {
    ToolOutput general;
    std::optional<std::int32_t> product_type_code;   // absent: the query did not run
};
using IdentityRead = std::variant<ToolOutput, Unresolved>;

// Builds a record with exit 0 and empty stderr: the resolved ProductType line first, then a
// ProductVersion line from a separate query when the general read lacks a valid one, then the
// general read's stdout if it succeeded. Because find_key_value takes the first matching line, the
// resolved type shadows any unusable ProductType in the general output.
std::expected<ToolOutput, std::string> read_product_version(const OutsideTools& tools, std::string_view udid,
                                                            const ToolOutput& general, std::string_view product_type) {
    std::string text = "ProductType: " + std::string(product_type) + "\n";
    auto known = find_key_value(general, "ProductVersion:");
    if (!known || !is_ios_version(*known)) {
        auto asked = run_lockdown_tool(tools, ToolKind::ideviceinfo, udid, {"-k", "ProductVersion"});
        if (!asked) return std::unexpected(asked.error());
        std::string version = trimmed(asked->stdout);
        // A failed or malformed version answer is left out rather than ending the read.
        if (asked->code == 0 && is_ios_version(version)) text += "ProductVersion: " + version + "\n";
    }
    if (general.code == 0) text += general.stdout;
    return ToolOutput{0, std::move(text), ""};
}

// Returns the general read itself when it names a valid ProductType. Otherwise it returns a record
// built from a ProductType query, or Unresolved with the query's exit code, or Unresolved with no
// code when pairing is needed and the query is skipped.
std::expected<IdentityRead, std::string> read_iphone_identity(const OutsideTools& tools, std::string_view udid) {
    auto general = run_lockdown_tool(tools, ToolKind::ideviceinfo, udid, {});
    if (!general) return std::unexpected(general.error());
    if (auto type = find_key_value(*general, "ProductType:"); type && is_product_type(*type)) return *general;
    // A phone that does not know this PC answers nothing more until paired.
    if (general->code != 0 && needs_pairing(*general)) return Unresolved{*general, std::nullopt};

    auto query = run_lockdown_tool(tools, ToolKind::ideviceinfo, udid, {"-k", "ProductType"});
    if (!query) return std::unexpected(query.error());
    std::string type = trimmed(query->stdout);
    if (query->code == 0 && is_product_type(type)) {
        auto identity = read_product_version(tools, udid, *general, type);
        if (!identity) return std::unexpected(identity.error());
        return *identity;
    }
    // An exit of 0 with an unusable type is kept as 0, which on its own does not make
    // establish_identity read again.
    return Unresolved{*general, query->code};
}

} // namespace

// stderr comes first; the newline keeps the end of one stream from joining the start of the other
// into a false match.
std::string output_text_lower(const ToolOutput& run) { return ascii_lower(run.stderr + "\n" + run.stdout); }

// Both streams are searched, so a refusal printed on either is found. The table order decides
// between several matches, so "user denied" wins over a passcode needle.
std::optional<std::string_view> trust_refusal(const ToolOutput& run) {
    const std::string text = output_text_lower(run);
    for (const auto& row : trust_refusals)
        if (text.find(row.needle) != std::string::npos) return row.message;
    return std::nullopt;
}

bool needs_pairing(const ToolOutput& run) {
    const std::string text = output_text_lower(run);
    return std::ranges::any_of(pairing_markers,
                               [&](std::string_view m) { return text.find(m) != std::string::npos; });
}

// Failed runs yield nothing, so an error text that happens to contain the prefix is never taken as
// a value. Only the first matching line counts.
std::optional<std::string> find_key_value(const ToolOutput& run, std::string_view prefix) {
    if (run.code != 0) return std::nullopt;
    std::optional<std::string> found;
    for (std::string_view line : split_lines(run.stdout))
        if (line.starts_with(prefix)) return trimmed(line.substr(prefix.size()));
    return std::nullopt;
}

// Accepts identifiers such as "iPhone14,2": a head of 3 to 24 ASCII letters and digits that starts
// with a letter and ends with a digit, a comma, then 1 to 4 digits. "iPhone,2" fails on the head's
// last character, and "iPhone14," fails on its empty tail.
bool is_product_type(std::string_view text) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view head = text.substr(0, comma), tail = text.substr(comma + 1);
    return head.size() >= 3 && head.size() <= 24 && std::ranges::all_of(head, is_ascii_alnum) &&
           is_ascii_alpha(head.front()) && is_ascii_digit(head.back()) && !tail.empty() && tail.size() <= 4 &&
           std::ranges::all_of(tail, is_ascii_digit);
}

// Dot-separated groups of digits, at most 32 characters. "17.4.1" passes; "", ".1", "17..1" and
// "17." fail on an empty group, and "17.4b" fails on the letter.
bool is_ios_version(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    bool group_empty = true;
    for (char c : text) {
        if (c == '.') {
            if (group_empty) return false;
            group_empty = true;
        } else if (is_ascii_digit(c)) {
            group_empty = false;
        } else {
            return false;
        }
    }
    return !group_empty;
}

// JSON is tried first; when it parses, its result stands even without a Model, and the property
// list path is not taken.
std::optional<std::string> afc_model(std::string_view out) {
    if (auto doc = parse_json(out)) {
        return string_member(*doc, "Model");
    }
    // plist_from_memory takes a 32-bit length, so longer input is refused rather than truncated.
    if (out.empty() || out.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(out.data(), static_cast<std::uint32_t>(out.size()), &root);
    // The owner frees the parsed tree on every return below; unique_ptr does not call the deleter
    // when root stayed null.
    std::unique_ptr<void, void (*)(plist_t)> owned(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    plist_t model = plist_dict_get_item(root, "Model");
    if (!model || plist_get_node_type(model) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    // libplist hands back a heap copy of the string, released with free once it has been copied
    // into the result.
    plist_get_string_val(model, &value);
    if (!value) return std::nullopt;
    std::string text(value);
    std::free(value);
    return text;
}

// Looks in each lower-cased line for the last "error code " and parses the rest of that line as a
// signed number; the first line that yields one wins. A line ending in "error code -5" gives the
// USB/TLS session detail, and any other number gives the USB service detail. When no line yields a
// number, the run's exit code is shown.
std::string pairing_step(std::string_view step, const ToolOutput& run) {
    static constexpr std::string_view marker = "error code ";
    std::optional<std::int32_t> code;
    const std::string text = output_text_lower(run);
    for (std::string_view line : split_lines(text)) {
        auto at = line.rfind(marker);
        if (at == std::string_view::npos) continue;
        if ((code = parse_i32(trim_white_space(line.substr(at + marker.size()))))) break;
    }
    std::string detail;
    if (code && *code == -5) detail = "sessão segura USB/TLS -5";
    else if (code) detail = "serviço USB " + std::to_string(*code);
    else detail = "idevicepair " + std::to_string(run.code);
    return "O Vade não conseguiu " + std::string(step) + " o pareamento (" + detail +
           "). Abra o iPhone no Apple Devices ou no iTunes deste notebook e repita a leitura.";
}

// The UDID comes before the tool-specific arguments. Refusal sentences are looked for only on a
// non-zero exit, so a successful run whose output mentions a needle stays a record. Other failing
// exits are returned as records for the caller to judge.
std::expected<ToolOutput, std::string> run_lockdown_tool(const OutsideTools& tools, ToolKind tool,
                                                         std::string_view udid, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-u", std::string(udid)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = tools.run(tool, args, lockdown_timeout_seconds);
    if (!run) return std::unexpected(std::string(tool_label(tool)) + ": " + run.error());
    if (run->code != 0)
        if (auto refusal = trust_refusal(*run)) return fail(*refusal);
    return run;
}

// When the first read resolves, no pairing tool runs. Otherwise idevicepair validate decides: a
// failure that needs pairing leads to pair and a second read, while any other failure ends the
// check. A valid pairing reads again only if a read had failed. If the phone is still unresolved,
// the Model from afcclient devinfo stands in for ProductType.
std::expected<ToolOutput, std::string> establish_identity(const OutsideTools& tools, std::string_view udid) {
    auto first = read_iphone_identity(tools, udid);
    if (!first) return std::unexpected(first.error());
    if (auto* resolved = std::get_if<ToolOutput>(&*first)) return *resolved;
    Unresolved unresolved = std::get<Unresolved>(*first);

    auto validated = run_lockdown_tool(tools, ToolKind::idevicepair, udid, {"validate"});
    if (!validated) return std::unexpected(validated.error());
    bool read_again = false;
    if (validated->code != 0) {
        // A validation failure without a pairing marker is not repaired by pairing, so it ends the
        // check with its error code.
        if (!needs_pairing(*validated)) return fail(pairing_step("validar", *validated));
        auto paired = run_lockdown_tool(tools, ToolKind::idevicepair, udid, {"pair"});
        if (!paired) return std::unexpected(paired.error());
        if (paired->code != 0) return fail(pairing_step("concluir", *paired));
        read_again = true;
    } else {
        // With the pairing confirmed, only a failed general read or a failed ProductType query is
        // worth repeating; a query that exited 0 with an unusable type would give the same answer
        // again.
        read_again = unresolved.general.code != 0 ||
                     (unresolved.product_type_code && *unresolved.product_type_code != 0);
    }

    if (read_again) {
        auto second = read_iphone_identity(tools, udid);
        if (!second) return std::unexpected(second.error());
        if (auto* resolved = std::get_if<ToolOutput>(&*second)) return *resolved;
        // The second read's codes replace the first's, so the final message reports the latest
        // attempt.
        unresolved = std::get<Unresolved>(*second);
    }

    auto afc = run_lockdown_tool(tools, ToolKind::afcclient, udid, {"devinfo"});
    if (!afc) return std::unexpected(afc.error());
    // The AFC Model is accepted only under the same ProductType rule, and it is combined with the
    // latest general read as if it were the queried type.
    if (afc->code == 0)
        if (auto model = afc_model(afc->stdout); model && is_product_type(*model))
            return read_product_version(tools, udid, unresolved.general, *model);
    // No query code means the query was skipped because the general read asked for pairing.
    const std::string query = unresolved.product_type_code ? std::to_string(*unresolved.product_type_code) : "sem consulta";
    return std::unexpected("Pareamento confirmado. O iPhone não forneceu um modelo válido. Códigos USB (leitura geral " +
                           std::to_string(unresolved.general.code) + ", ProductType " + query + ", AFC " +
                           std::to_string(afc->code) + ").");
}

// Checks the listing before and after the reads, so output gathered while the phone was swapped or
// changed mode is not returned. A sample skips the identity and disk reads; the ioreg read is
// added only when idevicediagnostics is present.
std::expected<json, std::string> collect_iphone(const OutsideTools& tools, const Target& target, bool sample) {
    if (auto listed = require_selected_iphone(tools, target); !listed) return std::unexpected(listed.error());
    // Recovery and DFU rows pass the listing check but cannot answer lockdown tools, so they stop
    // here.
    if (target.transport != Transport::iphone || !is_udid(target.serial)) return fail(unlock_and_trust);
    const std::string& udid = target.serial;

    json observations = json::array();
    auto observe = [&](std::string_view kind, const ToolOutput& result) {
        observations.push_back(json{{"kind", kind}, {"result", tool_output_json(result)}});
    };
    if (!sample) {
        auto identity = establish_identity(tools, udid);
        if (!identity) return std::unexpected(identity.error());
        observe("identity", *identity);
    }

    struct Read {
        std::string_view kind;
        ToolKind tool;
        std::vector<std::string> args;
    };
    // These reads call the tools directly rather than through run_lockdown_tool, so a trust
    // refusal here is recorded as output instead of ending the collection.
    std::vector<Read> reads = {{"battery", ToolKind::ideviceinfo, {"-u", udid, "-q", "com.apple.mobile.battery"}}};
    if (!sample) reads.push_back({"disk", ToolKind::ideviceinfo, {"-u", udid, "-q", "com.apple.disk_usage"}});
    if (tools.available(ToolKind::idevicediagnostics))
        reads.push_back({"ioreg", ToolKind::idevicediagnostics, {"-u", udid, "ioregentry", "AppleSmartBattery"}});
    for (const auto& read : reads) {
        // A tool that could not be run is recorded as exit 1, with the unavailable-reading
        // sentence as its stderr.
        auto run = tools.run(read.tool, read.args, lockdown_timeout_seconds);
        // A reading that could not be taken is itself evidence for the analysis, not a failure.
        observe(read.kind, run ? *run : ToolOutput{1, "", std::string(read_unavailable)});
    }

    if (auto listed = require_selected_iphone(tools, target); !listed) return std::unexpected(listed.error());
    return json{{"observations", std::move(observations)},
                {"operation", sample ? "sample" : "check"},
                {"udid", udid}};
}

} // namespace vade
