/*
 * Reads the model and ECID of the phone a restore will write to. In normal mode it asks
 * ideviceinfo for both. In Recovery or DFU it asks irecovery, addressed by the selected row's
 * serial, which is itself the ECID, and checks that the reported ECID is that serial. Both paths
 * turn the ECID into lower-case hexadecimal with no prefix and no leading zeros, so two readings
 * of one phone compare equal. The two parsers share one overflow-checked digit loop.
 */
#include "iphone/restore_target.h"

#include "base/ascii.h"
#include "base/failure.h"
#include "base/hex.h"
#include "base/white_space.h"
#include "iphone/iphone_list.h"

namespace vade {
namespace {

constexpr std::string_view no_valid_ecid = "O iPhone não forneceu um ECID válido.";
constexpr std::string_view recovery_no_model = "O Recovery/DFU não informou o modelo.";
constexpr std::string_view ecid_missing = "ECID indisponível.";
constexpr std::string_view ecid_invalid = "ECID inválido.";
constexpr std::string_view selected_ecid_invalid = "ECID selecionado inválido.";
constexpr std::string_view target_changed = "O iPhone de destino mudou.";

// Only one '+' is dropped, and a bare "+" is refused as empty. The test at each digit keeps value
// * base + digit within 2^64 - 1. For example, in base 10 the text "18446744073709551615" is
// accepted because, at its last digit 5, the value 1844674407370955161 equals (UINT64_MAX - 5) /
// 10. A last digit of 6 gives a limit of 1844674407370955160, and the text is refused.
std::optional<std::uint64_t> parse_u64(std::string_view text, unsigned base) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int value_of = base == 16 ? hex_digit_value(c) : is_ascii_digit(c) ? c - '0' : -1;
        if (value_of < 0) return std::nullopt;
        const auto digit = static_cast<unsigned>(value_of);
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// A tool's standard output when it ran and exited 0, else the sentence.
std::expected<std::string, std::string> run_checked(const OutsideTools& tools, ToolKind kind,
                                                    const std::vector<std::string>& args, std::uint32_t timeout) {
    auto out = tools.run(kind, args, timeout);
    if (!out) return std::unexpected(out.error());
    return check_tool_exit(*out);
}

} // namespace

std::optional<std::uint64_t> parse_hex_u64(std::string_view text) { return parse_u64(text, 16); }
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) { return parse_u64(text, 10); }
// The do-while writes one digit even for zero, giving "0". Digits are put in front, lowest nibble
// first: 26 gives the digit for 10 first, then '1' goes before it.
std::string hex_lower(std::uint64_t value) {
    std::string out;
    do {
        out.insert(out.begin(), hex_digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

std::expected<RestoreTarget, std::string> resolve_restore_target(const OutsideTools& tools, const Target& target) {
    if (auto ok = require_selected_iphone(tools, target); !ok) return std::unexpected(ok.error());
    if (target.transport == Transport::iphone) {
        auto model = run_checked(tools, ToolKind::ideviceinfo, {"-u", target.serial, "-k", "ProductType"},
                                 restore_info_timeout_seconds);
        if (!model) return std::unexpected(model.error());
        auto chip = run_checked(tools, ToolKind::ideviceinfo, {"-u", target.serial, "-k", "UniqueChipID"},
                                restore_info_timeout_seconds);
        if (!chip) return std::unexpected(chip.error());
        // ideviceinfo gives the ECID in decimal, so it is re-encoded in hexadecimal to match the
        // Recovery form. For example, "1234\n" becomes 1234 and then "4d2".
        auto ecid = parse_decimal_u64(trim_white_space(*chip));
        if (!ecid) return fail(no_valid_ecid);
        // The UDID already named the phone; the ECID is only read.
        return RestoreTarget{std::string(trim_white_space(*model)), hex_lower(*ecid)};
    }
    // Recovery or DFU from here: require_selected_iphone refused adb and fastboot rows.
    auto query = run_checked(tools, ToolKind::irecovery, {"-i", "0x" + target.serial, "-q"},
                             restore_recovery_timeout_seconds);
    if (!query) return std::unexpected(query.error());
    auto keys = parse_recovery_query(*query);
    auto product = keys.find("PRODUCT");
    if (product == keys.end()) return fail(recovery_no_model);
    auto reported = keys.find("ECID");
    if (reported == keys.end()) return fail(ecid_missing);
    std::string_view digits = reported->second;
    while (digits.starts_with("0x")) digits.remove_prefix(2);
    auto value = parse_hex_u64(digits);
    if (!value) return fail(ecid_invalid);
    const std::string ecid = hex_lower(*value);

    // Lower-casing and dropping leading zeros makes "000A1B" compare as "a1b". An all-zero serial
    // becomes empty, because npos is clamped to the size, so it never matches "0" here.
    std::string selected = ascii_lower(target.serial);
    selected.erase(0, std::min(selected.find_first_not_of('0'), selected.size()));
    // When the texts differ, the serial is compared as a number. This accepts forms the text test
    // misses: "000" parses to 0 and matches a reported ECID of zero.
    if (selected != ecid) {
        auto selected_value = parse_hex_u64(target.serial);
        if (!selected_value) return fail(selected_ecid_invalid);
        if (*selected_value != *value) return fail(target_changed);
    }
    // The model is the PRODUCT value as parsed, without the trimming the normal-mode path applies.
    return RestoreTarget{product->second, ecid};
}

} // namespace vade
