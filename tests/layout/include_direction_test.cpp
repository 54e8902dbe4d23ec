// The source tree's shape: includes point one way (base ← platform ←
// subsystems and tools ← workspace ← shell ← main), the operating system is
// reached only from src/platform/linux/, each module includes the standard
// library and the outside libraries named for it and nothing else, and each
// module's CMake dependencies are exactly what its includes show. A file that
// breaks one of these fails here with its name, so the rule does not erode
// one convenient include at a time.
//
// The includes are the ones the compiler reads: each translation unit of
// src/ is preprocessed with its own command from the build's
// compile_commands.json, and the compiler lists every include directive it
// met (-dI) beside the files it entered. So a directive split by a line
// continuation or comments, spelled %:include or #import, made by a macro,
// or hidden in a file of another extension is judged like any other.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = fs::path(VADE_SOURCE_DIR);
const fs::path src_dir = source_dir / "src";
const fs::path build_dir = fs::path(VADE_BUILD_DIR);

// Lower ranks are below higher ones; modules of one rank other than the
// lowest two never include each other.
const std::map<std::string, int> module_rank = {
    {"base", 0},    {"platform", 1}, {"auth", 2},  {"records", 2},   {"android", 2}, {"iphone", 2},
    {"serial", 2},  {"update", 2},   {"tools", 2}, {"workspace", 3}, {"shell", 4},   {"main", 5},
};

// The headers the build generates (the built-in constants, the pages' content
// security policy): the project headers outside a module folder.
const std::set<std::string, std::less<>> generated_headers = {"vade_config.h", "content_security_policy.h"};

// The headers of the C++ standard library: outside src/platform/linux/ the
// only outside headers besides each module's own libraries. The C headers
// (<signal.h>, <unistd.h> ...) and every other system header stay in the
// platform's Linux forms.
const std::set<std::string, std::less<>> standard_headers = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno", "cfenv",
    "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "codecvt", "compare", "complex",
    "concepts", "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint",
    "cstdio", "cstdlib", "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception", "execution",
    "expected", "filesystem", "format", "forward_list", "fstream", "functional", "future", "initializer_list",
    "iomanip", "ios", "iosfwd", "iostream", "istream", "iterator", "latch", "limits", "list", "locale", "map",
    "mdspan", "memory", "memory_resource", "mutex", "new", "numbers", "numeric", "optional", "ostream", "print",
    "queue", "random", "ranges", "ratio", "regex", "scoped_allocator", "semaphore", "set", "shared_mutex",
    "source_location", "span", "spanstream", "sstream", "stack", "stacktrace", "stdexcept", "stop_token",
    "streambuf", "string", "string_view", "syncstream", "system_error", "thread", "tuple", "type_traits",
    "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector",
    "version",
};

// The outside libraries, by the headers that show them and the name the
// module lists them under in its CMakeLists.txt. Asio is header-only and set
// up for every target, so no module lists it.
struct Library {
    std::string prefix;   // a header name, or a folder ending in '/'
    std::string name;
    bool listed = true;
};
const std::vector<Library> libraries = {
    {"curl/", "PkgConfig::CURL"},        {"sqlite3.h", "PkgConfig::SQLITE3"},
    {"libsecret/", "PkgConfig::SECRET"}, {"zip.h", "PkgConfig::LIBZIP"},
    {"zlib.h", "PkgConfig::ZLIB"},       {"openssl/", "PkgConfig::OPENSSL"},
    {"unicode/", "PkgConfig::ICU"},      {"nlohmann/", "nlohmann_json::nlohmann_json"},
    {"brotli/", "PkgConfig::BROTLI"},    {"sodium.h", "PkgConfig::SODIUM"},
    {"plist/", "PkgConfig::PLIST"},      {"libserialport.h", "PkgConfig::SERIALPORT"},
    {"libimobiledevice/", "PkgConfig::IMOBILEDEVICE"},
    {"asio.hpp", "asio", false},         {"asio/", "asio", false},
};

const Library* library_of(std::string_view header) {
    for (const auto& lib : libraries)
        if (lib.prefix.ends_with('/') ? header.starts_with(lib.prefix) : header == lib.prefix) return &lib;
    return nullptr;
}

