// Stands in for one iPhone behind usbmuxd, far enough for a client of
// libimobiledevice to list the phone, pass the lockdown handshake (without
// session SSL) and talk to the installation proxy. usbmuxd is FakeUsbmuxd;
// lockdown (port 62078) and the proxy speak a 4-byte big-endian length and
// a property list. What the proxy does once it has the client's first
// message is the test's `proxy`. Reached through
// USBMUXD_SOCKET_ADDRESS=UNIX:<path>.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <plist/plist.h>

#include "support/fake_usbmuxd.h"

namespace vade::testing {

class FakeIphone {
public:
    static constexpr const char* default_udid = "00008030-001A2B3C4D5E802E";
    static constexpr std::uint16_t lockdown_port = 62078;
    static constexpr std::uint16_t proxy_port = 49152;

    // The device's side of one service connection.
    class Peer {
    public:
        Peer(int fd, const FakeUsbmuxd& muxd) : fd_(fd), muxd_(muxd) {}
        // One framed message; false once the client is gone. The body goes
        // as it is: a copy of a message of tens of megabytes costs a loaded
        // machine seconds.
        bool send(const std::string& body) const { return send_raw(frame_length(body.size())) && send_raw(body); }
        // Announces the whole message, then sends its body a byte per `gap`.
        bool drip(const std::string& body, std::chrono::milliseconds gap) const {
            if (!send_raw(frame_length(body.size()))) return false;
            for (char c : body) {
                if (!pause(gap) || !send_raw(std::string(1, c))) return false;
            }
            return true;
        }
        // Waits; false when the client left or the stand-in stops first.
        bool pause(std::chrono::milliseconds how_long) const {
            const auto until = std::chrono::steady_clock::now() + how_long;
            while (std::chrono::steady_clock::now() < until) {
                if (muxd_.stopping() || gone(20)) return false;
            }
            return true;
        }
        // Says nothing until the client leaves or the stand-in stops.
        void hold() const {
            while (!muxd_.stopping() && !gone(50)) {
            }
        }

    private:
        bool send_raw(std::string_view bytes) const {
            return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        }
        bool gone(int ms) const {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) return false;
            char c;
            return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
        }
        int fd_;
        const FakeUsbmuxd& muxd_;
    };
    using Proxy = std::function<void(const Peer&)>;

    struct Options {
        std::string udid = default_udid;
        std::string session_error;   // answered to StartSession when set ("InvalidHostID", ...)
        std::string service_error;   // answered to StartService when set ("PasswordProtected", ...)
        Proxy proxy;                 // the installation proxy once it has the client's first message
    };

    FakeIphone(std::filesystem::path socket, Options options)
        : options_(std::move(options)),
          muxd_(std::move(socket), [this](const std::string& body) { return usbmuxd_answer(body); },
                [this](int fd, std::uint16_t port) { tunnel(fd, port); }) {}

    // The "Request" of every lockdown message, in order.
    std::vector<std::string> lockdown_requests() const {
        std::lock_guard lock(mu_);
        return lockdown_;
    }
    // The "Service" of every StartService, in order.
    std::vector<std::string> services() const {
        std::lock_guard lock(mu_);
        return services_;
    }
    // The first message the proxy received, as XML (empty when none came).
    std::string proxy_request() const {
        std::lock_guard lock(mu_);
        return proxy_request_;
    }
    const FakeUsbmuxd& usbmuxd() const { return muxd_; }

