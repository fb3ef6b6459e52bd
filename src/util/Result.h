#pragma once
// What a step that can fail returns: its value, or why it failed. Reading a
// package set, placing a package and checking a table all answer this way,
// so that a caller cannot forget to look: the type is [[nodiscard]], and the
// value of a failed step cannot be taken without an exception.
//
// The interface is the one of C++23's std::expected with the failure type
// fixed, so that code written against it moves to the standard type
// unchanged once the build uses C++23.
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orv {

// Why a step failed, in words fit for the protocol or a message box.
struct Failure {
    std::string message;
};

// The failure side of a Result, as std::unexpected is for std::expected.
class Unexpected {
public:
    explicit Unexpected(Failure failure) : failure_(std::move(failure)) {}
    const Failure& error() const& { return failure_; }
    Failure&& error() && { return std::move(failure_); }

private:
    Failure failure_;
};

// A failed Result with this message.
inline Unexpected Fail(std::string message) {
    return Unexpected(Failure{std::move(message)});
}

// Thrown when the value of a failed Result is taken: a fault of the caller.
class BadResultAccess : public std::logic_error {
public:
    explicit BadResultAccess(const Failure& failure)
        : std::logic_error("the value of a failed step was taken: " + failure.message) {}
};

template <class T>
class [[nodiscard]] Result {
public:
    Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Unexpected failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return Checked(), std::get<0>(state_); }
    const T& value() const& { return Checked(), std::get<0>(state_); }
    T&& value() && { return Checked(), std::move(std::get<0>(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    template <class U>
    T value_or(U&& otherwise) const& {
        return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(otherwise));
    }

    // Why the step failed; only for a failed result.
    const Failure& error() const { return std::get<1>(state_); }

private:
    void Checked() const {
        if (!has_value()) throw BadResultAccess(std::get<1>(state_));
    }

    std::variant<T, Failure> state_;
};

// A step that has no value to hand back: it succeeded, or here is why not.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Unexpected failure) : failed_(true), failure_(std::move(failure).error()) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {
        if (failed_) throw BadResultAccess(failure_);
    }
    const Failure& error() const { return failure_; }

private:
    bool failed_ = false;
    Failure failure_;
};

}  // namespace orv