// The outside libraries each module may include, besides the standard
// library. The platform's Linux forms may include any system header.
const std::map<std::string, std::set<std::string>> module_libraries = {
    {"base", {"nlohmann_json::nlohmann_json", "PkgConfig::ICU", "PkgConfig::OPENSSL", "asio"}},
    {"platform", {"PkgConfig::CURL", "PkgConfig::SECRET", "PkgConfig::SERIALPORT"}},
    {"tools", {"PkgConfig::LIBZIP", "PkgConfig::ZLIB"}},
    {"auth", {"asio"}},
    {"records", {"PkgConfig::SQLITE3"}},
    {"android", {"asio"}},
    {"iphone", {"PkgConfig::LIBZIP", "PkgConfig::PLIST", "PkgConfig::IMOBILEDEVICE"}},
    {"serial", {}},
    {"update", {"PkgConfig::OPENSSL", "PkgConfig::SODIUM"}},
    {"workspace", {}},
    {"shell", {"PkgConfig::BROTLI"}},
    {"main", {}},
};

// The module of a file given relative to src/: its first folder, or "main".
std::string module_of_relative(const fs::path& rel) {
    return rel.has_parent_path() ? rel.begin()->string() : "main";
}

bool is_under(const fs::path& path, const fs::path& dir) {
    auto rel = path.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// One compile command of compile_commands.json, split into its words.
struct Command {
    fs::path directory, file;
    std::vector<std::string> args;
};

std::vector<std::string> split_command(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < text.size()) word += text[++i];
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) out.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) out.push_back(std::move(word));
    return out;
}

// The compile of each translation unit under src/, once per file: the
// product's own, where a test target compiles the file again (against a
// test's constants, or only to check it).
std::vector<Command> source_commands() {
    std::ifstream in(build_dir / "compile_commands.json");
    const auto all = nlohmann::json::parse(in);
    std::map<fs::path, std::pair<Command, bool>> by_file;   // the command, and whether a test's
    for (const auto& entry : all) {
        Command c{entry.at("directory").get<std::string>(), fs::path(entry.at("file").get<std::string>()).lexically_normal(),
                  {}};
        if (!is_under(c.file, src_dir)) continue;
        c.args = entry.contains("arguments") ? entry.at("arguments").get<std::vector<std::string>>()
                                             : split_command(entry.at("command").get<std::string>());
        auto output = std::find(c.args.begin(), c.args.end(), "-o");
        const bool for_test = std::find(c.args.begin(), c.args.end(), "-fsyntax-only") != c.args.end() ||
                              (output != c.args.end() && output + 1 != c.args.end() &&
                               is_under((c.directory / output[1]).lexically_normal(), build_dir / "tests"));
        const fs::path file = c.file;
        auto it = by_file.find(file);
        if (it == by_file.end() || (it->second.second && !for_test)) by_file.insert_or_assign(file, std::pair{std::move(c), for_test});
    }
    std::vector<Command> out;
    for (auto& [file, c] : by_file) out.push_back(std::move(c.first));
    return out;
}

// The command that preprocesses `file` as `c` compiles its own source,
// listing each include directive: without the output, the precompiled
// header (it would hide what the file itself includes) or warnings.
std::vector<std::string> reading_args(const Command& c, const fs::path& file) {
    std::vector<std::string> out;
    const auto& a = c.args;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string& w = a[i];
        if (w == "-o" || w == "-MF" || w == "-MT" || w == "-MQ") {
            ++i;
            continue;
        }
        if (w == "-Xclang" && i + 3 < a.size() && a[i + 2] == "-Xclang" &&
            (a[i + 1] == "-include-pch" || (a[i + 1] == "-include" && a[i + 3].find("cmake_pch") != std::string::npos))) {
            i += 3;
            continue;
        }
        if (w == "-include" && i + 1 < a.size() && a[i + 1].find("cmake_pch") != std::string::npos) {
            ++i;
            continue;
        }
        if (w == "-c" || w == "-MD" || w == "-MMD" || w == "-fsyntax-only" || w == "-Winvalid-pch" ||
            w == "-fpch-instantiate-templates" || fs::path(w) == c.file)
            continue;
        out.push_back(w);
    }
    for (const char* w : {"-E", "-dI", "-w", "-o", "-"}) out.push_back(w);
    out.push_back(file.string());
    return out;
}

// The folders a command searches for headers: its own -I/-isystem/-iquote
// folders, and (`builtin`) the compiler's.
struct SearchDirs {
    std::vector<fs::path> quote, own, builtin;
};

