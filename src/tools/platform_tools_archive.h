// Taking the few files the workbench uses out of the platform-tools package
// (a ZIP held in memory) into a fresh staging folder. Anything that does not
// look like the package is refused: a missing or doubled entry, a link, an
// oversized entry, a program that is not a Linux executable.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vade {

inline constexpr std::string_view zip_invalid = "O ZIP do Google é inválido.";
inline constexpr std::string_view staging_unavailable = "Não foi possível preparar o ADB.";
inline constexpr std::string_view package_incomplete = "O pacote está incompleto ou possui entradas duplicadas.";
inline constexpr std::string_view zip_entry_invalid = "Entrada de ZIP inválida.";
inline constexpr std::string_view tool_entry_invalid = "Entrada de ferramenta inválida.";
inline constexpr std::string_view extraction_interrupted = "Extração interrompida.";
inline constexpr std::string_view package_not_executable = "O pacote não contém executáveis Windows válidos.";
inline constexpr std::string_view tool_create_failed = "Não foi possível gravar a ferramenta.";
inline constexpr std::string_view tool_write_failed = "A gravação da ferramenta falhou.";

// The most one entry may hold, declared or read.
inline constexpr std::size_t platform_tools_entry_cap = 32 * 1024 * 1024;

// One file taken from the package: found as "platform-tools/" + name.
struct PlatformToolsFile {
    std::string_view name;
    bool program;   // required, an ELF executable, written 0755; else optional, 0644
};

// The package's files in the order they are taken.
std::span<const PlatformToolsFile> platform_tools_files();

// The programs that make an installed folder complete.
bool is_platform_tools_program(std::string_view name);

// Writes the wanted entries of `archive` at the top of `staging` (made with
// its missing ancestors), each created new and flushed, then flushes the
// folder. The failure is the sentence the page shows; the caller removes
// the staging folder.
std::expected<void, std::string> extract_platform_tools(std::string_view archive,
                                                        const std::filesystem::path& staging);

} // namespace vade
