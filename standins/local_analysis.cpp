/*
 * Answers POST requests under the diagnostics prefix by dispatching on the path's last segment to
 * one of three reply builders, after checking the method, then a non-empty Bearer header, then
 * that the body parses as JSON, in that order. analysis_of builds the reply shared by every
 * analyze method and repairPlan. report_of renders text and HTML from a few string fields and the
 * pretty-printed data member. comparison_of reuses analysis_of and replaces its finding with the
 * keys that differ between the two readings. A 200 wraps the built object under "analysis"; a
 * refusal sends {"error":{"code":...}} with its status.
 */
#include "standins/local_analysis.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace vade::standins {
namespace {

using nlohmann::json;
using testing::FakeReply;

// Everything after this prefix is the method name, e.g. "/v1/diagnostics/catalog" gives "catalog";
// a deeper path such as ".../a/b" gives "a/b" and ends in the 404 branch.
constexpr std::string_view prefix = "/v1/diagnostics/";
constexpr std::string_view title = "Demonstração local — sem diagnóstico";

// Every refusal has the same body shape, so only the status and the code vary.
FakeReply error(int status, std::string_view code) {
    return FakeReply::json(status, json{{"error", {{"code", code}}}}.dump());
}

// Replaces &, <, > and " one character at a time, e.g. `a<b & "c"` becomes `a&lt;b &amp;
// &quot;c&quot;`; here its output is only placed inside element content.
std::string escaped_html(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// What arrived, in words: the fields of an object and the size of a log.
std::string received(const json& input) {
    std::string text = "Dados recebidos:";
    // A non-object (an array, a string, null) counts the same as an empty object: "Dados
    // recebidos: nenhum campo.".
    if (!input.is_object() || input.empty()) return text + " nenhum campo.";
    bool first = true;
    // nlohmann::json keeps object keys sorted, so the fields are listed alphabetically, separated
    // by ", ".
    for (const auto& [name, value] : input.items()) {
        text += first ? " " : ", ";
        first = false;
        text += name;
        // Only a string field named "log" gets a line count; every other field is listed by name
        // alone.
        if (value.is_string() && name == "log") {
            const auto& log = value.get_ref<const std::string&>();
            // Counts newlines and adds one for an unterminated last line: "a\nb" gives 2, "a\nb\n"
            // also 2, "\n" gives 1, "" gives 0.
            auto lines = log.empty() ? 0 : std::count(log.begin(), log.end(), '\n') + (log.back() == '\n' ? 0 : 1);
            text += " (" + std::to_string(lines) + " linhas)";
        }
    }
    return text + ".";
}

// The same notice fills notice, summary, diagnostic and verdict, so no part of the reply reads as
// a real diagnosis; only the single finding depends on the input.
json analysis_of(const json& input) {
    return {{"standIn", true},
            {"notice", local_notice},
            {"summary", local_notice},
            {"diagnostic", {{"title", title}, {"text", local_notice}, {"severity", "info"}}},
            {"verdict", {{"text", local_notice}, {"severity", "info"}}},
            {"findings", json::array({{{"title", title}, {"text", received(input)}, {"severity", "info"}}})}};
}

json report_of(const json& input) {
    // Yields the field's text, or an empty string when the input is not an object or the field is
    // missing or not a string, so an empty title counts as no title.
    auto field = [&](const char* name) {
        return input.is_object() && input.contains(name) && input[name].is_string() ? input[name].get<std::string>()
                                                                                    : std::string();
    };
    // Indented by two spaces when present; a missing data field prints as "null", keeping the
    // report's layout the same either way.
    std::string data = input.is_object() && input.contains("data") ? input["data"].dump(2) : "null";
    std::string heading = field("title").empty() ? std::string("Relatório") : field("title");
    std::string text = heading + "\n";
    if (!field("target").empty()) text += "Aparelho: " + field("target") + "\n";
    if (!field("customer").empty()) text += "Cliente: " + field("customer") + "\n";
    if (!field("technician").empty()) text += "Técnico: " + field("technician") + "\n";
    // Layout: heading, the optional Aparelho/Cliente/Técnico lines, a blank line, the notice, a
    // blank line, then the data dump.
    text += "\n" + std::string(local_notice) + "\n\n" + data + "\n";
    // Every piece taken from the input or the notice passes through escaped_html before going into
    // the page.
    std::string html = "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>" +
                       escaped_html(heading) + "</title></head><body><h1>" + escaped_html(heading) + "</h1><p>" +
                       escaped_html(local_notice) + "</p><pre>" + escaped_html(data) + "</pre></body></html>";
    return {{"standIn", true}, {"text", text}, {"html", html}};
}

json comparison_of(const json& input) {
    json differences = json::array();
    // Reads side.data; a missing or non-object side or data member counts as an empty object, so a
    // missing reading makes every key of the other one differ.
    auto side = [&](const char* name) -> json {
        if (!input.is_object() || !input.contains(name) || !input[name].is_object()) return json::object();
        const auto& s = input[name];
        return s.contains("data") && s["data"].is_object() ? s["data"] : json::object();
    };
    json before = side("before"), after = side("after");
    // Keys of before that are missing from after or hold a different value, then keys only after
    // has, so each key appears once: before {a:1,b:2} and after {b:3,c:4} give ["a","b","c"].
    for (const auto& [name, value] : before.items())
        if (!after.contains(name) || after[name] != value) differences.push_back(name);
    for (const auto& [name, value] : after.items())
        if (!before.contains(name)) differences.push_back(name);
    // Starts from the shared analysis reply, so the notices match the other methods; its findings
    // are overwritten just below.
    json analysis = analysis_of(input);
    analysis["differences"] = differences;
    analysis["findings"] = json::array({{{"title", title},
                                         {"text", "Campos diferentes entre as leituras: " +
                                                      (differences.empty() ? std::string("nenhum") : [&] {
                                                          std::string names;
                                                          for (const auto& d : differences)
                                                              names += (names.empty() ? "" : ", ") + d.get<std::string>();
                                                          return names;
                                                      }()) + "."},
                                         {"severity", "info"}}});
    return analysis;
}

} // namespace

// nullopt only when the path lacks the prefix; every prefixed path gets a reply, even an unknown
// method.
std::optional<FakeReply> answer_analysis(const testing::LoggedRequest& req) {
    if (!req.path.starts_with(prefix)) return std::nullopt;
    if (req.method != "POST") return error(405, "INVALID_REQUEST");
    auto bearer = req.header("Authorization");
    // A header of exactly "Bearer " (7 characters) carries no token and is refused like a missing
    // one; the token's value is never checked.
    if (!bearer || !bearer->starts_with("Bearer ") || bearer->size() == 7) return error(401, "UNAUTHORIZED");
    // With exceptions turned off, malformed or empty bodies come back as a discarded value rather
    // than throwing, which gives the 400 below.
    auto input = json::parse(req.body, nullptr, false);
    if (input.is_discarded()) return error(400, "INVALID_REQUEST");
    std::string method = req.path.substr(prefix.size());

    json analysis;
    // These six methods share one reply shape; only its finding reflects the input.
    if (method == "analyzeUart" || method == "analyzePanic" || method == "analyzeAndroid" ||
        method == "analyzeSecurity" || method == "analyzeIphone" || method == "repairPlan")
        analysis = analysis_of(input);
    else if (method == "renderReport")
        analysis = report_of(input);
    else if (method == "compareReports")
        analysis = comparison_of(input);
    else if (method == "folders")
        analysis = {{"standIn", true}, {"notice", local_notice}, {"folders", json::array()}, {"canManage", false}};
    else if (method == "catalog")
        analysis = {{"standIn", true}, {"notice", local_notice}, {"items", json::array()}};
    // The demonstration keeps no pinout images: none to show, none taken in.
    else if (method == "image")
        return error(404, "CONTENT_NOT_FOUND");
    else if (method == "upload")
        return error(403, "FORBIDDEN");
    else
        return error(404, "NOT_FOUND");
    // Only the successful branches reach this point; every refusal has already returned.
    return FakeReply::json(200, json{{"analysis", analysis}}.dump());
}

} // namespace vade::standins
