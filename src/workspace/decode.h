// How the page's requests are read into typed records: the field types, the
// value lists, the object and array forms of a record, and the English
// messages a value that cannot be read is refused with. The readers touch no
// state; the first fault ends a reading and its message is the whole answer.
//
// A record type R is made readable by specialising RecordDef<R> with
// `fields` (a tuple of field(key, &R::member) in declared order) and `what`
// (its name in messages, "struct Target"). A value list E is made readable by
// specialising ValueList<E> with `names`, its texts in order, indexed by E.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "base/json.h"

namespace vade {

// Success, or the decoder's message.
using DecodeStatus = std::expected<void, std::string>;

// ---- message building ------------------------------------------------------

// How a received value is named in "invalid type" and "invalid value".
std::string describe_value(const json& value);

// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string name_list(std::span<const std::string_view> names);

std::string missing_field_message(std::string_view key);
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_field_no_fields_message(std::string_view key);
std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> expected);
std::string invalid_type_message(const json& value, std::string_view expected);
std::string invalid_value_message(std::string_view description, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);

// "<what> with 1 element", "<what> with 5 elements".
std::string with_elements(std::string_view what, std::size_t count);
// "1 element in sequence", "0 elements in sequence".
std::string elements_in_sequence(std::size_t count);

// ---- field types -------------------------------------------------------------

DecodeStatus read_field(const json& value, std::string& out);
DecodeStatus read_field(const json& value, bool& out);
DecodeStatus read_field(const json& value, std::uint32_t& out);
DecodeStatus read_field(const json& value, std::optional<std::string>& out);
DecodeStatus read_field(const json& value, std::optional<std::uint32_t>& out);
DecodeStatus read_field(const json& value, json& out); // any JSON value

// ---- value lists -------------------------------------------------------------

template <class E>
struct ValueList; // static constexpr std::array<std::string_view, N> names;

template <class E>
concept ValueListEnum = std::is_enum_v<E> && requires { ValueList<E>::names; };

// A string naming a value, or a one-member map {name: null or {}}.
std::expected<std::size_t, std::string> read_list_index(const json& value, std::span<const std::string_view> names);

template <ValueListEnum E>
DecodeStatus read_field(const json& value, E& out) {
    auto index = read_list_index(value, ValueList<E>::names);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<E>(*index);
    return {};
}

// The text a value is read from and written as.
template <ValueListEnum E>
constexpr std::string_view to_text(E value) {
    return ValueList<E>::names[static_cast<std::size_t>(value)];
}

