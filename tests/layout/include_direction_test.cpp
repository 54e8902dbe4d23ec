// The source tree's shape: includes point one way (base ← platform ←
// subsystems and tools ← workspace ← shell ← main), the operating system is
// reached only from src/platform/linux/, each module includes the standard
// library and the outside libraries named for it and nothing else, and each
// module's CMake dependencies are exactly what its includes show. A file that breaks one of these fails here with
// its name, so the rule does not erode one convenient include at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path src_dir = fs::path(VADE_SOURCE_DIR) / "src";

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

struct Include {
    bool quoted;
    std::string name;
};

// A line that is an include directive, however it is spaced; nullopt for
// any other line.
std::optional<std::string_view> directive(std::string_view line) {
    auto at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos || line[at] != '#') return std::nullopt;
    auto word = line.find_first_not_of(" \t", at + 1);
    if (word == std::string_view::npos || line.compare(word, 7, "include") != 0) return std::nullopt;
    return line.substr(word + 7);
}

std::optional<Include> parse_include(std::string_view rest) {
    auto open = rest.find_first_of("\"<");
    if (open == std::string_view::npos) return std::nullopt;
    auto close = rest.find(rest[open] == '"' ? '"' : '>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return Include{rest[open] == '"', std::string(rest.substr(open + 1, close - open - 1))};
}

// The module of a file given relative to src/: its first folder, or "main".
std::string module_of_relative(const fs::path& rel) {
    return rel.has_parent_path() ? rel.begin()->string() : "main";
}

std::string first_folder(std::string_view name) {
    auto slash = name.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

// Why an include line of a file (relative to src/) breaks the layout, or
// nullopt when it keeps to it. Lines that are no include are kept.
std::optional<std::string> refusal(const fs::path& rel, std::string_view line) {
    auto rest = directive(line);
    if (!rest) return std::nullopt;
    // One spelling, so that every include is read as the compiler reads it.
    if (!line.starts_with("#include ") || (rest->size() < 2 || (*rest)[1] == ' '))
        return "is not written as #include \"...\" or #include <...>";
    auto inc = parse_include(*rest);
    if (!inc) return "names no header";
    const std::string from = module_of_relative(rel);
    if (!module_rank.contains(from)) return "is in a folder with no place in the layout";
    const bool in_linux = rel.generic_string().starts_with("platform/linux/");
    const std::string folder = first_folder(inc->name);

    if (inc->quoted) {
        if (inc->name.starts_with("./") || inc->name.starts_with("../") || inc->name.find("/../") != std::string::npos)
            return "climbs folders; name the header from src/";
        if (generated_headers.contains(inc->name)) return std::nullopt;
        if (!module_rank.contains(folder)) return "names no module of src/";
        if (module_rank.at(folder) >= module_rank.at(from) && folder != from) return "includes against the direction";
        if (inc->name.starts_with("platform/linux/") && !in_linux && from != "main")
            return "reaches into a platform implementation";
        return std::nullopt;
    }
    if (generated_headers.contains(inc->name) || module_rank.contains(folder))
        return "includes a project header with angle brackets";
    if (in_linux || standard_headers.contains(inc->name)) return std::nullopt;
    const Library* lib = library_of(inc->name);
    if (lib && module_libraries.at(from).contains(lib->name)) return std::nullopt;
    return lib ? "includes a library its module does not name" : "includes an outside header kept to src/platform/linux/";
}

std::vector<Include> includes_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<Include> out;
    for (std::string line; std::getline(in, line);)
        if (auto rest = directive(line))
            if (auto inc = parse_include(*rest)) out.push_back(*inc);
    return out;
}

bool is_source(const fs::path& p) { return p.extension() == ".cpp" || p.extension() == ".h"; }

// The module a file of src/ belongs to: its first folder, or "main".
std::string module_of(const fs::path& file) { return module_of_relative(file.lexically_relative(src_dir)); }

std::vector<fs::path> sources() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(src_dir))
        if (entry.is_regular_file() && is_source(entry.path())) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(IncludeDirection, EveryIncludeKeepsToTheLayout) {
    for (const auto& file : sources()) {
        std::ifstream in(file);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (auto why = refusal(file.lexically_relative(src_dir), line))
                ADD_FAILURE() << file.string() << ":" << number << " " << *why << ": " << line;
        }
    }
}

TEST(IncludeDirection, RefusesEachWayAround) {
    struct Case {
        const char* file;   // relative to src/
        const char* line;
    };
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
        {"android/usage_stats.cpp", "#include <emmintrin.h>"},
        {"android/usage_stats.cpp", "#include <immintrin.h>"},
        {"shell/startup.cpp", "#  include <vector>"},
        {"shell/startup.cpp", "  #include <vector>"},
        {"shell/startup.cpp", "#include  <vector>"},
        {"shell/startup.cpp", "# include \"shell/startup.h\""},
        {"extra/thing.cpp", "#include <vector>"},
    };
    for (const auto& c : refused) EXPECT_TRUE(refusal(c.file, c.line).has_value()) << c.file << ": " << c.line;

    const Case kept[] = {
        {"shell/startup.cpp", "#include <vector>"},
        {"shell/startup.cpp", "#include <csignal>"},
        {"shell/startup.cpp", "#include \"vade_config.h\""},
        {"shell/startup.cpp", "#include \"workspace/road.h\""},
        {"shell/startup.cpp", "#include \"shell/startup.h\""},
        {"main.cpp", "#include \"platform/linux/gtk_shell.h\""},
        {"platform/linux/process.cpp", "#include <spawn.h>"},
        {"platform/linux/gtk_shell.cpp", "#include <gio/gio.h>"},
        {"platform/http_client.cpp", "#include <curl/curl.h>"},
        {"records/sqlite.cpp", "#include <sqlite3.h>"},
        {"auth/callback_server.cpp", "#include <asio.hpp>"},
        {"shell/startup.cpp", "// #  include <unistd.h> in a comment is no include"},
    };
    for (const auto& c : kept) EXPECT_EQ(refusal(c.file, c.line), std::nullopt) << c.file << ": " << c.line;
}

// vade_module(<name> DEPS ... LIBS ...) as written in src/<name>/CMakeLists.txt.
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
            if (word == "DEPS" || word == "LIBS") {
                section = word;
                continue;
            }
            if (section == "DEPS") d.deps.insert(word.starts_with("vade_") ? word.substr(5) : word);
            if (section == "LIBS") d.libs.insert(word);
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
    std::map<std::string, Declared> shown;
    for (const auto& file : sources()) {
        const std::string from = module_of(file);
        if (from == "main" || own_library(file)) continue;
        auto& s = shown[from];
        for (const auto& inc : includes_of(file)) {
            if (inc.quoted) {
                auto slash = inc.name.find('/');
                if (slash == std::string::npos) continue;
                std::string to = inc.name.substr(0, slash);
                if (module_rank.contains(to) && to != from) s.deps.insert(to);
                continue;
            }
            if (const Library* lib = library_of(inc.name); lib && lib->listed) s.libs.insert(lib->name);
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
