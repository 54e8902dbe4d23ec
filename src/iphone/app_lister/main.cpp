// ZurizIPhoneApps, the app-listing program of the runtime bundle: lists the
// installed apps of one iPhone through libimobiledevice's installation proxy
// and prints `IphoneAppInventory` as one line of JSON.
//
//   ZurizIPhoneApps <udid> <tools folder>
//
// The workbench starts it with exactly these two arguments and gives it 45 s.
// The tools folder names where the libimobiledevice tools lie; on Linux the
// library is a shared system library and usbmuxd is found by its socket, so
// the folder is accepted and not used.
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
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include "base/json.h"
#include "iphone/app_inventory.h"

namespace {

using vade::AppInventoryLimits;
using vade::BrowseEnd;

constexpr const char* label = "ZurizIPhoneApps";

// Below the workbench's 45 s, so what was listed by then is still printed
// (as a limited list) instead of the run being killed with nothing.
constexpr auto answer_deadline = std::chrono::seconds(40);

// A phone sends its apps a page at a time; beyond this many pages the
// answer is not a real phone's and the rest is left out.
constexpr std::size_t max_messages = 4096;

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

int fail(Exit code, const std::string& what) {
    std::fprintf(stderr, "ZurizIPhoneApps: %s\n", what.c_str());
    std::fflush(stderr);
    return code;
}

void print(const vade::json& inventory) {
    const std::string text = vade::dump_json(inventory) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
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

// The browse's messages as they arrive, shared with the deadline: whichever
// of the two settles first gives the answer.
struct Browse {
    std::mutex mu;
    std::condition_variable settled_cv;
    bool settled = false;
    Plist messages{plist_new_array()};
    std::size_t kept_messages = 0;
    std::size_t kept_apps = 0;
    bool dropped = false;   // messages left out beyond the bounds
    AppInventoryLimits limits;
};

void on_status(plist_t, plist_t status, void* user) {
    auto& b = *static_cast<Browse*>(user);
    std::lock_guard lock(b.mu);
    if (b.settled) return;
    const std::size_t apps = vade::apps_in_message(status);
    if (b.kept_messages >= max_messages || b.kept_apps >= b.limits.max_apps) {
        b.dropped = true;
        return;
    }
    plist_array_append_item(b.messages.get(), plist_copy(status));
    ++b.kept_messages;
    b.kept_apps += apps;
}

// Runs beside the library calls, which may wait on a silent phone far longer
// than the workbench does: at the deadline it answers with what came and
// ends the process while still holding the lock, so nothing else answers.
void watch_deadline(Browse& b) {
    std::unique_lock lock(b.mu);
    if (b.settled_cv.wait_for(lock, answer_deadline, [&] { return b.settled; })) return;
    b.settled = true;
    int code = listed;
    if (b.kept_apps > 0) print(vade::app_inventory(b.messages.get(), BrowseEnd::cut_short, b.limits));
    else code = fail(no_answer, "the iPhone did not answer within 40 s");
    std::_Exit(code);
}

// Frees the library's handles in reverse order of their making.
struct Session {
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    instproxy_client_t proxy = nullptr;
    ~Session() {
        if (proxy) instproxy_client_free(proxy);
        if (service) lockdownd_service_descriptor_free(service);
        if (lockdown) lockdownd_client_free(lockdown);
        if (device) idevice_free(device);
    }
};

int list_apps(const char* udid, Browse& browse) {
    Session s;
    if (idevice_new_with_options(&s.device, udid, IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return fail(no_phone, std::string("no iPhone with UDID ") + udid + " is connected");
    if (auto e = lockdownd_client_new_with_handshake(s.device, &s.lockdown, label); e != LOCKDOWN_E_SUCCESS)
        return fail(refused, lockdown_failure(e));
    if (auto e = lockdownd_start_service(s.lockdown, INSTPROXY_SERVICE_NAME, &s.service); e != LOCKDOWN_E_SUCCESS)
        return fail(no_service, "the installation proxy did not start (lockdown error " + std::to_string(e) + ")");
    // The lockdown session is needed only to start the service.
    lockdownd_client_free(s.lockdown);
    s.lockdown = nullptr;
    if (auto e = instproxy_client_new(s.device, s.service, &s.proxy); e != INSTPROXY_E_SUCCESS)
        return fail(no_service, "the installation proxy did not answer (error " + std::to_string(e) + ")");

    // Every kind of app, so that `ApplicationType` tells them apart; only the
    // keys the inventory holds, so the phone sends no more than is used.
    Plist options(instproxy_client_options_new());
    plist_dict_set_item(options.get(), "ApplicationType", plist_new_string("Any"));
    plist_t attributes = plist_new_array();
    for (const char* key : vade::app_inventory_text_keys) plist_array_append_item(attributes, plist_new_string(key));
    for (const char* key : vade::app_inventory_size_keys) plist_array_append_item(attributes, plist_new_string(key));
    plist_dict_set_item(options.get(), "ReturnAttributes", attributes);
    const instproxy_error_t browsed = instproxy_browse_with_callback(s.proxy, options.get(), on_status, &browse);

    std::unique_lock lock(browse.mu);
    browse.settled = true;
    lock.unlock();
    browse.settled_cv.notify_all();
    // Once settled the deadline gives no answer: the messages are ours alone.
    if (browsed != INSTPROXY_E_SUCCESS && browse.kept_apps == 0)
        return fail(browse_failed, "listing the apps failed (installation proxy error " + std::to_string(browsed) + ")");
    const BrowseEnd end = browsed == INSTPROXY_E_SUCCESS && !browse.dropped ? BrowseEnd::complete : BrowseEnd::cut_short;
    print(vade::app_inventory(browse.messages.get(), end, browse.limits));
    return listed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail(usage, "usage: ZurizIPhoneApps <udid> <tools folder>");
    if (!valid_udid(argv[1])) return fail(usage, "the first argument is not a UDID");
    Browse browse;
    std::thread deadline(watch_deadline, std::ref(browse));
    int code = unexpected;
    try {
        code = list_apps(argv[1], browse);
    } catch (const std::exception& e) {
        code = fail(unexpected, std::string("stopped: ") + e.what());
    }
    {
        // A failure before the browse ended settles the deadline here.
        std::lock_guard lock(browse.mu);
        browse.settled = true;
    }
    browse.settled_cv.notify_all();
    deadline.join();
    return code;
}