    // A browse page of `count` apps numbered from `first`, of `total`, in the
    // binary form a phone sends. Written here straight into one buffer, not by
    // libplist, whose writer takes most of a minute over 100,000 apps.
    // With `ids_only` each app carries its identifier alone: the same list,
    // for a test about the list's length rather than what an app holds. With
    // `long_texts` each app's five other texts are 1,000 bytes, half of them
    // quotes that JSON escapes: apps whose printed list outgrows what the
    // workbench takes from a tool. `unasked_data` adds a data value of that
    // many bytes under a key nobody asked for.
    enum class Entries { full, ids_only, long_texts };
    static std::string page(std::size_t first, std::size_t count, std::size_t total, Entries entries = Entries::full,
                            std::size_t unasked_data = 0) {
        BinaryWriter w(count);
        const std::uint32_t id = w.text("CFBundleIdentifier");
        const std::uint32_t name = w.text("CFBundleDisplayName");
        const std::uint32_t version = w.text("CFBundleShortVersionString");
        const std::uint32_t type = w.text("ApplicationType");
        const std::uint32_t size = w.text("StaticDiskUsage");
        const std::uint32_t one = w.text("1.0");
        const std::uint32_t system = w.text("System");
        const std::uint32_t user = w.text("User");
        std::vector<std::uint32_t> apps;
        apps.reserve(count);
        if (entries == Entries::long_texts) {
            std::string quoted(1000, 'a');
            for (std::size_t at = 1; at < quoted.size(); at += 2) quoted[at] = '"';
            const std::uint32_t text = w.text(quoted);
            const std::uint32_t bundle_name = w.text("CFBundleName");
            const std::uint32_t bundle_version = w.text("CFBundleVersion");
            for (std::size_t i = first; i < first + count; ++i)
                apps.push_back(w.dict({{id, w.text(bundle_id(i))},
                                       {name, text},
                                       {bundle_name, text},
                                       {version, text},
                                       {bundle_version, text},
                                       {type, text}}));
        }
        for (std::size_t i = first; entries != Entries::long_texts && i < first + count; ++i) {
            if (entries == Entries::ids_only) {
                apps.push_back(w.dict({{id, w.text(bundle_id(i))}}));
                continue;
            }
            // A braced list is evaluated in order, so each app's objects follow its dictionary.
            apps.push_back(w.dict({{id, w.text(bundle_id(i))},
                                   {name, w.text("App " + std::to_string(i))},
                                   {version, one},
                                   {type, i % 10 == 0 ? system : user},
                                   {size, w.number(4096 * (i + 1))}}));
        }
        const std::uint32_t list = w.array(apps);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> status = {
            {w.text("Status"), w.text("BrowsingApplications")},
            {w.text("CurrentIndex"), w.number(first)},
            {w.text("CurrentAmount"), w.number(count)},
            {w.text("Total"), w.number(total)},
            {w.text("CurrentList"), list}};
        if (unasked_data) status.emplace_back(w.text("UnaskedData"), w.data(unasked_data));
        return w.finish(w.dict(status));
    }
    // `apps` apps in pages of `per_page`, as `page` makes them, then
    // "Complete"; false once the client is gone.
    static bool browse(const Peer& p, std::size_t apps, std::size_t per_page, Entries entries = Entries::full,
                       std::size_t unasked_data = 0) {
        for (std::size_t first = 0; first < apps; first += per_page)
            if (!p.send(page(first, std::min(per_page, apps - first), apps, entries, unasked_data))) return false;
        return p.send(complete());
    }
    // A status whose unasked key holds `levels` arrays, each naming the next
    // twice: a few hundred bytes that a reader building every reference anew
    // expands to 2^levels copies of the last.
    static std::string shared_references(int levels) {
        BinaryWriter w(0);
        std::uint32_t node = w.text("x");
        for (int level = 0; level < levels; ++level) node = w.array({node, node});
        return w.finish(w.dict({{w.text("Status"), w.text("BrowsingApplications")}, {w.text("Tree"), node}}));
    }
    // The same message in the XML form, which a phone may answer in too.
    static std::string as_xml(const std::string& binary_message) {
        plist_t parsed = nullptr;
        plist_from_bin(binary_message.data(), static_cast<std::uint32_t>(binary_message.size()), &parsed);
        Node message(parsed);
        return xml(message.get());
    }
    static std::string complete() { return status_with("Status", "Complete"); }
    static std::string error(const std::string& name) { return status_with("Error", name); }
    static std::string bundle_id(std::size_t i) { return "com.example.app" + std::to_string(i); }

private:
    struct Free {
        void operator()(void* p) const { plist_free(p); }
    };
    using Node = std::unique_ptr<void, Free>;

    // The least of the binary property list format a page needs: ASCII
    // texts, unsigned numbers, arrays and dictionaries, 4-byte offsets and
    // references. Each object is written as it is made; a reference is its
    // number, whatever the order.
    class BinaryWriter {
    public:
        explicit BinaryWriter(std::size_t apps) {
            out_.reserve(64 + apps * 96);
            offsets_.reserve(16 + apps * 4);
        }
        std::uint32_t text(std::string_view t) {
            const std::uint32_t at = begin();
            marker(0x50, t.size());
            out_ += t;
            return at;
        }
        std::uint32_t data(std::size_t bytes) {
            const std::uint32_t at = begin();
            marker(0x40, bytes);
            // Room for the rest of a page and its offset table too, so that
            // a large value is written once and never moved.
            out_.reserve(out_.size() + bytes + (64u << 10));
            out_.append(bytes, 'Z');
            return at;
        }
        std::uint32_t number(std::uint64_t n) {
            const std::uint32_t at = begin();
            out_ += '\x13';
            big_endian(n, 8);
            return at;
        }
        std::uint32_t array(const std::vector<std::uint32_t>& items) {
            const std::uint32_t at = begin();
            marker(0xA0, items.size());
            for (auto r : items) big_endian(r, 4);
            return at;
        }
        // Key and value references, the keys' texts already written.
        std::uint32_t dict(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> members) {
            return dict(std::vector<std::pair<std::uint32_t, std::uint32_t>>(members));
        }
        std::uint32_t dict(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& members) {
            const std::uint32_t at = begin();
            marker(0xD0, members.size());
            for (const auto& m : members) big_endian(m.first, 4);
            for (const auto& m : members) big_endian(m.second, 4);
            return at;
        }
        std::string finish(std::uint32_t top) {
            const std::size_t table = out_.size();
            for (auto o : offsets_) big_endian(o, 4);
            out_.append(6, '\0');
            out_ += '\x04';
            out_ += '\x04';
            big_endian(offsets_.size(), 8);
            big_endian(top, 8);
            big_endian(table, 8);
            return std::move(out_);
        }

