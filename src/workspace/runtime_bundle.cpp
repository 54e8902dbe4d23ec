/*
 * Unpacks a gzip-compressed runtime bundle into a folder under the data directory named by the
 * SHA-256 of the compressed bytes. The decompressed stream holds a 4-byte little-endian manifest
 * length, a JSON manifest of each file's path, size and SHA-256, then each file's bytes back to
 * back in manifest order. Each file is size-capped, path-checked, hashed and checked for links. It
 * is then skipped if already identical, or written with a mode judged from its first bytes.
 * RuntimeUnpacker::ensure wraps this so concurrent callers share one attempt and a success is
 * remembered.
 */
#include "workspace/runtime_bundle.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/json.h"
#include "base/sha256.h"
#include "platform/process.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

// Caps on the announced manifest length and on each file's size, checked before any buffer is
// sized to them, so a large announced length cannot make the reader allocate that much.
constexpr std::uint32_t max_manifest = 1'048'576;
constexpr std::uint64_t max_file = 134'217'728;

constexpr const char* runtime_invalid = "Runtime inválido.";
constexpr const char* manifest_invalid = "Manifesto inválido.";
constexpr const char* manifest_incomplete = "Manifesto incompleto.";
constexpr const char* path_invalid = "Caminho de runtime inválido.";
constexpr const char* runtime_incomplete = "Runtime incompleto.";
constexpr const char* integrity_invalid = "Integridade do runtime inválida.";
constexpr const char* link_refused = "O diretório do runtime contém um vínculo não permitido.";
constexpr const char* cannot_prepare = "Não foi possível preparar o runtime.";
constexpr const char* cannot_write = "Não foi possível gravar o runtime.";

