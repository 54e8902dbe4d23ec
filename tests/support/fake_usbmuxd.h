// Stands in for usbmuxd (not running on build machines) on a socket of the
// test's own, which the iPhone tools reach through USBMUXD_SOCKET_ADDRESS.
// Each message of its framed property-list protocol is answered with what
// the test's `answer` gives for the message's body.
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
#include <thread>
#include <utility>
#include <vector>

namespace vade::testing {

class FakeUsbmuxd {
public:
    using Answer = std::function<std::string(const std::string& body)>;

    FakeUsbmuxd(std::filesystem::path path, Answer answer) : path_(std::move(path)), answer_(std::move(answer)) {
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
        ::close(fd_);
    }
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    // The "MessageType" of every message received, in order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mu_);
        return asked_;
    }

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
            std::uint32_t header[4] = {};
            while (::recv(c, header, sizeof header, MSG_WAITALL) == sizeof header && header[0] >= sizeof header &&
                   header[0] < 65536) {
                std::string body(header[0] - sizeof header, '\0');
                if (::recv(c, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size())) break;
                note(body);
                const std::string reply_body = answer_(body);
                std::uint32_t reply[4] = {static_cast<std::uint32_t>(sizeof reply + reply_body.size()), 1, 8, header[3]};
                ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
                ::send(c, reply_body.data(), reply_body.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    std::filesystem::path path_;
    Answer answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> asked_;
};

} // namespace vade::testing