std::string quoted_for_shell(std::string_view word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs argv in `dir`; its standard output and error, and whether it ended well.
std::pair<std::string, bool> run(const fs::path& dir, const std::vector<std::string>& argv) {
    std::string line = "cd " + quoted_for_shell(dir.string()) + " && exec";
    for (const auto& w : argv) line += " " + quoted_for_shell(w);
    line += " 2>&1 </dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return {"could not start the compiler", false};
    std::string out;
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    return {std::move(out), ::pclose(pipe) == 0};
}

std::vector<fs::path> builtin_dirs(const std::string& compiler) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<fs::path>> known;
    std::lock_guard lock(mutex);
    if (auto it = known.find(compiler); it != known.end()) return it->second;
    auto [out, ok] = run(build_dir, {compiler, "-x", "c++", "-std=c++2b", "-E", "-v", "-o", "/dev/null", "/dev/null"});
    std::vector<fs::path> dirs;
    std::istringstream lines(out);
    bool in_list = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#include <...> search starts here")) in_list = true;
        else if (line.starts_with("End of search list")) in_list = false;
        else if (in_list && line.starts_with(" ")) dirs.push_back(fs::weakly_canonical(line.substr(1)).lexically_normal());
    }
    return known[compiler] = dirs;
}

SearchDirs search_dirs(const fs::path& directory, const std::vector<std::string>& args) {
    SearchDirs out;
    auto at = [&](const std::string& d) { return (directory / d).lexically_normal(); };
    for (size_t i = 0; i < args.size(); ++i) {
        for (std::string_view flag : {"-iquote", "-isystem", "-idirafter", "-I"}) {
            if (!std::string_view(args[i]).starts_with(flag)) continue;
            std::string d = args[i].size() > flag.size() ? args[i].substr(flag.size()) : (i + 1 < args.size() ? args[++i] : "");
            (flag == "-iquote" ? out.quote : out.own).push_back(at(d));
            break;
        }
    }
    out.builtin = builtin_dirs(args.front());
    return out;
}

// An include directive as the compiler met it, and the file it read for it
// (empty when it found none).
struct Directive {
    fs::path from;
    std::string kind;   // include, import, include_next ...
    std::string spelled;
    bool angled = false;
    fs::path to;
    auto operator<=>(const Directive&) const = default;
};

// Where a raw string literal left open on a line of preprocessed code ends:
// `close` is its ")delim\"" while one is open, and empty otherwise. Raw
// strings are the only tokens of preprocessed code that span lines, and a
// line of one may read like a directive.
void follow_raw_strings(std::string_view line, std::string& close) {
    // Every raw string starts with R": the lines of a unit without one are
    // most of its output, and pass at the cost of one search.
    if (close.empty() && line.find("R\"") == std::string_view::npos) return;
    auto word_before = [&](size_t i) {
        size_t start = i;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '_')) --start;
        return line.substr(start, i - start);
    };
    for (size_t i = 0; i < line.size(); ++i) {
        if (!close.empty()) {
            const auto end = line.find(close, i);
            if (end == std::string_view::npos) return;
            i = end + close.size() - 1;
            close.clear();
            continue;
        }
        const char c = line[i];
        if (c != '"' && c != '\'') continue;
        const auto prefix = word_before(i);
        if (c == '"' && (prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR")) {
            const auto open = line.find('(', i);
            if (open == std::string_view::npos) return;
            close = ")" + std::string(line.substr(i + 1, open - i - 1)) + "\"";
            i = open;
            continue;
        }
        // A quote after a number or a name is a digit separator.
        if (c == '\'' && !prefix.empty() && prefix != "u8" && prefix != "u" && prefix != "U" && prefix != "L") continue;
        for (++i; i < line.size() && line[i] != c; ++i)
            if (line[i] == '\\') ++i;
    }
}

