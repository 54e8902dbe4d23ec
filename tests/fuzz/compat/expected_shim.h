// Fuzz builds only: clang before 16 cannot compile libstdc++'s std::expected
// (its special members rely on constrained defaulted functions), and the
// header then declares nothing. This stand-in gives those compilers the part
// of std::expected the code uses, built on std::variant and std::optional,
// whose special members clang handles. It is force-included by the fuzz
// configuration and never seen by a normal build.
#pragma once

#if defined(__clang__) && __clang_major__ < 16 && !defined(__cpp_lib_expected)

#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Supplies std::expected, std::unexpected, std::unexpect and std::bad_expected_access in namespace
// std, compiled only under clang before 16 when __cpp_lib_expected is not defined. expected<T, E>
// keeps a value at variant index 0 or an error at index 1, and has_value, operator*, error and the
// monadic calls all branch on that index. expected<void, E> keeps only an optional<E>, where an
// empty optional means success. unexpected<E> carries an error into either form through converting
// constructors and assignments, and value() throws bad_expected_access<E> holding a copy of the
// error when there is no value. The __expected_shim traits keep the generic value constructor and
// the plain-value comparison from capturing unexpected or expected arguments.
template <class E>
class bad_expected_access;

// The full specialization must be defined before the primary template, because the primary derives
// from it; a handler for bad_expected_access<void> therefore catches the exception for every error
// type.
template <>
class bad_expected_access<void> : public exception {
public:
    const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
};

template <class E>
class bad_expected_access : public bad_expected_access<void> {
public:
    // Takes the error by value and moves it in, so check() can pass a copy of the error while the
    // expected keeps its own.
    explicit bad_expected_access(E e) : e_(std::move(e)) {}
    const E& error() const& noexcept { return e_; }
    E& error() & noexcept { return e_; }
    E&& error() && noexcept { return std::move(e_); }

private:
    E e_;
};

struct unexpect_t {
    // An explicit default constructor stops a bare {} from converting to unexpect_t, so the
    // error-building constructors are picked only when unexpect is named.
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class E>
class unexpected {
public:
    // The constraints keep this from competing with unexpected's own copy and move constructors
    // and send in_place_t to the overload below.
    template <class Err = E>
        requires(!is_same_v<remove_cvref_t<Err>, unexpected> && !is_same_v<remove_cvref_t<Err>, in_place_t> &&
                 is_constructible_v<E, Err>)
    constexpr explicit unexpected(Err&& e) : e_(std::forward<Err>(e)) {}
    template <class... Args>
    constexpr explicit unexpected(in_place_t, Args&&... args) : e_(std::forward<Args>(args)...) {}

    constexpr const E& error() const& noexcept { return e_; }
    constexpr E& error() & noexcept { return e_; }
    constexpr E&& error() && noexcept { return std::move(e_); }
    constexpr const E&& error() const&& noexcept { return std::move(e_); }

    template <class G>
    friend constexpr bool operator==(const unexpected& a, const unexpected<G>& b) {
        return a.error() == b.error();
    }

private:
    E e_;
};

// Lets std::unexpected(5) deduce unexpected<int> without naming the type.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected;

namespace __expected_shim {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;
} // namespace __expected_shim

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = unexpected<E>;
    template <class U>
    using rebind = expected<U, E>;

    // Success holding a value-initialized T, available only when T is default constructible.
    constexpr expected()
        requires is_default_constructible_v<T>
        : v_(in_place_index<0>) {}

    // Builds the value from anything T accepts, and is explicit when U does not convert implicitly
    // to T. Refusing unexpected types sends return std::unexpected(e) to the error constructors
    // instead of trying to make a T from it.
    template <class U = T>
        requires(!is_same_v<remove_cvref_t<U>, in_place_t> && !is_same_v<remove_cvref_t<U>, expected> &&
                 !is_same_v<remove_cvref_t<U>, unexpect_t> &&
                 !__expected_shim::is_unexpected<remove_cvref_t<U>> && is_constructible_v<T, U>)
    constexpr explicit(!is_convertible_v<U, T>) expected(U&& v) : v_(in_place_index<0>, std::forward<U>(v)) {}

