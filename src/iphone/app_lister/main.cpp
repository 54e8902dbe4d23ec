// ZurizIPhoneApps, the app-listing program of the runtime bundle: lists the
// installed apps of one iPhone through its installation proxy and prints
// `IphoneAppInventory` as one line of JSON.
//
//   ZurizIPhoneApps <udid> <tools folder>
//
// The workbench starts it with exactly these two arguments and gives it 45 s.
// The tools folder names where the libimobiledevice tools lie; on Linux the
// library is a shared system library and usbmuxd is found by its socket, so
// the folder is accepted and not used.
//
// The browse ends when the phone says so: a "Complete" status, a status
// that carries an "Error", or the connection lost; or at a message that is
// no status or would cost more than a status may. The whole run is bounded
// by a deadline of 40 s: then what came is printed as a limited list and the
// process ends, whatever it was waiting for. Nothing is printed before one
// of the two.
//
// What a phone sends cannot make the program large: each message is bounded
// in bytes and in what it expands to before libplist reads it, and freed as
// soon as the apps' keys are copied out of it; what is kept is the printed
// list, which stays below what the workbench takes from a tool. Apps past
// the bounds are counted and left out while the browse goes on to its end,
// so a list that stops exactly at a bound is still seen whole.
//
// Exit codes, each with one line on standard error saying what failed:
//   0  the inventory was printed (`limited` says whether it is complete)
//   2  wrong arguments
//   3  no iPhone with that UDID is connected (or usbmuxd is not running)
//   4  the iPhone refused the connection (not trusted, locked, pairing failed)
//   5  the installation proxy could not be started
//   6  the browse failed before any app was listed
//   7  the iPhone did not answer in time and no app was listed
//   1  anything else
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include "base/json.h"
#include "iphone/app_inventory.h"
#include "iphone/plist_bounds.h"

