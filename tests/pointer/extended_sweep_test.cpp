// The estimate and the calibration window against an exact model of the
// extended arithmetic: binary values with a 64-bit significand, built from
// integer ratios and products in __int128 and rounded by hand, to nearest with
// ties to even, after every operation. The model shares nothing with the
// library's long double code, so a compiler that folds, contracts or
// reorders the steps shows up here.
//
// Plain double arithmetic in the same order disagrees with the model on some
// of the swept inputs (asserted below), so the sweep does tell the two apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>

#include "pointer/HeadPosition.h"

namespace {

// 128-bit integers are a GCC and Clang extension; every compiler we build with has them.
__extension__ typedef unsigned __int128 u128;

// sign * mantissa * 2^exponent; mantissa is 0 or in [2^63, 2^64).
struct Exact64 {
    bool negative = false;
    u128 mantissa = 0;
    int exponent = 0;
};

constexpr u128 Bit63 = u128{1} << 63;
constexpr u128 Bit64 = u128{1} << 64;

int bitLength(u128 v)
{
    int n = 0;
    while (v != 0) {
        v >>= 1;
        ++n;
    }
    return n;
}

// value * 2^exponent, value an exact integer below 2^127, rounded to 64 bits.
Exact64 roundProduct(bool negative, u128 value, int exponent)
{
    if (value == 0)
        return {};
    const int excess = bitLength(value) - 64;
    if (excess <= 0) {
        while (value < Bit63) {
            value <<= 1;
            --exponent;
        }
        return {negative, value, exponent};
    }
    const u128 dropped = value & ((u128{1} << excess) - 1);
    const u128 half = u128{1} << (excess - 1);
    value >>= excess;
    exponent += excess;
    if (dropped > half || (dropped == half && (value & 1) != 0))
        ++value;
    if (value == Bit64) {
        value = Bit63;
        ++exponent;
    }
    return {negative, value, exponent};
}

// num / den (den > 0, num / den < 2^64) rounded to 64 bits: long division bit by
// bit, then the remainder decides the last bit.
Exact64 roundRatio(bool negative, u128 num, u128 den)
{
    if (num == 0)
        return {};
    u128 q = num / den;
    u128 r = num % den;
    int exponent = 0;
    while (q < Bit63) {
        r <<= 1;
        q <<= 1;
        if (r >= den) {
            r -= den;
            q |= 1;
        }
        --exponent;
    }
    if (q >= Bit64) // a quotient this large never arises here
        ADD_FAILURE() << "ratio too large for the model";
    if (2 * r > den || (2 * r == den && (q & 1) != 0))
        ++q;
    if (q == Bit64) {
        q = Bit63;
        ++exponent;
    }
    return {negative, q, exponent};
}

Exact64 divide(int64_t a, int64_t b)
{
    const bool negative = (a < 0) != (b < 0);
    const u128 num = a < 0 ? u128(0 - static_cast<uint64_t>(a)) : u128(static_cast<uint64_t>(a));
    const u128 den = b < 0 ? u128(0 - static_cast<uint64_t>(b)) : u128(static_cast<uint64_t>(b));
    return roundRatio(negative && a != 0, num, den);
}

Exact64 multiply(const Exact64& x, uint32_t factor)
{
    return roundProduct(x.negative, x.mantissa * factor, x.exponent);
}

// To the nearest integer, ties to even.
int64_t toInteger(const Exact64& x)
{
    u128 magnitude;
    if (x.exponent >= 0) {
        magnitude = x.mantissa << x.exponent;
    } else {
        const int shift = -x.exponent;
        if (shift >= 127) {
            magnitude = 0; // far below one half
        } else {
            const u128 dropped = x.mantissa & ((u128{1} << shift) - 1);
            const u128 half = u128{1} << (shift - 1);
            magnitude = x.mantissa >> shift;
            if (dropped > half || (dropped == half && (magnitude & 1) != 0))
                ++magnitude;
        }
    }
    const auto value = static_cast<int64_t>(magnitude);
    return x.negative ? -value : value;
}

int64_t modelShare(int32_t part, int32_t total)
{
    Exact64 v = divide(part, total);
    v = multiply(v, 65535);
    v = multiply(v, 10000);
    return toInteger(v);
}

int64_t modelWindow(int64_t h, int32_t tl, int32_t br)
{
    const int64_t low = int64_t{tl} * 10000;
    const int64_t high = int64_t{br} * 10000;
    if (h <= low)
        h = 0;
    if (h >= high)
        h = 655350000;
    if (low < h && h < high) {
        const auto width = static_cast<int32_t>(static_cast<uint32_t>(br) - static_cast<uint32_t>(tl));
        h = toInteger(multiply(divide(h - low, width), 65535));
    }
    return h;
}

// The same steps in double.
int64_t doubleShare(int32_t part, int32_t total)
{
    double v = static_cast<double>(part) / static_cast<double>(total);
    v = v * 65535.0;
    v = v * 10000.0;
    return static_cast<int64_t>(std::llrint(v));
}

int64_t doubleWindow(int64_t h, int32_t tl, int32_t br)
{
    const int64_t low = int64_t{tl} * 10000;
    const int64_t high = int64_t{br} * 10000;
    if (h <= low)
        h = 0;
    if (h >= high)
        h = 655350000;
    if (low < h && h < high) {
        double v = static_cast<double>(h - low) / static_cast<double>(br - tl);
        v = v * 65535.0;
        h = static_cast<int64_t>(std::llrint(v));
    }
    return h;
}

class ExtendedSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library's results assume the default rounding mode, which
        // nothing in the program changes.
        ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    }
};

