// The stand-in phone (support/fake_iphone.h) as a process of its own, for a
// browser scenario whose workbench runs the app lister against it:
//
//   fake_iphone <socket path> <udid> <case>
//
// Cases: "three-pages", 250 apps in three pages then Complete;
// "three-small-pages", 25 apps in pages of 10, 10 and 5 then Complete.
// Once it listens it prints "ready" on standard output; it ends when its
// standard input closes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/fake_iphone.h"

namespace {

using vade::testing::FakeIphone;

FakeIphone::Proxy proxy_for(std::string_view name) {
    if (name == "three-pages") {
        return [](const FakeIphone::Peer& p) {
            p.send(FakeIphone::page(0, 100, 250)) && p.send(FakeIphone::page(100, 100, 250)) &&
                p.send(FakeIphone::page(200, 50, 250)) && p.send(FakeIphone::complete());
            p.hold();
        };
    }
    if (name == "three-small-pages") {
        return [](const FakeIphone::Peer& p) {
            p.send(FakeIphone::page(0, 10, 25)) && p.send(FakeIphone::page(10, 10, 25)) &&
                p.send(FakeIphone::page(20, 5, 25)) && p.send(FakeIphone::complete());
            p.hold();
        };
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fake_iphone <socket path> <udid> <case>\n");
        return 2;
    }
    FakeIphone::Proxy proxy = proxy_for(argv[3]);
    if (!proxy) {
        std::fprintf(stderr, "fake_iphone: no case named %s\n", argv[3]);
        return 2;
    }
    const std::filesystem::path socket = argv[1];
    std::error_code ec;
    std::filesystem::remove(socket, ec);
    FakeIphone phone(socket, {.udid = argv[2], .proxy = std::move(proxy)});
    if (!std::filesystem::is_socket(socket, ec)) {
        std::fprintf(stderr, "fake_iphone: cannot listen on %s\n", argv[1]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
