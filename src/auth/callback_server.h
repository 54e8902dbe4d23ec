// The loopback server the browser comes back to after the sign-in page: one
// connection at a time, one strictly checked request head each, one reply,
// until an acceptable callback arrives or the time allowed runs out.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "auth/auth_state.h"
#include "auth/auth_types.h"
#include "base/http_head.h"
#include "base/secret_string.h"

namespace vade {

// An IPv4 listener on 127.0.0.1 at a port the system chooses, close-on-exec
// and non-blocking, with its own I/O context.
struct CallbackListener {
    std::shared_ptr<asio::io_context> io; // shared, so a cancel can stop it from another thread
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::uint16_t port = 0;
};
// NETWORK when the socket cannot be made, bound, put into listening or its address read.
std::expected<CallbackListener, AuthErrorCode> open_callback_listener();

struct CallbackInputs {
    std::string expected_state;
    std::string redirect_uri;
    std::string browser_url;
    std::string expected_issuer;
    std::string brand_svg; // the brand image shown on the page
};

// The code, or CANCELLED (the user refused in the browser, or the server was
// stopped from outside through its I/O context), EXPIRED, NETWORK. Bad
// requests are answered and the wait goes on. The listener is closed on return.
std::expected<SecretString, AuthErrorCode> serve_callback(CallbackListener listener, const CallbackInputs& inputs,
                                                          const CallbackLimits& limits);

// The browser's origin as it names itself in Origin headers ("null" when opaque).
std::string page_origin_of(std::string_view browser_url);
// "127.0.0.1:{port}" from the redirect URI.
std::string expected_host_of(std::string_view redirect_uri);

// The request head (everything received) checked up to and including the
// query; the code or CANCELLED for an acceptable callback, else INVALID_CALLBACK.
std::expected<SecretString, AuthErrorCode> check_callback_request(std::string_view received, std::string_view expected_host,
                                                                  std::string_view page_origin,
                                                                  std::string_view expected_state,
                                                                  std::string_view redirect_uri,
                                                                  std::string_view expected_issuer);

std::expected<SecretString, AuthErrorCode> parse_callback_query(std::string_view target, std::string_view expected_state,
                                                                std::string_view redirect_uri,
                                                                std::string_view expected_issuer);

} // namespace vade
