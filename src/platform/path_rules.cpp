#include "platform/path_rules.h"

namespace vade {

// A path counts as absolute only when it starts with '/'; an empty path never does.
bool is_absolute_folder(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

} // namespace vade
