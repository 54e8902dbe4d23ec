#include "tools/runtime_bundle.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>
#include <zlib.h>

#include "base/failure.h"
#include "base/json.h"
#include "base/sha256.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "tools/tool_context.h"

namespace vade {
namespace {

namespace fs = std::filesystem;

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
            std::size_t want = std::min<std::size_t>(n - got, 1u << 30);
            z_.next_out = reinterpret_cast<Bytef*>(out.data() + got);
            z_.avail_out = static_cast<uInt>(want);
            int rc = inflate(&z_, Z_NO_FLUSH);
            got += want - z_.avail_out;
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

// Programs (ELF images and scripts) must be runnable where they land; like
// everything under the data root, by this user alone.
unsigned mode_for(std::string_view bytes) {
    if (bytes.starts_with("\x7f" "ELF") || bytes.starts_with("#!")) return 0700;
    return 0600;
}

constexpr unsigned folder_mode = 0700;

} // namespace

std::expected<fs::path, std::string> unpack_runtime_bundle(const fs::path& data_dir,
                                                           std::span<const std::uint8_t> bundle) {
    const fs::path folder = data_dir / "native-tools" / sha256_hex(std::string_view(reinterpret_cast<const char*>(bundle.data()), bundle.size()));

    GzipStream in(bundle);
    std::string buf;
    if (!in.read(buf, 4)) return fail(runtime_invalid);
    const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
    std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
    if (n > max_manifest) return fail(manifest_invalid);
    if (!in.read(buf, n)) return fail(manifest_incomplete);
    auto entries = parse_manifest(buf);
    if (!entries) return fail(manifest_invalid);

    // Opened once the first file needs it, and from then on every path is
    // resolved beneath it: nothing on the way may be or become a link.
    std::optional<Folder> root;
    for (const auto& e : *entries) {
        if (e.size > max_file || !valid_entry_path(e.path)) return fail(path_invalid);
        if (!in.read(buf, static_cast<std::size_t>(e.size))) return fail(runtime_incomplete);
        if (sha256_hex(buf) != e.sha256) return fail(integrity_invalid);
        if (!root) {
            auto opened = Folder::open(folder, folder_mode);
            if (!opened) return fail(opened.error().fault == FileError::Fault::link ? link_refused : cannot_prepare);
            root = std::move(*opened);
        }
        const fs::path entry(e.path);
        auto dir = root->open_folder(entry.parent_path(), folder_mode);
        if (!dir) return fail(dir.error().fault == FileError::Fault::link ? link_refused : cannot_prepare);
        const std::string name = entry.filename().string();
        const unsigned mode = mode_for(buf);
        // A file already holding these bytes, with this mode, under this one
        // name is left alone; a second name could be a file outside.
        auto have = dir->read_file(name, buf.size());
        if (!have && have.error().fault == FileError::Fault::link) return fail(link_refused);
        if (have && have->links == 1 && have->mode == mode && have->bytes == buf) continue;
        // Never into the old inode: a fresh file renamed over the name.
        auto written = replace_file_atomically(*dir, name, buf, mode);
        if (!written && written.error().stage != AtomicWriteError::Stage::flush_folder) return fail(cannot_write);
    }
    return folder;
}

RuntimeUnpacker::RuntimeUnpacker(std::span<const std::uint8_t> bundle)
    : unpack_([bundle](const fs::path& data_dir) { return unpack_runtime_bundle(data_dir, bundle); }) {}

std::expected<fs::path, std::string> RuntimeUnpacker::ensure(const fs::path& data_dir, const CancelFlag& cancel) {
    const auto cancelled = [] { return std::unexpected(std::string(operation_cancelled)); };
    std::shared_ptr<Flight> flight;
    {
        std::unique_lock lock(mu_);
        if (cancel.raised()) return cancelled();
        if (folder_) return *folder_;
        if (flight_) {
            auto mine = flight_;
            // The flag has no way to wake us, so look at it now and then: a
            // cancelled request must not stay behind an unpack that hangs.
            constexpr auto cancel_check = std::chrono::milliseconds(20);
            while (!landed_.wait_for(lock, cancel_check, [&] { return mine->done; }))
                if (cancel.raised()) return cancelled();
            if (cancel.raised()) return cancelled();
            return mine->result;
        }
        flight = flight_ = std::make_shared<Flight>();
    }

    // The unpack runs to its end whoever is cancelled meanwhile, so the
    // callers waiting on it still get the folder.
    std::expected<fs::path, std::string> result = std::unexpected(std::string(runtime_prepare_failed));
    try {
        result = unpack_(data_dir);
    } catch (...) {
        // Left as the sentence for an unpack that ended abnormally.
    }

    {
        std::lock_guard lock(mu_);
        if (result) folder_ = *result;
        flight->result = result;
        flight->done = true;
        flight_.reset();
    }
    landed_.notify_all();
    if (cancel.raised()) return cancelled();
    return result;
}

std::optional<fs::path> RuntimeUnpacker::folder() const {
    std::lock_guard lock(mu_);
    return folder_;
}

} // namespace vade