// The directives of a preprocessed translation unit, read from the line
// markers (which file the output is in) and -dI's copies of the directives.
// A header entered once and skipped after (include guards, #pragma once)
// has no marker the second time: it is found again along the search path.
// Only the directives of files under `project` are kept: what an outside
// header includes is its library's business.
std::vector<Directive> parse_preprocessed(std::string_view out, const fs::path& directory, const SearchDirs& dirs,
                                          const fs::path& project) {
    std::vector<Directive> found;
    // A marker names a file as the compiler spelled it; the thousands of
    // markers of a unit name a few hundred files.
    struct File {
        fs::path path;
        bool ours;
    };
    std::map<std::string, File, std::less<>> paths;
    auto path_of = [&](std::string_view line) -> const std::string* {
        auto open = line.find('"');
        auto close = line.rfind('"');
        if (open == std::string_view::npos || close <= open) return nullptr;
        std::string_view raw = line.substr(open + 1, close - open - 1);
        auto it = paths.find(raw);
        if (it == paths.end()) {
            std::string name;
            for (size_t i = 0; i < raw.size(); ++i) name += raw[i] == '\\' && i + 1 < raw.size() ? raw[++i] : raw[i];
            fs::path path = name.starts_with("<") ? fs::path(name) : (directory / name).lexically_normal();
            const bool ours = is_under(path, project);
            it = paths.emplace(std::string(raw), File{std::move(path), ours}).first;
        }
        return &it->first;
    };
    std::vector<const std::string*> stack;
    std::set<const std::string*> entered;
    std::optional<size_t> pending;
    std::string raw_close;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string_view::npos) end = out.size();
        std::string_view line = out.substr(at, end - at);
        at = end + 1;
        if (!raw_close.empty() || line.empty() || line.front() != '#') {
            if (!line.empty()) pending.reset();
            follow_raw_strings(line, raw_close);
            continue;
        }
        if (line.starts_with("# ") && line.size() > 2 && line[2] >= '0' && line[2] <= '9') {
            const std::string* file = path_of(line);
            if (!file) continue;
            std::string_view flags = line.substr(line.rfind('"') + 1);
            if (flags.starts_with(" 1")) {
                if (pending) found[*pending].to = paths.at(*file).path;
                pending.reset();
                entered.insert(file);
                stack.push_back(file);
            } else if (flags.starts_with(" 2")) {
                // Back in the file that included the one left, whatever
                // name the marker gives it: GCC returns from its
                // command-line file to a "<command-line>" it never entered.
                pending.reset();
                if (!stack.empty()) stack.pop_back();
                if (stack.empty()) stack.push_back(file);
            } else if (stack.empty()) {
                stack.push_back(file);
            }
            continue;
        }
        pending.reset();
        // Outside a raw string, a line of preprocessed code that starts
        // with '#' is a marker or a directive: -dI's copy of an include.
        // Clang notes its copies; GCC does not.
        constexpr std::string_view clang_note = " /* clang -E -dI */";
        if (stack.empty() || !paths.at(*stack.back()).ours) continue;
        if (line.ends_with(clang_note)) line.remove_suffix(clang_note.size());
        auto space = line.find(' ');
        if (space == std::string_view::npos || space + 2 > line.size()) continue;
        std::string kind(line.substr(1, space - 1));
        if (kind != "include" && kind != "import" && kind != "include_next" && kind != "__include_macros") continue;
        char open = line[space + 1];
        if ((open != '<' && open != '"') || line.back() != (open == '<' ? '>' : '"')) continue;
        found.push_back({paths.at(*stack.back()).path, kind, std::string(line.substr(space + 2, line.size() - space - 3)),
                         open == '<', {}});
        pending = found.size() - 1;
    }
    // A skipped header was entered earlier, under its search path's name.
    std::set<fs::path> entered_paths;
    for (const auto* file : entered) entered_paths.insert(paths.at(*file).path);
    for (auto& d : found) {
        if (!d.to.empty()) continue;
        std::vector<fs::path> order;
        if (!d.angled) {
            order.push_back(d.from.parent_path());
            order.insert(order.end(), dirs.quote.begin(), dirs.quote.end());
        }
        order.insert(order.end(), dirs.own.begin(), dirs.own.end());
        order.insert(order.end(), dirs.builtin.begin(), dirs.builtin.end());
        for (const auto& dir : order)
            if (auto candidate = (dir / d.spelled).lexically_normal(); entered_paths.contains(candidate)) {
                d.to = candidate;
                break;
            }
    }
    return found;
}

struct Reading {
    std::vector<Directive> directives;
    SearchDirs dirs;
    std::string error;   // empty when the compiler read the file
};

Reading read_includes(const Command& c, const fs::path& file, const fs::path& project) {
    Reading r;
    auto args = reading_args(c, file);
    r.dirs = search_dirs(c.directory, args);
    auto [out, ok] = run(c.directory, args);
    if (!ok) {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.find(" error: ") != std::string::npos) r.error += line + "\n";
        if (r.error.empty()) r.error = "the compiler failed";
        return r;
    }
    r.directives = parse_preprocessed(out, c.directory, r.dirs, project);
    return r;
}

// Runs `work(i)` for i in [0, n) on a few threads: CI machines have two
// cores, and the compiler waits on the disk as much as on them.
template <class F>
void for_each_parallel(size_t n, F work) {
    std::atomic<size_t> next = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::clamp(std::thread::hardware_concurrency(), 1U, 4U); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < n;) work(i);
        });
    for (auto& t : pool) t.join();
}

