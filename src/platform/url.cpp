/*
 * Wraps a libcurl URL handle so the parts of a parsed URL can be read back and its path replaced.
 * Strings passed in are copied into NUL-terminated buffers for libcurl, and strings libcurl
 * returns are copied out and then freed.
 */
#include "platform/url.h"

#include <curl/curl.h>

namespace vade {

// The deleter of `u_`, so the libcurl handle is released when the Url is destroyed.
void Url::Free::operator()(Curl_URL* u) const { curl_url_cleanup(u); }

std::optional<Url> Url::parse(std::string_view text) {
    // An embedded NUL would cut the C string that libcurl reads, so libcurl would judge a shorter
    // URL than the text given.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    Url url(curl_url());
    // curl_url() gives null when no handle could be made.
    if (!url.u_) return std::nullopt;
    const std::string copy(text);
    // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it cannot fetch, which leaves the scheme
    // check to the caller.
    if (curl_url_set(url.u_.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return url;
}

std::optional<std::string> Url::get(int part, unsigned flags) const {
    char* out = nullptr;
    // An absent part comes back as an error code and becomes nothing.
    if (curl_url_get(u_.get(), static_cast<CURLUPart>(part), &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    // The string was allocated by libcurl, so it goes back through curl_free.
    curl_free(out);
    return s;
}

std::optional<std::string> Url::scheme() const { return get(CURLUPART_SCHEME, 0); }
std::optional<std::string> Url::user() const { return get(CURLUPART_USER, 0); }
std::optional<std::string> Url::password() const { return get(CURLUPART_PASSWORD, 0); }
std::optional<std::string> Url::host() const { return get(CURLUPART_HOST, 0); }
std::optional<std::string> Url::port() const { return get(CURLUPART_PORT, 0); }
std::optional<std::string> Url::explicit_port() const { return get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT); }
std::optional<std::string> Url::path() const { return get(CURLUPART_PATH, 0); }
std::optional<std::string> Url::query() const { return get(CURLUPART_QUERY, 0); }
std::optional<std::string> Url::fragment() const { return get(CURLUPART_FRAGMENT, 0); }
std::optional<std::string> Url::text() const { return get(CURLUPART_URL, 0); }

bool Url::set_path(std::string_view path) {
    const std::string copy(path);
    return curl_url_set(u_.get(), CURLUPART_PATH, copy.c_str(), 0) == CURLUE_OK;
}

} // namespace vade
