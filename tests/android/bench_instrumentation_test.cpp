/*
 * Checks the USB bench tests, which install a helper package, run one instrumentation test in it
 * and remove it again. read_bench_result gets hand-built instrumentation output whose result line
 * carries a Base64 JSON payload. It accepts only a payload that names the requested test, has a
 * status other than fail, a note of 1 to 1000 letters and an object as evidence, plus a
 * well-formed WAV sample only for mic_sample. BenchPhone scripts the install, the microphone
 * grant, the instrumentation and the uninstall, and the cases check which of these were sent. A
 * last test starts a second run inside the install step to show that only one bench test runs at a
 * time.
 */
#include "android/bench_instrumentation.h"

#include <future>

#include <gtest/gtest.h>

#include "android/autotest_phone.h"
#include "base/base64.h"
#include "support/fake_tools.h"

namespace vade {
namespace {

using testing::Phone;
using testing::phone;
using testing::ScriptedPhone;
using testing::shell;

constexpr const char* invalid = "O aparelho não devolveu uma medição válida. Desbloqueie a tela e repita o teste.";
constexpr const char* not_removed = "Não foi possível encerrar o componente de testes. Reconecte o aparelho e repita.";

// Writes the lowest `width` bytes of v in little-endian order; for example, le(16000, 4) gives
// 0x80 0x3E 0x00 0x00.
std::string le(std::uint32_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// A microphone sample of `size` bytes with the given rate and channels.
std::string wav(std::uint32_t rate = 16000, std::uint32_t channels = 1, std::size_t size = 128044,
                std::uint32_t riff_size = 128036) {
    // Builds a 44-byte PCM header followed by 128000 data bytes, so the default size is 44 +
    // 128000 = 128044 and the RIFF size is 128044 − 8 = 128036. The byte rate is always rate × 2.
    std::string w = "RIFF" + le(riff_size, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
                    le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(128000, 4);
    // Pads with 0x01 bytes up to `size`, or cuts down to it.
    w.resize(size, '\x01');
    return w;
}

// Builds a status line, then the result line with the Base64 JSON, then an indented code line of
// -1 unless `code` is false.
std::string output_of(const json& payload, bool code = true) {
    std::string out = "INSTRUMENTATION_STATUS: x=1\nINSTRUMENTATION_RESULT: zuriz=" + base64_encode(payload.dump()) + "\n";
    if (code) out += "  INSTRUMENTATION_CODE: -1\n";
    return out;
}

json payload(const char* test, const char* status = "ok", std::string note = "Sensor respondeu.") {
    // The extra field shows that unknown keys do not cause a rejection.
    return json{{"test", test}, {"status", status}, {"note", note}, {"evidence", {{"samples", 12}}}, {"extra", 1}};
}

TEST(BenchResult, WhatTheInstrumentationMustPrint) {
    json with_audio = payload("mic_sample");
    with_audio["audio"] = base64_encode(wav());
    auto audio = [&](const std::string& w) {
        json p = payload("mic_sample");
        p["audio"] = base64_encode(w);
        return output_of(p);
    };
    std::string two_lines = output_of(payload("gyro"));
    // Adds a second result line to the same output, which must be rejected.
    two_lines += "INSTRUMENTATION_RESULT: zuriz=" + base64_encode(payload("gyro").dump()) + "\n";
    json gyro_audio = payload("gyro");
    gyro_audio["audio"] = base64_encode(wav());
    json null_audio = payload("mic_sample");
    null_audio["audio"] = nullptr;
    json evidence_list = payload("gyro");
    evidence_list["evidence"] = json::array();

    struct Case {
        const char* name;
        std::string output;
        const char* test;
        bool accepted;
    };
    // Rejections include a fail status, another test's name, an empty or 1001-letter note,
    // evidence that is not an object, output that is not one result line plus a code line,
    // undecodable Base64 or JSON, and audio on a non-microphone test. For mic_sample, null audio,
    // the wrong rate or channel count, or 2 bytes too many are also rejected. The RIFF size field
    // itself is not checked.
    const Case cases[] = {
        {"a plain result", output_of(payload("gyro")), "gyro", true},
        {"1000 letters of two bytes", output_of(payload("gyro", "attention", [] {
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "\u00e7";
             return s;
         }())), "gyro", true},
        {"mic sample without audio", output_of(payload("mic_sample")), "mic_sample", true},
        {"a wrong RIFF size is not read", audio(wav(16000, 1, 128044, 7)), "mic_sample", true},
        {"status fail", output_of(payload("gyro", "fail")), "gyro", false},
        {"another test's result", output_of(payload("compass")), "gyro", false},
        {"empty note", output_of(payload("gyro", "ok", "")), "gyro", false},
        {"1001 letters", output_of(payload("gyro", "ok", std::string(1001, 'a'))), "gyro", false},
        {"evidence not an object", output_of(evidence_list), "gyro", false},
        {"two result lines", two_lines, "gyro", false},
        {"no code line", output_of(payload("gyro"), false), "gyro", false},
        {"no result line", "INSTRUMENTATION_CODE: -1\n", "gyro", false},
        {"payload not Base64", "INSTRUMENTATION_RESULT: zuriz=e30\nINSTRUMENTATION_CODE: -1\n", "gyro", false},
        {"payload not JSON", "INSTRUMENTATION_RESULT: zuriz=" + base64_encode("{") + "\nINSTRUMENTATION_CODE: -1\n",
         "gyro", false},
        {"audio on another test", output_of(gyro_audio), "gyro", false},
        {"null audio", output_of(null_audio), "mic_sample", false},
        {"22050 samples a second", audio(wav(22050)), "mic_sample", false},
        {"two channels", audio(wav(16000, 2)), "mic_sample", false},
        {"128046 bytes", audio(wav(16000, 1, 128046)), "mic_sample", false},
        {"oversized payload", "INSTRUMENTATION_RESULT: zuriz=" + std::string(350000, 'A') + "\nINSTRUMENTATION_CODE: -1\n",
         "gyro", false},
    };
    for (const auto& c : cases) {
        auto got = read_bench_result(c.output, c.test);
        if (!c.accepted) {
            EXPECT_EQ(got, std::unexpected(std::string(invalid))) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->evidence, (json{{"samples", 12}})) << c.name;
    }
    auto mic = read_bench_result(output_of(with_audio), "mic_sample");
    ASSERT_TRUE(mic);
    // The audio stays as Base64 text: 128044 bytes make ⌈128044 / 3⌉ × 4 = 170728 characters.
    EXPECT_EQ(mic->audio->size(), 170728u);
    // Two of the payload's six fields are not carried into the result JSON.
    EXPECT_EQ(mic->to_json().size(), 4u);
    EXPECT_FALSE(read_bench_result(output_of(payload("gyro")), "gyro")->to_json().contains("audio"));
}

// A phone and a runtime folder holding the test package.
struct BenchPhone : Phone {
    BenchPhone() {
        runtime_dir = scratch.path();
        std::filesystem::create_directories(runtime_dir / "android-helper");
        // Writes a small file at the package path so the install step finds it; removing it gives
        // the "not available" case.
        std::ofstream(runtime_dir / bench_package_file) << "PK";
        tools.on(install_key(), "Performing Streamed Install\nSuccess\n");
        cleanup.on(uninstall, "Success\n");
    }
    std::string install_key() const {
        return "adb -t 3 install -r -t --user 0 " + (runtime_dir / bench_package_file).string();
    }
    std::string instrument(const char* test) const {
        // Runs one named test through am instrument, with -w waiting for it to end and -r printing
        // raw output.
        return std::string(shell) + "am instrument --user 0 -w -r -e test " + test + " com.ruzozivev.benchtests/.UsbTest";
    }
    const std::string grant = std::string(shell) + "pm grant --user 0 com.ruzozivev.benchtests android.permission.RECORD_AUDIO";
    const std::string uninstall = std::string(shell) + "pm uninstall --user 0 com.ruzozivev.benchtests";
    testing::TempDir scratch;
};

TEST(BenchTest, InstallRunAndRemove) {
    struct Case {
        const char* name;
        const char* test;
        std::function<void(BenchPhone&)> script;
        std::expected<const char*, std::string> outcome;   // the status, or the sentence
        bool granted, removed;
    };
    // Only the speaker test asks for the microphone grant. A refused grant still removes the
    // package, and so does a fail status or a cancellation. A refused uninstall replaces even a
    // good result. When the install fails or the package file is missing, nothing is removed.
    const Case cases[] = {
        {"screen: no grant", "screen", [](BenchPhone& p) { p.tools.on(p.instrument("screen"), output_of(payload("screen"))); },
         "ok", false, true},
        {"speaker: granted first", "speaker",
         [](BenchPhone& p) {
             p.tools.on(p.grant, "").on(p.instrument("speaker"), output_of(payload("speaker", "attention")));
         },
         "attention", true, true},
        {"grant refused", "speaker",
         [](BenchPhone& p) { p.tools.on(p.grant, "Exception occurred while executing 'grant':\n"); },
         std::unexpected("O Android recusou o acesso ao microfone. Confira a autorização USB e a privacidade do microfone."),
         true, true},
        {"fail is no verdict, still removed", "gyro",
         [](BenchPhone& p) { p.tools.on(p.instrument("gyro"), output_of(payload("gyro", "fail"))); },
         std::unexpected(invalid), false, true},
        {"removal refused replaces the result", "gyro",
         [](BenchPhone& p) {
             p.tools.on(p.instrument("gyro"), output_of(payload("gyro")));
             p.cleanup.replace(p.uninstall, ScriptedPhone::Answer(ToolOutput{1, "Failure [DELETE_FAILED]\n", ""}));
         },
         std::unexpected(not_removed), false, true},
        {"too old", "gyro",
         [](BenchPhone& p) {
             // The SDK failure arrives on stderr with exit code 1 and gets its own sentence.
             p.tools.replace(p.install_key(),
                             ScriptedPhone::Answer(ToolOutput{1, "", "Failure [INSTALL_FAILED_OLDER_SDK: x]\n"}));
         },
         std::unexpected("Este teste USB precisa do Android 7 ou superior."), false, false},
        {"install refused", "gyro",
         [](BenchPhone& p) { p.tools.replace(p.install_key(), ScriptedPhone::Answer(ToolOutput{0, "Failure\n", ""})); },
         std::unexpected("O Android recusou o componente temporário de testes. Confira a autorização e a instalação por "
                         "USB nas opções do desenvolvedor."),
         false, false},
        {"package missing", "gyro", [](BenchPhone& p) { std::filesystem::remove(p.runtime_dir / bench_package_file); },
         std::unexpected("O componente de testes USB não está disponível nesta instalação."), false, false},
        {"cancel during the run still removes", "gyro",
         [](BenchPhone& p) {
             p.tools.on(p.instrument("gyro"), output_of(payload("gyro")));
             // The cancellation is tied to the instrumentation command, so it happens after the
             // install.
             p.cancel_at = p.instrument("gyro");
         },
         std::unexpected("Operação cancelada."), false, true},
    };
    for (const auto& c : cases) {
        BenchPhone p;
        c.script(p);
        auto got = hardware_auto(p.job(), phone, c.test, p.pauses);
        if (c.outcome) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ((*got)["status"], *c.outcome) << c.name;
        } else {
            EXPECT_EQ(got, std::unexpected(c.outcome.error())) << c.name;
        }
        // Grants go through the run's tools and uninstalls through the clean-up tools, so each is
        // counted in its own log.
        EXPECT_EQ(std::ranges::count(p.tools.calls, p.grant), c.granted ? 1 : 0) << c.name;
        EXPECT_EQ(std::ranges::count(p.cleanup.calls, p.uninstall), c.removed ? 1 : 0) << c.name;
    }
}

// Tools whose install call starts a second bench test, on another phone,
// while the first still holds the lock.
struct NestedBench final : OutsideTools {
    // Forwards everything to the outer phone. Only run is different: when an adb call's third
    // argument is "install" (after "-t 3"), it first starts a gyro test on `other` and stores that
    // outcome.
    explicit NestedBench(BenchPhone& p) : outer(p) {}
    bool available(ToolKind k) const override { return outer.available(k); }
    std::optional<std::filesystem::path> locate(ToolKind k) const override { return outer.locate(k); }
    std::expected<ToolOutput, std::string> run_program(const std::filesystem::path& p, const std::vector<std::string>& a,
                                                       std::uint32_t t) const override {
        return outer.run_program(p, a, t);
    }
    std::expected<ToolOutput, std::string> run(ToolKind k, const std::vector<std::string>& a,
                                               std::uint32_t t) const override {
        if (a.size() > 2 && a[2] == "install") nested = hardware_auto(other.job(), phone, "gyro", other.pauses);
        return outer.ScriptedPhone::run(k, a, t);
    }
    BenchPhone& outer;
    mutable Phone other;
    // Starts as an empty JSON value, so a nested run that never happened would not match the
    // expected error.
    mutable std::expected<json, std::string> nested = json();
};

TEST(BenchTest, OneAtATimeOnAnyPhone) {
    BenchPhone p;
    p.tools.on(p.instrument("gyro"), output_of(payload("gyro")));
    NestedBench tools(p);
    // The job is built by hand so that the tools are NestedBench, while the cancel flag, clean-up
    // tools and runtime folder belong to the outer phone.
    auto got = hardware_auto(PhoneJob{tools, p.cancel, p.cleanup, p.runtime_dir}, phone, "gyro", p.pauses);
    EXPECT_TRUE(got) << got.error();
    // The nested run is refused as busy and sends nothing to its own phone, even though it targets
    // a different Phone.
    EXPECT_EQ(tools.nested, std::unexpected(std::string(bench_busy)));
    EXPECT_TRUE(tools.other.tools.calls.empty());
    // Released afterwards.
    BenchPhone again;
    again.tools.on(again.instrument("gyro"), output_of(payload("gyro")));
    EXPECT_TRUE(hardware_auto(again.job(), phone, "gyro", again.pauses));
}

} // namespace
} // namespace vade