template <ValueListEnum E>
constexpr std::optional<E> from_text(std::string_view text) {
    for (std::size_t i = 0; i < ValueList<E>::names.size(); ++i)
        if (ValueList<E>::names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// ---- records -----------------------------------------------------------------

template <class R, class M>
struct FieldDef {
    std::string_view key;
    M R::*member;
};

template <class R, class M>
constexpr FieldDef<R, M> field(std::string_view key, M R::*member) {
    return {key, member};
}

template <class R>
struct RecordDef; // static constexpr auto fields = std::tuple{field(...), ...}; and, for nested records, `what`.

template <class R>
concept Record = requires { RecordDef<R>::fields; };

template <class R>
concept NamedRecord = Record<R> && requires { RecordDef<R>::what; };

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <Record R>
inline constexpr std::size_t field_count_v = std::tuple_size_v<std::remove_cvref_t<decltype(RecordDef<R>::fields)>>;

// The keys of R in declared order.
template <Record R>
inline constexpr auto record_keys_v = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, RecordDef<R>::fields);

namespace decode_detail {

// Reads `value` into the field at `index` of `rec`.
template <Record R, std::size_t... I>
DecodeStatus read_at(std::size_t index, const json& value, R& rec, std::index_sequence<I...>) {
    DecodeStatus status;
    ((index == I ? (void)(status = read_field(value, rec.*(std::get<I>(RecordDef<R>::fields).member))) : void()), ...);
    return status;
}

template <Record R, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> required_fields(std::index_sequence<I...>) {
    return {!is_optional_v<std::remove_cvref_t<
        decltype(std::declval<R&>().*(std::get<I>(RecordDef<R>::fields).member))>>...};
}

} // namespace decode_detail

// Object form: the members of `object` but `skip` (the tag of a tagged
// choice), in ascending byte order of their names; then the first required
// key that did not occur, in declared order.
template <Record R>
DecodeStatus read_record_members(const json& object, std::string_view skip, R& rec) {
    constexpr std::size_t n = field_count_v<R>;
    constexpr auto& keys = record_keys_v<R>;
    constexpr auto required = decode_detail::required_fields<R>(std::make_index_sequence<n>{});
    std::array<bool, n> seen{};
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (key == skip) continue;
        std::size_t index = n;
        for (std::size_t i = 0; i < n; ++i)
            if (keys[i] == key) { index = i; break; }
        if (index == n) {
            if constexpr (n == 0) return std::unexpected(unknown_field_no_fields_message(key));
            else return std::unexpected(unknown_field_message(key, keys));
        }
        if constexpr (n > 0) {
            if (auto status = decode_detail::read_at(index, *it, rec, std::make_index_sequence<n>{}); !status)
                return status;
            seen[index] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (required[i] && !seen[i]) return std::unexpected(missing_field_message(keys[i]));
    return {};
}

// Array form: the elements of `array` from `first` on are the fields in
// declared order. Element faults come before the length faults, since the
// elements are read as they come.
template <Record R>
DecodeStatus read_record_elements(const json& array, std::size_t first, std::string_view what, R& rec) {
    constexpr std::size_t n = field_count_v<R>;
    const std::size_t present = array.size() - first;
    for (std::size_t i = 0; i < n && i < present; ++i) {
        if (auto status = decode_detail::read_at(i, array[first + i], rec, std::make_index_sequence<n>{}); !status)
            return status;
    }
    if (present < n) return std::unexpected(invalid_length_message(present, with_elements(what, n)));
    if (present > n) return std::unexpected(invalid_length_message(present, elements_in_sequence(n)));
    return {};
}

// A nested record: an object or an array, else "invalid type".
template <NamedRecord R>
DecodeStatus read_field(const json& value, R& out) {
    constexpr std::string_view what = RecordDef<R>::what;
    if (value.is_object()) return read_record_members(value, {}, out);
    if (value.is_array()) return read_record_elements(value, 0, what, out);
    return std::unexpected(invalid_type_message(value, what));
}

// ---- tagged choices ------------------------------------------------------------

// A std::variant whose alternatives are records with a RecordDef giving
// `name` (the tag's text) and `alternative` (the name in messages).
struct TagSpec {
    std::string_view tag;           // "operation"
    std::string_view what;          // "internally tagged enum Request"
    std::string_view variant_of;    // "Request"
    bool index_allowed;             // whether the tag may be the alternative's position
};

template <class V>
struct TaggedNames;

template <class... A>
struct TaggedNames<std::variant<A...>> {
    static constexpr std::array<std::string_view, sizeof...(A)> names{RecordDef<A>::name...};
    static constexpr std::array<std::string_view, sizeof...(A)> alternatives{RecordDef<A>::alternative...};
};

// The wire name of the alternative a tagged choice holds.
template <class V>
constexpr std::string_view tag_text(const V& value) {
    return TaggedNames<V>::names[value.index()];
}

namespace decode_detail {

// Which alternative the tag names; the tag's own faults.
std::expected<std::size_t, std::string> read_tag(const json& tag, std::span<const std::string_view> names,
                                                 bool index_allowed);

template <class V, class A>
DecodeStatus read_alternative(const json& value, const TagSpec& spec, V& out) {
    A alt{};
    DecodeStatus status;
    if (value.is_array()) {
        std::string what = "struct variant ";
        what += spec.variant_of;
        what += "::";
        what += RecordDef<A>::alternative;
        status = read_record_elements(value, 1, what, alt);
    } else {
        status = read_record_members(value, spec.tag, alt);
    }
    if (status) out = std::move(alt);
    return status;
}

template <class V, std::size_t... I>
DecodeStatus read_alternative_at(std::size_t index, const json& value, const TagSpec& spec, V& out,
                                 std::index_sequence<I...>) {
    using Reader = DecodeStatus (*)(const json&, const TagSpec&, V&);
    static constexpr Reader readers[] = {&read_alternative<V, std::variant_alternative_t<I, V>>...};
    return readers[index](value, spec, out);
}

} // namespace decode_detail

// Object form: the member named `spec.tag` picks the alternative, the other
// members are its fields. Array form: the first element is the tag, the rest
// the fields in declared order.
template <class V>
std::expected<V, std::string> read_tagged(const json& value, const TagSpec& spec) {
    const json* tag = nullptr;
    if (value.is_object()) {
        auto it = value.find(spec.tag);
        if (it != value.end()) tag = &*it;
    } else if (value.is_array()) {
        if (!value.empty()) tag = &value[0];
    } else {
        return std::unexpected(invalid_type_message(value, spec.what));
    }
    if (!tag) return std::unexpected(missing_field_message(spec.tag));
    auto index = decode_detail::read_tag(*tag, TaggedNames<V>::names, spec.index_allowed);
    if (!index) return std::unexpected(std::move(index.error()));
    V out;
    auto status = decode_detail::read_alternative_at(*index, value, spec, out,
                                                     std::make_index_sequence<std::variant_size_v<V>>{});
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
}

} // namespace vade