    private:
        std::uint32_t begin() {
            offsets_.push_back(static_cast<std::uint32_t>(out_.size()));
            return static_cast<std::uint32_t>(offsets_.size() - 1);
        }
        void big_endian(std::uint64_t n, int bytes) {
            char b[8];
            for (int i = bytes - 1; i >= 0; --i, n >>= 8) b[i] = static_cast<char>(n & 0xff);
            out_.append(b, static_cast<std::size_t>(bytes));
        }
        // A count of 15 or more follows the marker as a number object.
        void marker(unsigned kind, std::size_t count) {
            if (count < 15) {
                out_ += static_cast<char>(kind | count);
                return;
            }
            out_ += static_cast<char>(kind | 0x0F);
            out_ += '\x13';
            big_endian(count, 8);
        }
        std::string out_ = "bplist00";
        std::vector<std::uint32_t> offsets_;
    };

    static std::string written(plist_t node, void (*write)(plist_t, char**, std::uint32_t*)) {
        char* bytes = nullptr;
        std::uint32_t length = 0;
        write(node, &bytes, &length);
        std::string out(bytes, length);
        std::free(bytes);
        return out;
    }
    static std::string binary(plist_t node) { return written(node, plist_to_bin); }
    static std::string xml(plist_t node) { return written(node, plist_to_xml); }
    static std::string status_with(const char* key, const std::string& value) {
        Node status(plist_new_dict());
        plist_dict_set_item(status.get(), key, plist_new_string(value.c_str()));
        return binary(status.get());
    }
    static std::string frame_length(std::size_t n) {
        return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    }
    static std::string text(plist_t dict, const char* key) {
        plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
        if (!node || plist_get_node_type(node) != PLIST_STRING) return "";
        char* value = nullptr;
        plist_get_string_val(node, &value);
        std::string out = value ? value : "";
        std::free(value);
        return out;
    }

    std::string usbmuxd_answer(const std::string& body) {
        plist_t parsed = nullptr;
        plist_from_memory(body.data(), static_cast<std::uint32_t>(body.size()), &parsed);
        Node message(parsed);
        const std::string type = text(message.get(), "MessageType");
        Node reply(plist_new_dict());
        if (type == "ListDevices") {
            plist_t props = plist_new_dict();
            plist_dict_set_item(props, "ConnectionType", plist_new_string("USB"));
            plist_dict_set_item(props, "DeviceID", plist_new_uint(device_id));
            plist_dict_set_item(props, "LocationID", plist_new_uint(0));
            plist_dict_set_item(props, "ProductID", plist_new_uint(4776));
            plist_dict_set_item(props, "SerialNumber", plist_new_string(options_.udid.c_str()));
            plist_t device = plist_new_dict();
            plist_dict_set_item(device, "DeviceID", plist_new_uint(device_id));
            plist_dict_set_item(device, "MessageType", plist_new_string("Attached"));
            plist_dict_set_item(device, "Properties", props);
            plist_t list = plist_new_array();
            plist_array_append_item(list, device);
            plist_dict_set_item(reply.get(), "DeviceList", list);
        } else if (type == "ReadPairRecord") {
            // Only the host's id and the system's BUID matter without SSL.
            Node record(plist_new_dict());
            plist_dict_set_item(record.get(), "HostID", plist_new_string(host_id));
            plist_dict_set_item(record.get(), "SystemBUID", plist_new_string(system_buid));
            const std::string bytes = xml(record.get());
            plist_dict_set_item(reply.get(), "PairRecordData", plist_new_data(bytes.data(), bytes.size()));
        } else if (type == "ReadBUID") {
            plist_dict_set_item(reply.get(), "BUID", plist_new_string(system_buid));
        } else {
            std::uint64_t id = 0;
            if (plist_t node = plist_dict_get_item(message.get(), "DeviceID")) plist_get_uint_val(node, &id);
            // 0: connected; 3: refused, for another phone's id.
            plist_dict_set_item(reply.get(), "MessageType", plist_new_string("Result"));
            plist_dict_set_item(reply.get(), "Number", plist_new_uint(type == "Connect" && id == device_id ? 0 : 1));
        }
        return xml(reply.get());
    }