// Where the file the compiler read comes from: a module's folder under the
// project's src/, the build's generated headers, or outside, named as it
// would be included from the search folder that holds it.
struct Header {
    enum Kind { Project, Generated, Outside } kind;
    std::string name;
    bool builtin = false;   // found in the compiler's own folders, not a command's
};

Header header_of(const fs::path& path, const fs::path& src, const SearchDirs& dirs) {
    if (is_under(path, src)) return {Header::Project, path.lexically_relative(src).generic_string()};
    if (is_under(path, build_dir / "generated")) return {Header::Generated, path.filename().string()};
    const fs::path* best = nullptr;
    bool builtin = false;
    for (const auto* list : {&dirs.own, &dirs.quote, &dirs.builtin})
        for (const auto& d : *list)
            if (is_under(path, d) && (!best || d.native().size() > best->native().size())) {
                best = &d;
                builtin = list == &dirs.builtin;
            }
    return {Header::Outside, best ? path.lexically_relative(*best).generic_string() : path.string(), builtin};
}

// Why a directive of a project file (given relative to `src`) breaks the
// layout, or nullopt when it keeps to it.
std::optional<std::string> refusal(const Directive& d, const fs::path& src, const SearchDirs& dirs) {
    const fs::path rel = d.from.lexically_relative(src);
    const std::string from = module_of_relative(rel);
    if (!module_rank.contains(from)) return "is in a folder with no place in the layout";
    if (d.kind != "include") return "is not an #include";
    if (d.to.empty()) return "names a header the compiler read under another name";
    const bool in_linux = rel.generic_string().starts_with("platform/linux/");
    const Header h = header_of(d.to, src, dirs);

    if (h.kind == Header::Project) {
        if (d.angled) return "includes a project header with angle brackets";
        if (d.spelled.starts_with("./") || d.spelled.starts_with("../") || d.spelled.find("/../") != std::string::npos)
            return "climbs folders; name the header from src/";
        if (d.spelled != h.name) return "names no module of src/";
        const std::string to = module_of_relative(h.name);
        if (!module_rank.contains(to)) return "names no module of src/";
        if (module_rank.at(to) >= module_rank.at(from) && to != from) return "includes against the direction";
        if (h.name.starts_with("platform/linux/") && !in_linux && from != "main")
            return "reaches into a platform implementation";
        return std::nullopt;
    }
    if (h.kind == Header::Generated) {
        if (d.angled) return "includes a project header with angle brackets";
        if (d.spelled != h.name || !generated_headers.contains(h.name)) return "names no generated header by its name";
        return std::nullopt;
    }
    if (!d.angled) return "names an outside header in quotes";
    if (in_linux || (h.builtin && standard_headers.contains(h.name))) return std::nullopt;
    const Library* lib = library_of(h.name);
    if (lib && module_libraries.at(from).contains(lib->name)) return std::nullopt;
    return lib ? "includes a library its module does not name" : "includes an outside header kept to src/platform/linux/";
}

// Every directive the compiler met in the project's own files, over every
// translation unit of src/ and every header of src/ none of them reached.
struct TreeReading {
    std::set<Directive> directives;
    std::map<fs::path, SearchDirs> dirs_of;   // by the file whose directives they resolve
    std::vector<std::string> errors;
};

const TreeReading& tree_reading() {
    static const TreeReading reading = [] {
        TreeReading t;
        std::mutex mutex;
        std::set<fs::path> reached;
        auto keep = [&](const fs::path& file, Reading r) {
            std::lock_guard lock(mutex);
            if (!r.error.empty()) t.errors.push_back(file.string() + " does not preprocess:\n" + r.error);
            for (auto& d : r.directives) {
                    reached.insert(d.from);
                t.dirs_of.try_emplace(d.from, r.dirs);
                t.directives.insert(std::move(d));
            }
        };
        const auto commands = source_commands();
        for_each_parallel(commands.size(), [&](size_t i) { keep(commands[i].file, read_includes(commands[i], commands[i].file, src_dir)); });

        // A header that no translation unit reads is read on its own, with
        // the command of a source beside it.
        std::vector<std::pair<fs::path, const Command*>> alone;
        for (const auto& entry : fs::recursive_directory_iterator(src_dir)) {
            const auto& p = entry.path();
            if (!entry.is_regular_file() || p.filename() == "CMakeLists.txt" || p.extension() == ".cpp") continue;
            if (reached.contains(p)) continue;
            const Command* near = nullptr;
            for (const auto& c : commands)
                if (c.file.parent_path() == p.parent_path() || (!near && is_under(p, c.file.parent_path()))) near = &c;
            if (!near) t.errors.push_back(p.string() + " is a header beside no compiled source");
            else alone.emplace_back(p, near);
        }
        for_each_parallel(alone.size(), [&](size_t i) { keep(alone[i].first, read_includes(*alone[i].second, alone[i].first, src_dir)); });
        return t;
    }();
    return reading;
}

