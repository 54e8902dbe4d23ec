// The check and the sample of an iPhone: the raw output of a few lockdown
// tool runs packed for the analysis service. A check first makes sure of the
// phone's identity, pairing the PC with it when the phone asks for that.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/target.h"
#include "platform/outside_tools.h"

namespace vade {

inline constexpr std::uint32_t lockdown_timeout_seconds = 15;

// {operation "check" | "sample", udid, observations: [{kind, result}]}.
std::expected<json, std::string> collect_iphone(const OutsideTools& tools, const Target& target, bool sample);

// "-u <udid>" and `extra`; a failed run is "<tool>: <text>", a refused trust
// (non-zero exit) its guidance sentence; any other exit is the record.
std::expected<ToolOutput, std::string> run_lockdown_tool(const OutsideTools& tools, ToolKind tool,
                                                         std::string_view udid, const std::vector<std::string>& extra);

// The phone's identity as a tool output record: the general read when it
// names a valid ProductType, else one built from the answers, after pairing
// if needed; or the sentence that ends the check.
std::expected<ToolOutput, std::string> establish_identity(const OutsideTools& tools, std::string_view udid);

// The failure message of a pairing step ("validar" or "concluir") from the
// failed idevicepair run.
std::string pairing_step(std::string_view step, const ToolOutput& run);

// The guidance sentence for a run the phone refused, by the first match of
// the trust-refusal table in the lower-cased output.
std::optional<std::string_view> trust_refusal(const ToolOutput& run);
bool needs_pairing(const ToolOutput& run);

// stderr, "\n", stdout, ASCII-lower-cased.
std::string output_text_lower(const ToolOutput& run);

// For a run that exited 0: the rest of the first stdout line that begins with
// `prefix`, trimmed.
std::optional<std::string> find_key_value(const ToolOutput& run, std::string_view prefix);
bool is_product_type(std::string_view text);
bool is_ios_version(std::string_view text);

// The Model of `afcclient devinfo`: a JSON object, or a property list (XML or
// binary) dictionary, holding a text Model.
std::optional<std::string> afc_model(std::string_view out);

} // namespace vade