namespace {

using vade::AppInventoryBuilder;
using vade::BrowseEnd;
using Clock = std::chrono::steady_clock;

constexpr const char* label = "ZurizIPhoneApps";

// Below the workbench's 45 s, so what was listed by then is still printed
// (as a limited list) instead of the run being killed with nothing.
constexpr auto answer_deadline = std::chrono::milliseconds(40'000);

// Lets a test shorten the deadline (never lengthen it), so that no test
// waits 40 s; the workbench never sets it.
constexpr const char* test_deadline_variable = "ZURIZ_IPHONE_APPS_TEST_DEADLINE_MS";

// A phone sends its apps a page at a time, each page far below these bounds
// even when it ignores the keys asked for. A message past them is no real
// phone's: the browse ends there. Each parsed node costs libplist some
// hundred bytes, so a message costs at most some tens of megabytes.
constexpr std::uint32_t max_message_bytes = 16u << 20;
constexpr vade::PlistBounds message_bounds{.nodes = 200'000, .depth = 32, .payload = max_message_bytes};

enum Exit : int {
    listed = 0,
    unexpected = 1,
    usage = 2,
    no_phone = 3,
    refused = 4,
    no_service = 5,
    browse_failed = 6,
    no_answer = 7,
};

struct PlistFree {
    void operator()(void* p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A UDID as usbmuxd names phones: letters, digits and dashes.
bool valid_udid(std::string_view udid) {
    if (udid.empty() || udid.size() > 64) return false;
    for (char c : udid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

int say(Exit code, const std::string& what) {
    std::fprintf(stderr, "ZurizIPhoneApps: %s\n", what.c_str());
    std::fflush(stderr);
    return code;
}

void print(const vade::RawJson& inventory) {
    std::fwrite(inventory.text.data(), 1, inventory.text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Clock::duration deadline_from_environment() {
    const char* text = std::getenv(test_deadline_variable);
    if (!text || !*text) return answer_deadline;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (*end || ms <= 0 || ms >= answer_deadline.count()) return answer_deadline;
    return std::chrono::milliseconds(ms);
}

std::string lockdown_failure(lockdownd_error_t e) {
    switch (e) {
    case LOCKDOWN_E_PASSWORD_PROTECTED: return "the iPhone is locked with its passcode; unlock it and try again";
    case LOCKDOWN_E_USER_DENIED_PAIRING: return "trust in this computer was denied on the iPhone";
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING: return "the iPhone is waiting for trust in this computer";
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_PAIRING_FAILED:
    case LOCKDOWN_E_SSL_ERROR: return "pairing with the iPhone failed (lockdown error " + std::to_string(e) + ")";
    default: return "the iPhone refused the connection (lockdown error " + std::to_string(e) + ")";
    }
}

// A refusal of the phone's own (locked, not trusted) rather than of the
// service: the technician acts on the phone, not on the program.
bool phone_refused(lockdownd_error_t e) {
    return e == LOCKDOWN_E_PASSWORD_PROTECTED || e == LOCKDOWN_E_USER_DENIED_PAIRING ||
           e == LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING || e == LOCKDOWN_E_INVALID_HOST_ID;
}

// What the browse received, shared with the deadline: whichever of the two
// settles first gives the one answer, and the process ends at the deadline
// whatever the other is doing.
class Answer {
public:
    explicit Answer(Clock::time_point deadline) : deadline_(deadline) {}

    Clock::time_point deadline() const { return deadline_; }

    // Copies what the inventory uses out of one status message.
    void add(plist_t message) {
        std::lock_guard lock(mu_);
        if (!settled_) inventory_.add(message);
    }

    // The browse ended: the list, whole or not, or a failure when no app came.
    int settle_browse(BrowseEnd end, Exit failure, const std::string& why) {
        std::lock_guard lock(mu_);
        if (settled_) return code_;
        return settle_locked(end, failure, why);
    }

    // The run failed before the browse.
    int settle_failure(Exit code, const std::string& why) {
        std::lock_guard lock(mu_);
        if (settled_) return code_;
        settled_ = true;
        return code_ = say(code, why);
    }

    // The main thread is done with the library; the deadline may rest.
    void finish() {
        {
            std::lock_guard lock(mu_);
            finished_ = true;
        }
        cv_.notify_all();
    }

    // Runs beside the library calls, which may wait on a phone far longer
    // than the workbench does. At the deadline it answers with what came,
    // unless an answer was given, and ends the process while holding the
    // lock, so nothing answers after it and no freeing or joining of the
    // library's delays the end.
    void watch() {
        std::unique_lock lock(mu_);
        if (cv_.wait_until(lock, deadline_, [&] { return finished_; })) return;
        if (!settled_) settle_locked(BrowseEnd::cut_short, no_answer, "the iPhone did not answer in time");
        std::fflush(nullptr);
        std::_Exit(code_);
    }

private:
    int settle_locked(BrowseEnd end, Exit failure, const std::string& why) {
        settled_ = true;
        if (inventory_.apps() == 0 && end != BrowseEnd::complete) return code_ = say(failure, why);
        print(inventory_.finish(end));
        return code_ = listed;
    }

    const Clock::time_point deadline_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool settled_ = false;
    bool finished_ = false;
    int code_ = unexpected;
    AppInventoryBuilder inventory_;
};

// Frees the library's handles in reverse order of their making.
struct Session {
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    idevice_connection_t proxy = nullptr;
    ~Session() {
        if (proxy) idevice_disconnect(proxy);
        if (service) lockdownd_service_descriptor_free(service);
        if (lockdown) lockdownd_client_free(lockdown);
        if (device) idevice_free(device);
    }
};

enum class Received { whole, deadline, lost };

// Fills `size` bytes, each wait bounded by what is left before the deadline:
// a phone that sends a message a byte at a time cannot hold the run past it.
Received receive_exactly(idevice_connection_t connection, char* into, std::uint32_t size, Clock::time_point deadline) {
    std::uint32_t have = 0;
    while (have < size) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Received::deadline;
        std::uint32_t got = 0;
        // A time-out of 0 would wait without end.
        const auto e = idevice_connection_receive_timeout(connection, into + have, size - have, &got,
                                                          static_cast<unsigned>(std::max<long long>(left, 1)));
        if (e == IDEVICE_E_TIMEOUT) continue;
        if (e != IDEVICE_E_SUCCESS || got == 0) return Received::lost;
        have += got;
    }
    return Received::whole;
}

bool send_plist(idevice_connection_t connection, plist_t message) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(message, &xml, &length);
    if (!xml) return false;
    std::string frame(4, '\0');
    frame[0] = static_cast<char>(length >> 24);
    frame[1] = static_cast<char>(length >> 16);
    frame[2] = static_cast<char>(length >> 8);
    frame[3] = static_cast<char>(length);
    frame.append(xml, length);
    std::free(xml);
    for (std::uint32_t sent = 0; sent < frame.size();) {
        std::uint32_t n = 0;
        if (idevice_connection_send(connection, frame.data() + sent, static_cast<std::uint32_t>(frame.size() - sent), &n) !=
                IDEVICE_E_SUCCESS ||
            n == 0)
            return false;
        sent += n;
    }
    return true;
}

// Every kind of app, so that `ApplicationType` tells them apart; only the
// keys the inventory holds, so the phone sends no more than is used.
Plist browse_request() {
    Plist request(plist_new_dict());
    plist_dict_set_item(request.get(), "Command", plist_new_string("Browse"));
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "ApplicationType", plist_new_string("Any"));
    plist_t attributes = plist_new_array();
    for (const char* key : vade::app_inventory_text_keys) plist_array_append_item(attributes, plist_new_string(key));
    for (const char* key : vade::app_inventory_size_keys) plist_array_append_item(attributes, plist_new_string(key));
    plist_dict_set_item(options, "ReturnAttributes", attributes);
    plist_dict_set_item(request.get(), "ClientOptions", options);
    return request;
}

// At most `longest` bytes of a text value: what is said on standard error
// stays far below what the workbench takes from it.
std::optional<std::string> text_of(plist_t dict, const char* key, std::size_t longest = 256) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return std::string(text, static_cast<std::size_t>(std::min<std::uint64_t>(length, longest)));
}

// The message as libplist reads it (null when it is no property list), or
// nothing when it would expand past the bounds: its expansion is walked
// first by our own code, in the form it is read as. A phone may answer in
// either form.
std::optional<Plist> read_bounded(std::string_view body) {
    const auto size = static_cast<std::uint32_t>(body.size());
    plist_t parsed = nullptr;
    if (plist_is_binary(body.data(), size)) {
        auto layout = vade::binary_plist(body);
        if (!layout || !vade::binary_expansion_within_bounds(*layout, message_bounds)) return std::nullopt;
        plist_from_bin(body.data(), size, &parsed);
    } else {
        if (!vade::xml_expansion_within_bounds(body, message_bounds)) return std::nullopt;
        plist_from_xml(body.data(), size, &parsed);
    }
    return Plist(parsed);
}

// The browse's receive loop on the service's own connection: no thread of
// the library's reads for it, so its end is ours to decide.
int browse(idevice_connection_t connection, Answer& answer) {
    Plist request = browse_request();
    if (!send_plist(connection, request.get()))
        return answer.settle_browse(BrowseEnd::cut_short, browse_failed, "the browse could not be sent to the iPhone");
    // One buffer for every message, so that a run of large messages does not
    // allocate one after another.
    std::string body;
    for (;;) {
        unsigned char header[4];
        Received r = receive_exactly(connection, reinterpret_cast<char*>(header), sizeof header, answer.deadline());
        if (r == Received::whole) {
            const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                         std::uint32_t{header[2]} << 8 | std::uint32_t{header[3]};
            if (length == 0 || length > max_message_bytes)
                return answer.settle_browse(BrowseEnd::cut_short, browse_failed,
                                            "the iPhone sent a message of " + std::to_string(length) + " bytes");
            body.resize(length);
            r = receive_exactly(connection, body.data(), length, answer.deadline());
        }
        if (r == Received::deadline)
            return answer.settle_browse(BrowseEnd::cut_short, no_answer, "the iPhone did not answer in time");
        if (r == Received::lost)
            return answer.settle_browse(BrowseEnd::cut_short, browse_failed,
                                        "the iPhone closed the connection before any app was listed");

        auto read = read_bounded(body);
        if (!read)
            return answer.settle_browse(BrowseEnd::cut_short, browse_failed,
                                        "the iPhone sent a message that expands past what a status may hold");
        Plist message = std::move(*read);
        if (!message || plist_get_node_type(message.get()) != PLIST_DICT)
            return answer.settle_browse(BrowseEnd::cut_short, browse_failed, "the iPhone sent a message that is no status");
        const auto error = text_of(message.get(), "Error");
        const bool complete = !error && text_of(message.get(), "Status") == "Complete";
        answer.add(message.get());
        message.reset();
        if (error)
            return answer.settle_browse(BrowseEnd::cut_short, browse_failed, "listing the apps failed (" + *error + ")");
        if (complete) return answer.settle_browse(BrowseEnd::complete, browse_failed, "");
    }
}

int list_apps(const char* udid, Answer& answer) {
    Session s;
    if (idevice_new_with_options(&s.device, udid, IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return answer.settle_failure(no_phone, std::string("no iPhone with UDID ") + udid + " is connected");
    if (auto e = lockdownd_client_new_with_handshake(s.device, &s.lockdown, label); e != LOCKDOWN_E_SUCCESS)
        return answer.settle_failure(refused, lockdown_failure(e));
    if (auto e = lockdownd_start_service(s.lockdown, INSTPROXY_SERVICE_NAME, &s.service); e != LOCKDOWN_E_SUCCESS) {
        if (phone_refused(e)) return answer.settle_failure(refused, lockdown_failure(e));
        return answer.settle_failure(no_service,
                                     "the installation proxy did not start (lockdown error " + std::to_string(e) + ")");
    }
    // The lockdown session is needed only to start the service.
    lockdownd_client_free(s.lockdown);
    s.lockdown = nullptr;
    if (auto e = idevice_connect(s.device, s.service->port, &s.proxy); e != IDEVICE_E_SUCCESS)
        return answer.settle_failure(no_service, "the installation proxy did not answer (error " + std::to_string(e) + ")");
    if (s.service->ssl_enabled) {
        if (auto e = idevice_connection_enable_ssl(s.proxy); e != IDEVICE_E_SUCCESS)
            return answer.settle_failure(no_service,
                                         "the installation proxy's secure connection failed (error " + std::to_string(e) + ")");
    }
    return browse(s.proxy, answer);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return say(usage, "usage: ZurizIPhoneApps <udid> <tools folder>");
    if (!valid_udid(argv[1])) return say(usage, "the first argument is not a UDID");
    Answer answer(Clock::now() + deadline_from_environment());
    std::thread deadline([&answer] { answer.watch(); });
    int code = unexpected;
    try {
        code = list_apps(argv[1], answer);
    } catch (const std::exception& e) {
        code = answer.settle_failure(unexpected, std::string("stopped: ") + e.what());
    }
    answer.finish();
    deadline.join();
    return code;
}
