// Text that holds a secret (tokens, codes, vault text, reply bodies). Its
// storage is overwritten with zeros before it is released: on destruction, on
// clear, on growth and when its content is moved away.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vade {

// Zeros `n` bytes in a way the compiler may not drop.
void wipe_bytes(void* p, std::size_t n) noexcept;

// An allocator whose every released block is zeroed first, so buffers given
// back while the string grows never keep an old copy of the secret.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe_bytes(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

class SecretString {
public:
    using storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    SecretString() = default;
    explicit SecretString(std::string_view text) : s_(text.data(), text.size()) {}
    SecretString(const SecretString& o) : s_(o.s_) {}
    SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
    SecretString& operator=(const SecretString& o) {
        if (this != &o) {
            wipe();
            s_ = o.s_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            wipe();
            s_.swap(o.s_);
            o.wipe();
        }
        return *this;
    }
    ~SecretString() { wipe(); }

    std::string_view view() const noexcept { return {s_.data(), s_.size()}; }
    const char* c_str() const noexcept { return s_.c_str(); }
    const char* data() const noexcept { return s_.data(); }
    char* data() noexcept { return s_.data(); }
    std::size_t size() const noexcept { return s_.size(); }
    bool empty() const noexcept { return s_.empty(); }

    void append(std::string_view more) { s_.append(more.data(), more.size()); }
    void push_back(char c) { s_.push_back(c); }
    void reserve(std::size_t n) { s_.reserve(n); }
    // Zeros the whole buffer (the unused capacity too) and leaves the text empty.
    void wipe() noexcept;

    friend bool operator==(const SecretString& a, const SecretString& b) noexcept { return a.view() == b.view(); }

private:
    storage s_;
};

// Zeros a plain string's whole buffer and empties it; for secrets that had to
// pass through a library type.
void wipe_string(std::string& s) noexcept;

} // namespace vade
