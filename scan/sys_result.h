// What a system call of the core or the tool gives back: a value, or the
// errno of why there is none. One type for every layer below the text: an
// error becomes words only where it is shown.
#ifndef EDPROBE_SCAN_SYS_RESULT_H
#define EDPROBE_SCAN_SYS_RESULT_H

#include <cerrno>

namespace edp {

template <class T>
class sys_result {
public:
    // A value: the call succeeded.
    constexpr sys_result(T value) noexcept : value_(value) {}  // NOLINT: implicit on purpose

    // The errno of a failure; EIO when it is 0 (the call said nothing better).
    static constexpr sys_result failure(int error) noexcept {
        sys_result r{T{}};
        r.error_ = error != 0 ? error : EIO;
        return r;
    }

    constexpr bool ok() const noexcept { return error_ == 0; }
    constexpr explicit operator bool() const noexcept { return ok(); }

    // The value; T{} after a failure.
    constexpr const T& value() const noexcept { return value_; }
    constexpr const T& operator*() const noexcept { return value_; }

    // 0, or the errno of the failure.
    constexpr int error() const noexcept { return error_; }

private:
    T value_;
    int error_ = 0;
};

// For a call that gives nothing back but success or failure.
struct done_t {};
using sys_status = sys_result<done_t>;
inline constexpr done_t done{};

}  // namespace edp

#endif