    // Converts from an expected with other types by choosing the alternative from other's state,
    // copying either *other or other.error().
    template <class U, class G>
        requires(!is_same_v<expected<U, G>, expected> && is_constructible_v<T, const U&> &&
                 is_constructible_v<E, const G&>)
    constexpr explicit(!is_convertible_v<const U&, T> || !is_convertible_v<const G&, E>)
        expected(const expected<U, G>& other)
        : v_(other.has_value() ? variant<T, E>(in_place_index<0>, *other)
                               : variant<T, E>(in_place_index<1>, other.error())) {}

    template <class U, class G>
        requires(!is_same_v<expected<U, G>, expected> && is_constructible_v<T, U> && is_constructible_v<E, G>)
    constexpr explicit(!is_convertible_v<U, T> || !is_convertible_v<G, E>) expected(expected<U, G>&& other)
        : v_(other.has_value() ? variant<T, E>(in_place_index<0>, std::move(*other))
                               : variant<T, E>(in_place_index<1>, std::move(other.error()))) {}

    template <class G>
        requires is_constructible_v<E, const G&>
    constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& u)
        : v_(in_place_index<1>, u.error()) {}

    template <class G>
        requires is_constructible_v<E, G>
    constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& u)
        : v_(in_place_index<1>, std::move(u.error())) {}

    template <class... Args>
    constexpr explicit expected(in_place_t, Args&&... args) : v_(in_place_index<0>, std::forward<Args>(args)...) {}

    template <class... Args>
    constexpr explicit expected(unexpect_t, Args&&... args) : v_(in_place_index<1>, std::forward<Args>(args)...) {}

    // Assigning a value replaces whatever is held, so an error becomes a value here without a
    // separate reset.
    template <class U = T>
        requires(!is_same_v<remove_cvref_t<U>, expected> && !__expected_shim::is_unexpected<remove_cvref_t<U>> &&
                 is_constructible_v<T, U> && is_assignable_v<T&, U>)
    constexpr expected& operator=(U&& v) {
        v_.template emplace<0>(std::forward<U>(v));
        return *this;
    }
    template <class G>
    constexpr expected& operator=(const unexpected<G>& u) {
        v_.template emplace<1>(u.error());
        return *this;
    }
    template <class G>
    constexpr expected& operator=(unexpected<G>&& u) {
        v_.template emplace<1>(std::move(u.error()));
        return *this;
    }

    template <class... Args>
    constexpr T& emplace(Args&&... args) {
        return v_.template emplace<0>(std::forward<Args>(args)...);
    }

    constexpr void swap(expected& other) { v_.swap(other.v_); }
    friend constexpr void swap(expected& a, expected& b) { a.swap(b); }

    // All access goes by index rather than by type, so expected<int, int> still tells a value from
    // an error.
    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // get_if gives a null pointer when an error is held, so operator-> and operator* require
    // has_value() first.
    constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }
    constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
    constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
    constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
    constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
    constexpr const T&& operator*() const&& noexcept { return std::move(*std::get_if<0>(&v_)); }

    // The checked path: with an error held, check() throws before the dereference.
    constexpr const T& value() const& {
        check();
        return **this;
    }
    constexpr T& value() & {
        check();
        return **this;
    }
    constexpr T&& value() && {
        check();
        return std::move(**this);
    }

    // Valid only when no value is held; it dereferences get_if<1> without checking.
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
    constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

    // Returns a copy of the value, or the fallback converted to T; for example an error-holding
    // expected<int, E> with value_or(7) gives 7.
    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }
    // The mirror of value_or: the held error, or the fallback converted to E when a value is held.
    template <class G = E>
    constexpr E error_or(G&& fallback) const& {
        return has_value() ? static_cast<E>(std::forward<G>(fallback)) : error();
    }

    // f receives the value and must itself return an expected; an error skips f and is rebuilt
    // into f's result type through unexpect.
    template <class F>
    constexpr auto and_then(F&& f) & { return and_then_impl(*this, std::forward<F>(f)); }
    template <class F>
    constexpr auto and_then(F&& f) const& { return and_then_impl(*this, std::forward<F>(f)); }
    template <class F>
    constexpr auto and_then(F&& f) && { return and_then_impl(std::move(*this), std::forward<F>(f)); }

    template <class F>
    constexpr auto transform(F&& f) & { return transform_impl(*this, std::forward<F>(f)); }
    template <class F>
    constexpr auto transform(F&& f) const& { return transform_impl(*this, std::forward<F>(f)); }
    template <class F>
    constexpr auto transform(F&& f) && { return transform_impl(std::move(*this), std::forward<F>(f)); }

    // f must return an expected type R; a held value is copied into R with in_place, so R's value
    // type has to accept T.
    template <class F>
    constexpr auto or_else(F&& f) const& {
        using R = remove_cvref_t<invoke_result_t<F, const E&>>;
        return has_value() ? R(in_place, **this) : std::invoke(std::forward<F>(f), error());
    }
    template <class F>
    constexpr auto or_else(F&& f) && {
        using R = remove_cvref_t<invoke_result_t<F, E&&>>;
        return has_value() ? R(in_place, std::move(**this)) : std::invoke(std::forward<F>(f), std::move(error()));
    }

    // Keeps the value and maps only the error, giving expected<T, G> where G is f's result type.
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = remove_cv_t<invoke_result_t<F, const E&>>;
        using R = expected<T, G>;
        return has_value() ? R(in_place, **this) : R(unexpect, std::invoke(std::forward<F>(f), error()));
    }

    // Equal only when both hold the same alternative and those compare equal; a value never equals
    // an error.
    template <class T2, class E2>
    friend constexpr bool operator==(const expected& a, const expected<T2, E2>& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() ? *a == *b : a.error() == b.error();
    }
    // Excluding expected types keeps a comparison of two expecteds on the overload above instead
    // of this one.
    template <class T2>
        requires(!__expected_shim::is_expected<T2>)
    friend constexpr bool operator==(const expected& a, const T2& v) {
        return a.has_value() && *a == v;
    }
    template <class E2>
    friend constexpr bool operator==(const expected& a, const unexpected<E2>& u) {
        return !a.has_value() && a.error() == u.error();
    }