// The model itself on the cases whose answer is known independently.
TEST_F(ExtendedSweep, ModelReproducesKnownHalves)
{
    EXPECT_EQ(modelShare(27, 800), 22118063); // exact quotient 22118062.5
    EXPECT_EQ(modelShare(53, 800), 43416937); // exact quotient 43416937.5
    EXPECT_EQ(modelShare(2046, 4092), 327675000);
    EXPECT_EQ(modelWindow(100000001, 10000, 50000), 2);
    EXPECT_EQ(modelWindow(327670000, 10000, 50000), 373008836);
}

// Every pair of channel sum and total that four 10-bit readings can make:
// headX depends on (sensor2 + sensor4, total), headY on (sensor1 + sensor2,
// total), through the same rule.
TEST_F(ExtendedSweep, EstimateMatchesModelForEveryShare)
{
    long mismatches = 0;
    long doubleDiffers = 0;
    for (int32_t total = head::LowSignalLimit + 1; total <= 4 * 1023; ++total) {
        const int32_t lowest = total > 2046 ? total - 2046 : 0;
        const int32_t highest = total < 2046 ? total : 2046;
        for (int32_t part = lowest; part <= highest; ++part) {
            // part = sensor2 + sensor4 for X; the rest goes to 1 and 3.
            const int32_t s2 = part < 1023 ? part : 1023;
            const int32_t s4 = part - s2;
            const int32_t rest = total - part;
            const int32_t s3 = rest < 1023 ? rest : 1023;
            const int32_t s1 = rest - s3;
            const HeadEstimate e = estimateHead(s1, s2, s3, s4);
            const int64_t expected = modelShare(part, total);
            if (e.headX != expected && ++mismatches <= 10)
                ADD_FAILURE() << "headX for share " << part << "/" << total << ": " << e.headX << ", model "
                              << expected;
            if (e.headY != modelShare(s1 + s2, total) && ++mismatches <= 10)
                ADD_FAILURE() << "headY for readings " << s1 << " " << s2 << " " << s3 << " " << s4;
            if (doubleShare(part, total) != expected)
                ++doubleDiffers;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(doubleDiffers, 0) << "double must be seen to differ somewhere, or the sweep proves nothing";
}

TEST_F(ExtendedSweep, EstimateMatchesModelForRandomReadings)
{
    std::mt19937_64 random(20240611);
    long mismatches = 0;
    for (int n = 0; n < 200000; ++n) {
        const uint64_t bits = random();
        const auto s1 = static_cast<int32_t>(bits & 1023);
        const auto s2 = static_cast<int32_t>((bits >> 10) & 1023);
        const auto s3 = static_cast<int32_t>((bits >> 20) & 1023);
        const auto s4 = static_cast<int32_t>((bits >> 30) & 1023);
        const int32_t total = s1 + s2 + s3 + s4;
        const HeadEstimate expected = total <= 100
                                          ? HeadEstimate{327670000, 327670000}
                                          : HeadEstimate{modelShare(s2 + s4, total), modelShare(s1 + s2, total)};
        if (estimateHead(s1, s2, s3, s4) != expected && ++mismatches <= 10)
            ADD_FAILURE() << "readings " << s1 << " " << s2 << " " << s3 << " " << s4;
    }
    EXPECT_EQ(mismatches, 0);
}

class WindowSweep : public ExtendedSweep {
protected:
    long mismatches = 0;
    long doubleDiffers = 0;

    void check(int64_t h, int32_t tl, int32_t br)
    {
        const int64_t expected = modelWindow(h, tl, br);
        const int64_t got = applyCalibrationWindow(h, tl, br);
        if (got != expected && ++mismatches <= 10)
            ADD_FAILURE() << "h " << h << " corners " << tl << " " << br << ": " << got << ", model " << expected;
        if (doubleWindow(h, tl, br) != expected)
            ++doubleDiffers;
        // Whatever the corners, the value handed on stays on the scale.
        if (got < 0 || got > 655350000)
            ADD_FAILURE() << "h " << h << " corners " << tl << " " << br << " leaves the scale: " << got;
    }
};

// Random corners and positions, with positions next to the corners, where
// the comparisons and the smallest quotients are.
TEST_F(WindowSweep, RandomCornersMatchModel)
{
    std::mt19937_64 random(7);
    for (int n = 0; n < 300000; ++n) {
        const uint64_t bits = random();
        // Corners as the five-character fields can read them while typed.
        auto tl = static_cast<int32_t>((bits & 0x1FFFF) % 110000) - 10000;
        auto br = static_cast<int32_t>(((bits >> 17) & 0x1FFFF) % 110000) - 10000;
        if ((bits >> 34) % 4 != 0) { // mostly in range and ordered
            tl = static_cast<int32_t>(bits & 0xFFFF);
            br = static_cast<int32_t>((bits >> 16) & 0xFFFF);
            if (tl > br)
                std::swap(tl, br);
        }
        const auto h = static_cast<int64_t>((bits >> 36) % 655350001);
        check(h, tl, br);
        check(int64_t{tl} * 10000 + 1, tl, br);
        check(int64_t{br} * 10000 - 1, tl, br);
        check(int64_t{tl} * 10000 + static_cast<int64_t>(bits >> 50), tl, br);
    }
    EXPECT_EQ(mismatches, 0);
}

// Exact halves are where the roundings between the steps decide: the mapped
// value (h - tl * 10000) * 65535 / width is k + 1/2 when the width divides
// 2 * 65535 * (h - tl * 10000) but not 65535 * (h - tl * 10000). Those widths
// are 2^a times a divisor of 65535 (3 * 5 * 17 * 257). Each such width is
// placed at random on the scale and checked at its first offsets that give
// halves or whole numbers, and at every offset whose mapped value lies just
// around a power of two, where the quotient's rounding error weighs most
// against the product's last bit (double goes wrong there, e.g. width 514,
// offset 65793: 8388607.5 gives 8388607, double 8388608).
TEST_F(WindowSweep, ExactHalvesMatchModel)
{
    std::mt19937_64 random(11);
    const int32_t divisors[] = {1, 3, 5, 15, 17, 51, 85, 255, 257, 771, 1285, 3855, 4369, 13107, 21845, 65535};
    for (int32_t m : divisors) {
        for (int32_t width = 2 * m; width <= 65535; width *= 2) {
            const auto tl = static_cast<int32_t>(random() % static_cast<uint64_t>(65536 - width));
            const int32_t br = tl + width;
            const int64_t low = int64_t{tl} * 10000;
            const int64_t span = int64_t{width} * 10000;
            const int64_t stride = width / std::gcd(int64_t{width}, int64_t{2} * 65535);
            for (int64_t offset = stride, n = 0; offset < span && n < 4000; offset += stride, ++n)
                check(low + offset, tl, br);
            for (int64_t power = 1; power <= 655350000; power *= 2) {
                const int64_t around = power * width / 65535;
                for (int64_t offset = std::max<int64_t>(1, around - 300); offset <= around + 300 && offset < span;
                     ++offset)
                    check(low + offset, tl, br);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(doubleDiffers, 0) << "double must be seen to differ somewhere, or the sweep proves nothing";
}

// The default window leaves every position as it is.
TEST_F(ExtendedSweep, DefaultWindowIsIdentity)
{
    long changed = 0;
    auto check = [&](int64_t h) {
        if (applyCalibrationWindow(h, 0, 65535) != h && ++changed <= 10)
            ADD_FAILURE() << "h " << h << " -> " << applyCalibrationWindow(h, 0, 65535);
    };
    for (int64_t h = 0; h <= 655350000; h += 997)
        check(h);
    for (int64_t h = 655350000 - 100000; h <= 655350000; ++h)
        check(h);
    for (int64_t h = 0; h <= 100000; ++h)
        check(h);
    EXPECT_EQ(changed, 0);
}

} // namespace
