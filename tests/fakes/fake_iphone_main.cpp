// The stand-in phone (support/fake_iphone.h) as a process of its own, for a
// browser scenario whose workbench runs the app lister against it:
//
//   fake_iphone <socket path> <udid> <case>
//
// Cases: "three-pages", 250 apps in three pages then Complete;
// "three-small-pages", 25 apps in pages of 10, 10 and 5 then Complete.
// And hostile phones, to run the app lister against by hand (its peak
// memory, say): "shared-references-22" and "-23", one status whose unasked
// key expands to 2^22 or 2^23 references; "unasked-data-50mb" and "-12mb",
// 20 one-app pages each carrying that much data nobody asked for, then
// Complete; "five-thousand-apps", in pages of 100, then Complete;
// "one-app-pages", 4,095 of them, then Complete; "long-texts", 4,999 apps
// whose texts are 1,000 bytes, in pages of 100, then Complete.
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
    using Entries = FakeIphone::Entries;
    auto then_hold = [](auto send) {
        return [send](const FakeIphone::Peer& p) {
            send(p);
            p.hold();
        };
    };
    if (name == "shared-references-22" || name == "shared-references-23") {
        const int levels = name.ends_with("22") ? 22 : 23;
        return then_hold([levels](const FakeIphone::Peer& p) { p.send(FakeIphone::shared_references(levels)); });
    }
    if (name == "unasked-data-50mb" || name == "unasked-data-12mb") {
        const std::size_t bytes = (name.ends_with("50mb") ? 50u : 12u) << 20;
        return then_hold([bytes](const FakeIphone::Peer& p) { FakeIphone::browse(p, 20, 1, Entries::full, bytes); });
    }
    if (name == "five-thousand-apps")
        return then_hold([](const FakeIphone::Peer& p) { FakeIphone::browse(p, 5000, 100); });
    if (name == "one-app-pages") return then_hold([](const FakeIphone::Peer& p) { FakeIphone::browse(p, 4095, 1); });
    if (name == "long-texts")
        return then_hold([](const FakeIphone::Peer& p) { FakeIphone::browse(p, 4999, 100, Entries::long_texts); });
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
