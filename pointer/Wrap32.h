#pragma once
// 32-bit signed arithmetic that keeps the low 32 bits of a result that does
// not fit, as the driver's integer rules require. Done in uint32_t and
// converted back (modular since C++20), so an overflow is never undefined.
#include <cstdint>

namespace wrap32 {

constexpr int32_t add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr int32_t mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

constexpr int32_t neg(int32_t a)
{
    return sub(0, a);
}

// |INT32_MIN| stays INT32_MIN.
constexpr int32_t abs(int32_t a)
{
    return a < 0 ? neg(a) : a;
}

} // namespace wrap32
