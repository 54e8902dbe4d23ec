// The source tree's shape: includes point one way (base ← platform ←
// subsystems ← workspace ← shell ← main), the operating system is reached
// only from src/platform/, and each module's CMake dependencies are exactly
// what its includes show. A file that breaks one of these fails here with
// its name, so the rule does not erode one convenient include at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path src_dir = fs::path(VADE_SOURCE_DIR) / "src";

// Lower ranks are below higher ones; modules of one rank other than the
// lowest two never include each other.
const std::map<std::string, int> module_rank = {
    {"base", 0},    {"platform", 1}, {"auth", 2},      {"records", 2}, {"android", 2}, {"iphone", 2},
    {"serial", 2},  {"update", 2},   {"tools", 2},     {"workspace", 3}, {"shell", 4}, {"main", 5},
};

// Outside headers that only the platform layer may include.
const std::vector<std::string> platform_only_headers = {"fcntl.h", "unistd.h", "sys/", "curl/", "gtk/",
                                                        "webkit2/", "libsecret/"};

// Which linked library an outside header shows.
const std::vector<std::pair<std::string, std::string>> header_libraries = {
    {"curl/", "PkgConfig::CURL"},        {"sqlite3.h", "PkgConfig::SQLITE3"},
    {"libsecret/", "PkgConfig::SECRET"}, {"zip.h", "PkgConfig::LIBZIP"},
    {"zlib.h", "PkgConfig::ZLIB"},       {"openssl/", "PkgConfig::OPENSSL"},
    {"unicode/", "PkgConfig::ICU"},      {"nlohmann/", "nlohmann_json::nlohmann_json"},
    {"brotli/", "PkgConfig::BROTLI"},    {"sodium.h", "PkgConfig::SODIUM"},
    {"plist/", "PkgConfig::PLIST"},      {"libserialport.h", "PkgConfig::SERIALPORT"},
};

struct Include {
    bool quoted;
    std::string name;
};

std::vector<Include> includes_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<Include> out;
    for (std::string line; std::getline(in, line);) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 8, "#include") != 0) continue;
        auto open = line.find_first_of("\"<", start + 8);
        if (open == std::string::npos) continue;
        auto close = line.find(line[open] == '"' ? '"' : '>', open + 1);
        if (close == std::string::npos) continue;
        out.push_back({line[open] == '"', line.substr(open + 1, close - open - 1)});
    }
    return out;
}

bool is_source(const fs::path& p) { return p.extension() == ".cpp" || p.extension() == ".h"; }

// The module a file of src/ belongs to: its first folder, or "main".
std::string module_of(const fs::path& file) {
    auto rel = file.lexically_relative(src_dir);
    return rel.has_parent_path() ? rel.begin()->string() : "main";
}

bool inside_platform_linux(const fs::path& file) {
    auto rel = file.lexically_relative(src_dir).generic_string();
    return rel.starts_with("platform/linux/");
}

std::vector<fs::path> sources() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(src_dir))
        if (entry.is_regular_file() && is_source(entry.path())) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(IncludeDirection, QuotedIncludesPointDown) {
    for (const auto& file : sources()) {
        const std::string from = module_of(file);
        ASSERT_TRUE(module_rank.contains(from)) << file << " is in a folder with no place in the layout";
        for (const auto& inc : includes_of(file)) {
            if (!inc.quoted) continue;
            auto slash = inc.name.find('/');
            if (slash == std::string::npos) continue;   // the generated configuration header
            const std::string to = inc.name.substr(0, slash);
            if (!module_rank.contains(to)) continue;
            const int a = module_rank.at(from), b = module_rank.at(to);
            EXPECT_TRUE(b < a || to == from) << file << " includes \"" << inc.name << "\" against the direction";
            if (inc.name.starts_with("platform/linux/")) {
                EXPECT_TRUE(inside_platform_linux(file) || from == "main")
                    << file << " reaches into a platform implementation: \"" << inc.name << "\"";
            }
        }
    }
}

TEST(IncludeDirection, OperatingSystemOnlyBehindPlatform) {
    for (const auto& file : sources()) {
        if (module_of(file) == "platform") continue;
        for (const auto& inc : includes_of(file)) {
            if (inc.quoted) continue;
            for (const auto& prefix : platform_only_headers)
                EXPECT_FALSE(inc.name.starts_with(prefix)) << file << " includes <" << inc.name << ">";
        }
    }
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
    // A file that a subfolder's CMakeLists.txt names in an add_library of
    // its own is in that library, not in its module's.
    auto own_library = [](const fs::path& file) {
        for (auto dir = file.parent_path(); dir != src_dir && dir.has_parent_path(); dir = dir.parent_path()) {
            if (dir.parent_path() == src_dir) return false;
            std::ifstream in(dir / "CMakeLists.txt");
            std::stringstream text;
            text << in.rdbuf();
            const std::string all = text.str();
            for (auto at = all.find("add_library("); at != std::string::npos; at = all.find("add_library(", at + 1)) {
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
            for (const auto& [prefix, lib] : header_libraries)
                if (inc.name.starts_with(prefix)) s.libs.insert(lib);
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