TEST(IncludeDirection, EveryIncludeKeepsToTheLayout) {
    const auto& t = tree_reading();
    for (const auto& e : t.errors) ADD_FAILURE() << e;
    EXPECT_GT(t.directives.size(), 0U);
    for (const auto& d : t.directives)
        if (auto why = refusal(d, src_dir, t.dirs_of.at(d.from)))
            ADD_FAILURE() << d.from.string() << ": #" << d.kind << " " << (d.angled ? '<' : '"') << d.spelled
                          << (d.angled ? '>' : '"') << " (" << d.to.string() << ") " << *why;
}

// A file written under a copy of the layout and read with the command of a
// real source of its folder, so it sees the outside libraries (and only
// those) that its module's sources see.
struct Case {
    const char* file;   // relative to src/
    const char* text;
    const char* beside_file = nullptr;   // another file of the case, included by `file`
    const char* beside_text = nullptr;
};

// Why the case's file breaks the layout (the first reason), or nullopt.
std::optional<std::string> case_refusal(const Case& c, const std::vector<Command>& commands) {
    vade::testing::TempDir tmp;
    const fs::path src = tmp.path() / "src";
    // The project headers the cases name, empty.
    for (const char* stub : {"workspace/road.h", "shell/commands.h", "shell/startup.h", "shell/road.h",
                             "iphone/iphone_list.h", "platform/files.h", "platform/linux/gtk_shell.h"}) {
        fs::create_directories((src / stub).parent_path());
        std::ofstream(src / stub) << "#pragma once\n";
    }
    auto write = [&](const char* rel, const char* text) {
        fs::create_directories((src / rel).parent_path());
        std::ofstream(src / rel) << text << "\n";
    };
    write(c.file, c.text);
    if (c.beside_file) write(c.beside_file, c.beside_text);

    const fs::path real = src_dir / c.file;
    const Command* near = nullptr;
    for (const auto& cmd : commands) {
        if (cmd.file == real) near = &cmd;
        else if (!near && cmd.file.parent_path() == real.parent_path()) near = &cmd;
    }
    for (const auto& cmd : commands)
        if (!near && cmd.file == src_dir / "main.cpp") near = &cmd;
    if (!near) return "has no command";
    Command fake = *near;
    for (auto& w : fake.args) {
        if (w == "-I" + src_dir.string()) w = "-I" + src.string();
    }
    Reading r = read_includes(fake, src / c.file, src);
    if (!r.error.empty()) return "does not compile";
    for (const auto& d : r.directives)
        if (auto why = refusal(d, src, r.dirs)) return why;
    return std::nullopt;
}

template <size_t N>
std::vector<std::optional<std::string>> case_refusals(const Case (&cases)[N], const std::vector<Command>& commands) {
    std::vector<std::optional<std::string>> out(N);
    for_each_parallel(N, [&](size_t i) { out[i] = case_refusal(cases[i], commands); });
    return out;
}

