// The remote analysis service's local stand-in: every method the pages call
// answers a well-formed reply built from its input, marked plainly as a local
// demonstration and never as a diagnosis.
#pragma once

#include <optional>
#include <string_view>

#include "fakes/fake_auth_service.h"

namespace vade::standins {

inline constexpr std::string_view local_notice =
    "Demonstração local: esta resposta foi gerada neste computador a partir dos dados enviados e não é um "
    "diagnóstico real.";

// Answers "/v1/diagnostics/{method}"; nullopt for any other path.
std::optional<testing::FakeReply> answer_analysis(const testing::LoggedRequest& request);

} // namespace vade::standins