// Reads the decompressed stream in exact amounts.
class GzipStream {
public:
    // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer rather than a raw zlib
    // stream; if initialisation fails, ok_ stays false and every read answers false.
    explicit GzipStream(std::span<const std::uint8_t> in) {
        z_.next_in = const_cast<Bytef*>(in.data());
        z_.avail_in = static_cast<uInt>(in.size());
        ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipStream() {
        if (ok_) inflateEnd(&z_);
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // False when the stream ends or breaks before `n` bytes.
    bool read(std::string& out, std::size_t n) {
        out.resize(n);
        std::size_t got = 0;
        while (got < n) {
            if (!ok_ || ended_) return false;
            // avail_out is a zlib uInt, so a large request is fed in pieces of at most 2^30 bytes;
            // got counts only what each inflate call actually filled.
            std::size_t want = std::min<std::size_t>(n - got, 1u << 30);
            z_.next_out = reinterpret_cast<Bytef*>(out.data() + got);
            z_.avail_out = static_cast<uInt>(want);
            int rc = inflate(&z_, Z_NO_FLUSH);
            got += want - z_.avail_out;
            // Z_STREAM_END keeps this call's bytes but makes the next pass fail if more are still
            // wanted; a call that filled nothing with no input left means the compressed data was
            // cut short.
            if (rc == Z_STREAM_END) ended_ = true;
            else if (rc != Z_OK) return false;
            else if (z_.avail_out == want && z_.avail_in == 0) return false;   // input ran out mid-stream
        }
        return true;
    }

private:
    z_stream z_{};
    bool ok_ = false;
    bool ended_ = false;
};

struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};

// Answers nullopt unless the text is an array of objects, each with a string path, a string sha256
// and a non-negative integer size; the parser refuses duplicate keys, other keys are ignored, and
// an empty array gives an empty list.
std::optional<std::vector<Entry>> parse_manifest(std::string_view text) {
    auto doc = parse_json(text, JsonLimits{.max_depth = 128, .refuse_duplicates = true});
    if (!doc || !doc->is_array()) return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(doc->size());
    for (const auto& item : *doc) {
        if (!item.is_object()) return std::nullopt;
        auto path = item.find("path");
        auto size = item.find("size");
        auto sha = item.find("sha256");
        if (path == item.end() || size == item.end() || sha == item.end()) return std::nullopt;
        if (!path->is_string() || !sha->is_string()) return std::nullopt;
        Entry e{path->get<std::string>(), 0, sha->get<std::string>()};
        if (size->is_number_unsigned()) e.size = size->get<std::uint64_t>();
        else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) e.size = size->get<std::uint64_t>();
        else return std::nullopt;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Components separated by '/', none empty, "." or "..", none holding '\',
// ':' or a NUL (which the system would take as the end of the name).
bool valid_entry_path(std::string_view path) {
    // For example "bin/tool" passes, while "bin//tool", "bin/", "/bin" and "a/../b" each produce
    // an empty or dot component and fail.
    if (path.empty()) return false;
    for (;;) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// The target and every folder above it, up to the root, must not be a link.
bool link_on_the_way(const fs::path& target) {
    // lstat sees a link itself rather than its target; a component that does not exist yet fails
    // lstat and counts as no link, and the walk stops once parent_path no longer shortens the
    // path, at the root or an empty relative parent.
    fs::path p = target;
    for (;;) {
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
        fs::path up = p.parent_path();
        if (up.empty() || up == p) return false;
        p = std::move(up);
    }
}

// Programs (ELF images and scripts) must be runnable where they land.
mode_t mode_for(std::string_view bytes) {
    if (bytes.starts_with("\x7f" "ELF") || bytes.starts_with("#!")) return 0755;
    return 0644;
}

// True when the file already holds exactly these bytes (with the right mode).
bool already_there(const fs::path& target, std::string_view bytes, mode_t mode) {
    // O_NOFOLLOW makes a link at the target fail the open, so this answers false and the later
    // write refuses the same link.
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
    std::string have(bytes.size(), '\0');
    std::size_t got = 0;
    while (got < have.size()) {
        ssize_t n = ::read(fd.get(), have.data() + got, have.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    if (have != bytes) return false;
    if ((st.st_mode & 0777) != mode && ::fchmod(fd.get(), mode) != 0) return false;
    return true;
}

bool write_in_place(const fs::path& target, std::string_view bytes, mode_t mode) {
    // The mode passed to open applies only when the file is created and is reduced by the process
    // umask, which is why fchmod sets it exactly below.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return false;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // An older file of the same name may carry another mode.
    return ::fchmod(fd.get(), mode) == 0;
}

} // namespace

std::expected<fs::path, std::string> unpack_runtime_bundle(const fs::path& data_dir,
                                                           std::span<const std::uint8_t> bundle) {
    // Naming the folder after the compressed bundle's hash lets a different bundle unpack beside
    // an older one instead of over it.
    const fs::path folder = data_dir / "native-tools" / sha256_hex(std::string_view(reinterpret_cast<const char*>(bundle.data()), bundle.size()));
    auto fail = [](const char* m) { return std::unexpected(std::string(m)); };

    GzipStream in(bundle);
    std::string buf;
    if (!in.read(buf, 4)) return fail(runtime_invalid);
    const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
    // Bytes 10 00 00 00 give 16; the top byte is widened before its shift so it cannot overflow a
    // signed int.
    std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    if (n > max_manifest) return fail(manifest_invalid);
    if (!in.read(buf, n)) return fail(manifest_incomplete);
    auto entries = parse_manifest(buf);
    if (!entries) return fail(manifest_invalid);

    for (const auto& e : *entries) {
        if (e.size > max_file || !valid_entry_path(e.path)) return fail(path_invalid);
        // The stream must hold exactly each entry's size before the next entry begins, and each
        // file is hashed before anything touches the disk.
        if (!in.read(buf, static_cast<std::size_t>(e.size))) return fail(runtime_incomplete);
        if (sha256_hex(buf) != e.sha256) return fail(integrity_invalid);
        const fs::path target = folder / e.path;
        if (link_on_the_way(target)) return fail(link_refused);
        const mode_t mode = mode_for(buf);
        if (already_there(target, buf, mode)) continue;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(cannot_prepare);
        if (!write_in_place(target, buf, mode)) return fail(cannot_write);
    }
    return folder;
}

RuntimeUnpacker::RuntimeUnpacker(std::span<const std::uint8_t> bundle)
    : unpack_([bundle](const fs::path& data_dir) { return unpack_runtime_bundle(data_dir, bundle); }) {}

// A remembered folder answers at once; otherwise the first caller unpacks and later callers wait
// on the same Flight for its result. A failure is not remembered, so the next call tries again.
std::expected<fs::path, std::string> RuntimeUnpacker::ensure(const fs::path& data_dir) {
    std::shared_ptr<Flight> flight;
    {
        std::unique_lock lock(mu_);
        if (folder_) return *folder_;
        if (flight_) {
            auto mine = flight_;
            // mine keeps the Flight alive after flight_ is reset, and the predicate reads done
            // under the lock.
            landed_.wait(lock, [&] { return mine->done; });
            return mine->result;
        }
        flight = flight_ = std::make_shared<Flight>();
    }

    std::expected<fs::path, std::string> result = std::unexpected(std::string("Falha ao preparar as ferramentas."));
    try {
        result = unpack_(data_dir);
    } catch (...) {
        // Left as the sentence for an unpack that ended abnormally.
    }

    {
        std::lock_guard lock(mu_);
        // Result, done and the reset all happen under the lock before notify_all, so a woken
        // waiter sees done set and a later call after a failure starts a fresh attempt.
        if (result) folder_ = *result;
        flight->result = result;
        flight->done = true;
        flight_.reset();
    }
    landed_.notify_all();
    return result;
}

std::optional<fs::path> RuntimeUnpacker::folder() const {
    std::lock_guard lock(mu_);
    return folder_;
}

} // namespace vade