TEST(IncludeDirection, RefusesEachWayAround) {
    const auto commands = source_commands();
    const Case refused[] = {
        {"shell/commands.cpp", "#include \"../workspace/road.h\""},
        {"shell/commands.cpp", "#include \"./commands.h\""},
        {"shell/commands.cpp", "#include <workspace/road.h>"},
        {"update/release.cpp", "#include <vade_config.h>"},
        {"workspace/road.cpp", "#include \"shell/commands.h\""},
        {"android/adb_devices.cpp", "#include \"iphone/iphone_list.h\""},
        {"base/json.cpp", "#include \"platform/files.h\""},
        {"shell/startup.cpp", "#include \"platform/linux/gtk_shell.h\""},
        {"shell/startup.cpp", "#include \"road.h\""},
        {"shell/startup.cpp", "#include <unistd.h>"},
        {"shell/startup.cpp", "#include <sys/stat.h>"},
        {"shell/startup.cpp", "#include <signal.h>"},
        {"shell/startup.cpp", "#include <poll.h>"},
        {"shell/startup.cpp", "#include <pthread.h>"},
        {"shell/startup.cpp", "#include <dirent.h>"},
        {"shell/startup.cpp", "#include <spawn.h>"},
        {"shell/startup.cpp", "#include <glib.h>"},
        {"shell/startup.cpp", "#include <gio/gio.h>"},
        {"shell/startup.cpp", "#include <gtk/gtk.h>"},
        {"shell/startup.cpp", "#include <stdio.h>"},
        {"records/store.cpp", "#include <curl/curl.h>"},
        {"serial/line_assembler.cpp", "#include <nlohmann/json.hpp>"},
        {"platform/process.h", "#include <sys/types.h>"},
        {"platform/process.cpp", "#include <pthread.h>"},
        {"auth/credential_vault.cpp", "#include <libsecret/secret.h>"},
        {"shell/startup.cpp", "#include <webkit2/webkit2.h>"},
        {"extra/thing.cpp", "#include <vector>"},
        // The compiler's intrinsics are outside headers like any other.
        {"android/usage_stats.cpp", "#include <emmintrin.h>"},
        {"android/usage_stats.cpp", "#include <immintrin.h>"},
        // Forms a reading of the text would not see.
        {"shell/startup.cpp", "#include \\\n  <unistd.h>"},
        {"shell/startup.cpp", "#\\\ninclude <unistd.h>"},
        {"shell/startup.cpp", "/* before */ #include <unistd.h>"},
        {"shell/startup.cpp", "# /* inside */ include /* and after */ <unistd.h>"},
        {"shell/startup.cpp", "%:include <unistd.h>"},
        {"shell/startup.cpp", "#import <unistd.h>"},
        {"shell/startup.cpp", "#import <vector>"},
        {"shell/startup.cpp", "#include_next <vector>"},
        {"shell/startup.cpp", "#define H <unistd.h>\n#include H"},
        {"shell/startup.cpp", "#define S(x) #x\n#define H(x) S(x)\n#include H(unistd.h)"},
        {"shell/startup.cpp", "#if __has_include(<unistd.h>)\n#include <unistd.h>\n#endif"},
        {"shell/startup.cpp", "#include <nlohmann/../unistd.h>"},
        {"shell/startup.cpp", "#include </usr/include/unistd.h>"},
        {"shell/startup.cpp", "#include \"shell/../workspace/road.h\""},
        // Included once through the standard library, then again directly.
        {"shell/startup.cpp", "#include <thread>\n#include <pthread.h>"},
        {"shell/startup.cpp", "#include \"shell/tables.inc\"", "shell/tables.inc", "#include <unistd.h>"},
        {"shell/startup.cpp", "#include \"shell/startup.hpp\"", "shell/startup.hpp", "#include <sys/stat.h>"},
        {"shell/startup.cpp", "#include \"shell/startup.ipp\"", "shell/startup.ipp", "#include \"workspace/../shell/commands.h\""},
        {"workspace/road.cpp", "#include \"workspace/arms.inc\"", "workspace/arms.inc", "#include \"shell/commands.h\""},
    };
    const auto refusals = case_refusals(refused, commands);
    for (size_t i = 0; i < std::size(refused); ++i)
        EXPECT_TRUE(refusals[i].has_value()) << refused[i].file << ":\n" << refused[i].text;

    const Case kept[] = {
        {"shell/startup.cpp", "#include <vector>"},
        {"shell/startup.cpp", "#include <csignal>"},
        {"shell/startup.cpp", "#include \"vade_config.h\""},
        {"shell/startup.cpp", "#include \"workspace/road.h\""},
        {"shell/startup.cpp", "#include \"shell/startup.h\""},
        {"main.cpp", "#include \"platform/linux/gtk_shell.h\""},
        {"platform/linux/process.cpp", "#include <spawn.h>"},
        {"platform/linux/gtk_shell.cpp", "#include <gio/gio.h>"},
        {"platform/linux/vault_libsecret.cpp", "#include <libsecret/secret.h>"},
        {"platform/http_client.cpp", "#include <curl/curl.h>"},
        {"records/sqlite.cpp", "#include <sqlite3.h>"},
        {"auth/callback_server.cpp", "#include <asio.hpp>"},
        // The compiler reads these as the plain form.
        {"shell/startup.cpp", "#  include <vector>"},
        {"shell/startup.cpp", "  #include <vector>"},
        {"shell/startup.cpp", "#include  <vector>"},
        {"shell/startup.cpp", "# include \"shell/startup.h\""},
        {"shell/startup.cpp", "%:include <vector>\n#include \\\n\"shell/startup.h\""},
        // No include at all, however it looks.
        {"shell/startup.cpp", "// #  include <unistd.h> in a comment is no include"},
        {"shell/startup.cpp", "/*\n#include <unistd.h>\n*/"},
        {"shell/startup.cpp", "#if 0\n#include <unistd.h>\n#endif"},
        {"shell/startup.cpp", "const char* text = R\"(\n#include <unistd.h>\n)\";"},
        {"shell/startup.cpp", "#if __has_include(<unistd.h>)\n#endif"},
        {"shell/startup.cpp", "#include \"shell/tables.inc\"", "shell/tables.inc", "#include <string>"},
    };
    const auto keepings = case_refusals(kept, commands);
    for (size_t i = 0; i < std::size(kept); ++i)
        EXPECT_EQ(keepings[i], std::nullopt) << kept[i].file << ":\n" << kept[i].text;
}


