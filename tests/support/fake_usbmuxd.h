// Stands in for usbmuxd (not running on build machines) on a socket of the
// test's own, which the iPhone tools reach through USBMUXD_SOCKET_ADDRESS.
// Each message of its framed property-list protocol is answered with what
// the test's `answer` gives for the message's body. With a `tunnel`, a
// "Connect" answered with result 0 hands the connection over to it with the
// device port asked, as usbmuxd does; each connection is served on a thread
// of its own, since a client holds several at once.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vade::testing {

class FakeUsbmuxd {
public:
    using Answer = std::function<std::string(const std::string& body)>;
    // Serves the device's side of a connection; returns when it is done or
    // when `stopping()` turns true.
    using Tunnel = std::function<void(int fd, std::uint16_t port)>;

    FakeUsbmuxd(std::filesystem::path path, Answer answer, Tunnel tunnel = {})
        : path_(std::move(path)), answer_(std::move(answer)), tunnel_(std::move(tunnel)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeUsbmuxd() {
        stop_ = true;
        thread_.join();
        {
            std::lock_guard lock(mu_);
            for (int c : open_) ::shutdown(c, SHUT_RDWR);
        }
        for (auto& t : connections_) t.join();
        ::close(fd_);
    }
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    // The "MessageType" of every message received, in order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mu_);
        return asked_;
    }

    bool stopping() const { return stop_; }

    // The property list every answer is wrapped in.
    static std::string plist(std::string_view dict_body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + std::string(dict_body) +
               "</dict></plist>\n";
    }

private:
    void note(const std::string& body) {
        std::lock_guard lock(mu_);
        auto at = body.find("<key>MessageType</key>");
        auto open = body.find("<string>", at);
        auto close = body.find("</string>", open);
        if (at != std::string::npos && open != std::string::npos && close != std::string::npos)
            asked_.push_back(body.substr(open + 8, close - open - 8));
    }

    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            {
                std::lock_guard lock(mu_);
                open_.push_back(c);
            }
            connections_.emplace_back([this, c] {
                converse(c);
                std::lock_guard lock(mu_);
                std::erase(open_, c);
                ::close(c);
            });
        }
    }

    void converse(int c) {
        std::uint32_t header[4] = {};
        while (!stop_ && ::recv(c, header, sizeof header, MSG_WAITALL) == sizeof header && header[0] >= sizeof header &&
               header[0] < 65536) {
            std::string body(header[0] - sizeof header, '\0');
            if (::recv(c, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) break;
            note(body);
            const std::string reply_body = answer_(body);
            std::uint32_t reply[4] = {static_cast<std::uint32_t>(sizeof reply + reply_body.size()), 1, 8, header[3]};
            ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
            ::send(c, reply_body.data(), reply_body.size(), MSG_NOSIGNAL);
            if (tunnel_ && body.find("<string>Connect</string>") != std::string::npos &&
                connected(reply_body)) {
                tunnel_(c, connect_port(body));
                return;
            }
        }
    }

    static bool connected(const std::string& reply) {
        auto at = reply.find("<key>Number</key>");
        auto open = reply.find("<integer>", at);
        return at != std::string::npos && open != std::string::npos && reply.compare(open + 9, 2, "0<") == 0;
    }

    // The port of a "Connect", which the client gives in network byte order.
    static std::uint16_t connect_port(const std::string& body) {
        auto at = body.find("<key>PortNumber</key>");
        auto open = body.find("<integer>", at);
        if (at == std::string::npos || open == std::string::npos) return 0;
        const auto n = static_cast<std::uint16_t>(std::stoul(body.substr(open + 9)));
        return static_cast<std::uint16_t>((n >> 8) | (n << 8));
    }

    std::filesystem::path path_;
    Answer answer_;
    Tunnel tunnel_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> asked_;
    std::vector<int> open_;
    std::vector<std::thread> connections_;   // only the serving thread adds
};

} // namespace vade::testing
