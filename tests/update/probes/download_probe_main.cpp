// Stands in for a workbench that downloads a release into the store and is
// killed on the way. Arguments: the store root, the service's origin, its
// CA file, the file of the signed envelope, and the release's sequence,
// SHA-256 and length. Says on standard output "open" once it holds the
// store, "written <bytes>" after each piece of the download written to the
// staging folder, then "stored" or "failed <why>"; a store it cannot open ends it
// with "closed <why>" and 1.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/http_client.h"
#include "support/release_signer.h"
#include "update/release_store.h"
#include "update/release_transport.h"

namespace {

void say(const std::string& line) {
    std::string out = line + "\n";
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace vade;
    using namespace vade::update;
    if (argc != 8) return 2;
    auto store = open_store(argv[1]);
    if (!store) {
        say("closed " + store.error().text);
        return 1;
    }
    say("open");
    store->progress = [](std::string_view phase, std::uint64_t done, std::uint64_t) {
        if (phase == "downloading" && done > 0) say("written " + std::to_string(done));
    };
    Release release = testing::ReleaseSigner::valid_release(std::strtoull(argv[5], nullptr, 10));
    release.sha256 = argv[6];
    release.length = std::strtoull(argv[7], nullptr, 10);
    // No time-out of its own: the test, not the clock, ends the download.
    auto client = HttpClient::create(
        {.user_agent = "RuzozIvevUpdate/1", .total_timeout = std::chrono::milliseconds(0), .ca_file = argv[3]});
    if (!client) return 2;
    ReleaseTransport transport{&*client, argv[2]};
    std::ostringstream envelope;
    envelope << std::ifstream(argv[4], std::ios::binary).rdbuf();
    auto fetched = fetch_release_package(*store, envelope.str(), release, std::nullopt, &transport);
    say(fetched ? std::string("stored") : "failed " + fetched.error().text);
    return 0;
}