// The include folders of GTK, WebKit, GLib and libsecret reach only the
// platform library, whose Linux forms use them: anywhere else an include of
// theirs does not compile.
TEST(IncludeDirection, DesktopLibrariesStayInThePlatform) {
    for (const auto& c : source_commands()) {
        if (is_under(c.file, src_dir / "platform")) continue;
        for (const auto& w : c.args)
            for (const char* folder : {"glib-2.0", "gtk-3.0", "webkitgtk", "libsecret", "gio-unix", "libsoup"})
                if (w.find(folder) != std::string::npos) ADD_FAILURE() << c.file.string() << " is compiled with " << w;
    }
}

// vade_module(<name> DEPS ... LIBS ... PRIVATE_LIBS ...) as written in src/<name>/CMakeLists.txt.
struct Declared {
    std::set<std::string> deps, libs;
};

std::map<std::string, Declared> declared_modules() {
    std::map<std::string, Declared> out;
    for (const auto& entry : fs::directory_iterator(src_dir)) {
        auto list = entry.path() / "CMakeLists.txt";
        if (!entry.is_directory() || !fs::exists(list)) continue;
        std::ifstream in(list);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        auto at = all.find("vade_module(");
        if (at == std::string::npos) continue;
        auto end = all.find(')', at);
        std::istringstream words(all.substr(at + 12, end - at - 12));
        std::string name, word, section;
        words >> name;
        Declared d;
        while (words >> word) {
            if (word == "DEPS" || word == "LIBS" || word == "PRIVATE_LIBS") {
                section = word;
                continue;
            }
            if (section == "DEPS") d.deps.insert(word.starts_with("vade_") ? word.substr(5) : word);
            if (section == "LIBS" || section == "PRIVATE_LIBS") d.libs.insert(word);
        }
        out[name] = d;
    }
    return out;
}

TEST(IncludeDirection, ModuleDependenciesAreWhatIncludesShow) {
    // A file that a subfolder's CMakeLists.txt names in an add_library or
    // add_executable of its own is in that target, not in its module's.
    auto own_library = [](const fs::path& file) {
        for (auto dir = file.parent_path(); dir != src_dir && dir.has_parent_path(); dir = dir.parent_path()) {
            if (dir.parent_path() == src_dir) return false;
            std::ifstream in(dir / "CMakeLists.txt");
            std::stringstream text;
            text << in.rdbuf();
            const std::string all = text.str();
            for (const char* command : {"add_library(", "add_executable("})
                for (auto at = all.find(command); at != std::string::npos; at = all.find(command, at + 1)) {
                    const std::string call = all.substr(at, all.find(')', at) - at);
                    if (call.find(file.filename().string()) != std::string::npos) return true;
                }
        }
        return false;
    };
    const auto& t = tree_reading();
    std::map<std::string, Declared> shown;
    for (const auto& d : t.directives) {
        const std::string from = module_of_relative(d.from.lexically_relative(src_dir));
        if (from == "main" || own_library(d.from) || d.to.empty()) continue;
        auto& s = shown[from];
        const Header h = header_of(d.to, src_dir, t.dirs_of.at(d.from));
        if (h.kind == Header::Project) {
            std::string to = module_of_relative(h.name);
            if (module_rank.contains(to) && to != from) s.deps.insert(to);
        } else if (h.kind == Header::Outside) {
            if (const Library* lib = library_of(h.name); lib && lib->listed) s.libs.insert(lib->name);
        }
    }
    auto declared = declared_modules();
    for (const auto& [name, s] : shown) {
        if (!declared.contains(name)) {
            ADD_FAILURE() << "src/" << name << " has sources but no vade_module";
            continue;
        }
        EXPECT_EQ(declared[name].deps, s.deps) << "DEPS of src/" << name << "/CMakeLists.txt";
        EXPECT_EQ(declared[name].libs, s.libs) << "LIBS of src/" << name << "/CMakeLists.txt";
    }
}

} // namespace
