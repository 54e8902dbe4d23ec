// A URL read by libcurl's parser, the one the HTTPS client sends with, so a
// URL is judged the way it will be fetched. Nothing else includes libcurl's
// headers outside this folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL; // libcurl's CURLU

namespace vade {

class Url {
public:
    // Any scheme, for the caller to check; nothing when the text is not an
    // absolute URL to the parser or holds a NUL byte.
    static std::optional<Url> parse(std::string_view text);

    // Each part as the parser holds it, or nothing when the URL has no such
    // part. An empty user ("https://@h")
    // is a part that is there and empty.
    std::optional<std::string> scheme() const;
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    std::optional<std::string> host() const;
    std::optional<std::string> port() const;          // only when written
    std::optional<std::string> explicit_port() const; // only when written and not the scheme's default
    std::optional<std::string> path() const;          // "/" at least
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;
    // The whole URL as the parser writes it back.
    std::optional<std::string> text() const;

    // Replaces the path; false when the parser refuses it.
    bool set_path(std::string_view path);

private:
    struct Free {
        void operator()(Curl_URL* u) const;
    };
    explicit Url(Curl_URL* u) : u_(u) {}
    std::optional<std::string> get(int part, unsigned flags) const;

    std::unique_ptr<Curl_URL, Free> u_;
};

} // namespace vade