private:
    // Throws with a copy of the error, so the expected stays unchanged after the throw.
    constexpr void check() const {
        if (!has_value()) throw bad_expected_access<E>(error());
    }

    // Self deduces as a reference with the caller's category, so one body serves the &, const& and
    // && overloads, and forwarding moves the value or error out only for rvalue calls.
    template <class Self, class F>
    static constexpr auto and_then_impl(Self&& self, F&& f) {
        using R = remove_cvref_t<invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
        if (self.has_value()) return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
        return R(unexpect, std::forward<Self>(self).error());
    }

    // When f returns void the result is expected<void, E>, whose default construction means
    // success.
    template <class Self, class F>
    static constexpr auto transform_impl(Self&& self, F&& f) {
        using U = remove_cv_t<invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
        using R = expected<U, E>;
        if (!self.has_value()) return R(unexpect, std::forward<Self>(self).error());
        if constexpr (is_void_v<U>) {
            std::invoke(std::forward<F>(f), *std::forward<Self>(self));
            return R();
        } else {
            return R(in_place, std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
        }
    }

    variant<T, E> v_;
};

// Holds only a possible error; there is no value to store, so success is simply the empty
// optional.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;
    using unexpected_type = unexpected<E>;
    template <class U>
    using rebind = expected<U, E>;

    // Default construction leaves e_ empty, which means success.
    constexpr expected() noexcept = default;
    constexpr explicit expected(in_place_t) noexcept {}

    template <class G>
        requires is_constructible_v<E, const G&>
    constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& u) : e_(in_place, u.error()) {}
    template <class G>
        requires is_constructible_v<E, G>
    constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& u) : e_(in_place, std::move(u.error())) {}
    template <class... Args>
    constexpr explicit expected(unexpect_t, Args&&... args) : e_(in_place, std::forward<Args>(args)...) {}

    // Converts from an expected<void, G> with another error type; a matching error type is
    // excluded so copying stays with the implicit copy constructor.
    template <class U, class G>
        requires(is_void_v<U> && !is_same_v<G, E> && is_constructible_v<E, const G&>)
    constexpr explicit(!is_convertible_v<const G&, E>) expected(const expected<U, G>& other) {
        if (!other.has_value()) e_.emplace(other.error());
    }

    template <class G>
    constexpr expected& operator=(const unexpected<G>& u) {
        e_.emplace(u.error());
        return *this;
    }
    template <class G>
    constexpr expected& operator=(unexpected<G>&& u) {
        e_.emplace(std::move(u.error()));
        return *this;
    }
    // Clears any error, turning the object back into a success.
    constexpr void emplace() noexcept { e_.reset(); }

    constexpr void swap(expected& other) { e_.swap(other.e_); }

    // Success is exactly the absence of a stored error.
    constexpr bool has_value() const noexcept { return !e_.has_value(); }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // Does nothing; it lets code that dereferences an expected compile for the void case too.
    constexpr void operator*() const noexcept {}
    constexpr void value() const& {
        if (!has_value()) throw bad_expected_access<E>(error());
    }
    constexpr void value() && {
        if (!has_value()) throw bad_expected_access<E>(std::move(error()));
    }

    // Valid only when an error is held, since *e_ dereferences the optional without checking.
    constexpr const E& error() const& noexcept { return *e_; }
    constexpr E& error() & noexcept { return *e_; }
    constexpr E&& error() && noexcept { return std::move(*e_); }
    template <class G = E>
    constexpr E error_or(G&& fallback) const& {
        return has_value() ? static_cast<E>(std::forward<G>(fallback)) : error();
    }

    // f takes no arguments because there is no value to pass; an error is carried into f's result
    // type unchanged.
    template <class F>
    constexpr auto and_then(F&& f) const& {
        using R = remove_cvref_t<invoke_result_t<F>>;
        if (has_value()) return std::invoke(std::forward<F>(f));
        return R(unexpect, error());
    }
    template <class F>
    constexpr auto transform(F&& f) const& {
        using U = remove_cv_t<invoke_result_t<F>>;
        using R = expected<U, E>;
        if (!has_value()) return R(unexpect, error());
        if constexpr (is_void_v<U>) {
            std::invoke(std::forward<F>(f));
            return R();
        } else {
            return R(in_place, std::invoke(std::forward<F>(f)));
        }
    }
    template <class F>
    constexpr auto or_else(F&& f) const& {
        using R = remove_cvref_t<invoke_result_t<F, const E&>>;
        // On success R() is returned, so f's result type must be default constructible and count
        // that as success.
        return has_value() ? R() : std::invoke(std::forward<F>(f), error());
    }
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        using G = remove_cv_t<invoke_result_t<F, const E&>>;
        using R = expected<void, G>;
        return has_value() ? R() : R(unexpect, std::invoke(std::forward<F>(f), error()));
    }

    // Two successes compare equal whatever their error types; two failures compare their errors.
    template <class E2>
    friend constexpr bool operator==(const expected& a, const expected<void, E2>& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() || a.error() == b.error();
    }
    template <class E2>
    friend constexpr bool operator==(const expected& a, const unexpected<E2>& u) {
        return !a.has_value() && a.error() == u.error();
    }

private:
    optional<E> e_;
};

} // namespace std

#endif
