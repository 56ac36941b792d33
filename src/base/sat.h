// Saturating arithmetic for times and sizes that come from outside: they clamp, never overflow.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace tickreel {

template <typename T>
requires std::is_integral_v<T>
constexpr T sat_add(T a, T b) {
    T out;
    if (__builtin_add_overflow(a, b, &out)) {
        if constexpr (std::is_signed_v<T>) {
            // A signed sum overflows only when both terms have the same sign, so b alone tells the
            // side: in 8 bits, 100 + 100 gives 127 and -100 + -100 gives -128.
            return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        } else {
            return std::numeric_limits<T>::max();
        }
    }
    return out;
}

template <typename T>
requires std::is_integral_v<T>
constexpr T sat_sub(T a, T b) {
    T out;
    if (__builtin_sub_overflow(a, b, &out)) {
        if constexpr (std::is_signed_v<T>) {
            // A signed difference overflows only when the signs differ; subtracting a negative b
            // goes over the top.
            return b < 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        } else {
            // Unsigned subtraction can only fall below zero: 3 - 5 gives 0.
            return T{0};
        }
    }
    return out;
}

template <typename T>
requires std::is_integral_v<T>
constexpr T sat_mul(T a, T b) {
    T out;
    if (__builtin_mul_overflow(a, b, &out)) {
        if constexpr (std::is_signed_v<T>) {
            // Neither factor is zero here, so differing signs mean a negative product.
            return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        } else {
            return std::numeric_limits<T>::max();
        }
    }
    return out;
}

}  // namespace tickreel
