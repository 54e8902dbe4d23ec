// Binds the values to ?1, ?2, ... in order and runs the statement to its end.
#pragma once

#include <expected>

#include "records/sqlite.h"

namespace vade {

template <class... Values>
std::expected<void, DbError> bound_run(Statement& st, const Values&... values) {
    std::expected<void, DbError> result;
    int index = 0;
    auto bind_next = [&](const auto& value) {
        ++index;
        if (result) result = st.bind(index, value);
    };
    (bind_next(values), ...);
    if (!result) return result;
    return st.run();
}

} // namespace vade
