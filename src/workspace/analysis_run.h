// The one road from a workbench operation to the remote analysis service:
// one call between two session checks, and the page told that a reading is
// complete for the methods that finish one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "workspace/job_context.h"

namespace vade {

class Workbench;

inline constexpr std::string_view reading_complete_event = "workspace-complete";
inline constexpr std::string_view reading_complete_message = "Leitura concluída. Confira as evidências na bancada.";

// Whether a successful run of `method` with `input` finishes a reading: the
// UART, panic, Android and security analyses, and an iPhone check.
bool completes_reading(std::string_view method, const json& input);

// Yields the service's analysis unchanged, or the session check's or the
// client's sentence. Sends `workspace-complete` (before returning) only after
// a success that completes a reading and a passed second check.
std::expected<json, std::string> run_analysis(Workbench& bench, const JobContext& job, std::string_view method,
                                              json input);
// The same for work that holds no Workbench (the battery monitor's rounds).
std::expected<json, std::string> run_analysis(const JobContext& job, std::string_view method, json input);

} // namespace vade