    // One framed message from the client, or nothing once it left or the
    // stand-in stops.
    Node receive(int fd) const {
        auto read = [&](char* into, std::size_t n) {
            for (std::size_t have = 0; have < n;) {
                pollfd p{fd, POLLIN, 0};
                if (muxd_.stopping()) return false;
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t got = ::recv(fd, into + have, n - have, 0);
                if (got <= 0) return false;
                have += static_cast<std::size_t>(got);
            }
            return true;
        };
        unsigned char header[4];
        if (!read(reinterpret_cast<char*>(header), 4)) return nullptr;
        const std::uint32_t n = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                std::uint32_t{header[2]} << 8 | header[3];
        if (n > (1u << 20)) return nullptr;
        std::string body(n, '\0');
        if (!read(body.data(), n)) return nullptr;
        plist_t parsed = nullptr;
        plist_from_memory(body.data(), n, &parsed);
        return Node(parsed);
    }

    void tunnel(int fd, std::uint16_t port) {
        const Peer peer(fd, muxd_);
        if (port == proxy_port) {
            Node request = receive(fd);
            if (!request) return;
            {
                std::lock_guard lock(mu_);
                proxy_request_ = xml(request.get());
            }
            if (options_.proxy) options_.proxy(peer);
            return;
        }
        if (port != lockdown_port) return;
        while (Node request = receive(fd)) {
            const std::string name = text(request.get(), "Request");
            {
                std::lock_guard lock(mu_);
                lockdown_.push_back(name);
                if (name == "StartService") services_.push_back(text(request.get(), "Service"));
            }
            if (!peer.send(xml(lockdown_answer(name, request.get()).get()))) return;
        }
    }

    Node lockdown_answer(const std::string& name, plist_t request) const {
        Node reply(plist_new_dict());
        plist_t r = reply.get();
        plist_dict_set_item(r, "Request", plist_new_string(name.c_str()));
        auto refuse = [&](const std::string& error) { plist_dict_set_item(r, "Error", plist_new_string(error.c_str())); };
        if (name == "QueryType") {
            plist_dict_set_item(r, "Type", plist_new_string("com.apple.mobile.lockdown"));
        } else if (name == "GetValue") {
            const std::string key = text(request, "Key");
            plist_t values = plist_new_dict();
            plist_dict_set_item(values, "DeviceName", plist_new_string("iPhone da Bancada"));
            plist_dict_set_item(values, "ProductType", plist_new_string("iPhone12,1"));
            plist_dict_set_item(values, "ProductVersion", plist_new_string("17.5.1"));
            plist_dict_set_item(values, "UniqueDeviceID", plist_new_string(options_.udid.c_str()));
            if (key.empty()) {
                plist_dict_set_item(r, "Value", values);
            } else {
                plist_dict_set_item(r, "Key", plist_new_string(key.c_str()));
                if (plist_t value = plist_dict_get_item(values, key.c_str())) plist_dict_set_item(r, "Value", plist_copy(value));
                else refuse("MissingValue");
                plist_free(values);
            }
        } else if (name == "StartSession") {
            if (!options_.session_error.empty()) {
                refuse(options_.session_error);
            } else {
                plist_dict_set_item(r, "SessionID", plist_new_string("sessao-da-bancada"));
                plist_dict_set_item(r, "EnableSessionSSL", plist_new_bool(0));
            }
        } else if (name == "StartService") {
            const std::string service = text(request, "Service");
            plist_dict_set_item(r, "Service", plist_new_string(service.c_str()));
            if (!options_.service_error.empty()) {
                refuse(options_.service_error);
            } else {
                plist_dict_set_item(r, "Port", plist_new_uint(proxy_port));
                plist_dict_set_item(r, "EnableServiceSSL", plist_new_bool(0));
            }
        }
        if (!plist_dict_get_item(r, "Error")) plist_dict_set_item(r, "Result", plist_new_string("Success"));
        return reply;
    }

    static constexpr std::uint64_t device_id = 7;
    static constexpr const char* host_id = "6A1E0B8E-5D1F-4C43-9F3A-0C1D2E3F4A5B";
    static constexpr const char* system_buid = "2D6F4B1A-7C3E-4E8F-9A0B-1C2D3E4F5A6B";

    const Options options_;
    mutable std::mutex mu_;
    std::vector<std::string> lockdown_;
    std::vector<std::string> services_;
    std::string proxy_request_;
    FakeUsbmuxd muxd_;   // last: it stops serving before the rest goes
};

} // namespace vade::testing
