// Text copies and conversions, digit by digit so every host sees the same characters.
#include "VstText.h"

#include <cmath>
#include <cstring>

namespace vst {

namespace {

// A digit from a non-negative double below 10, truncated; NaN gives 0.
char digitOf(double x) noexcept {
    const int d = x >= 0.0 && x < 10.0 ? int(x) : 0;
    return char('0' + d);
}

}  // namespace

char* vst_strncpy(char* dst, const char* src, VstInt32 maxLen) noexcept {
    if (dst == nullptr || maxLen < 0) return dst;
    VstInt32 n = 0;
    if (src != nullptr)
        for (; n < maxLen && src[n] != 0; ++n) dst[n] = src[n];
    for (; n <= maxLen; ++n) dst[n] = 0;
    return dst;
}

char* vst_strncat(char* dst, const char* src, VstInt32 maxLen) noexcept {
    if (dst == nullptr || maxLen < 0) return dst;
    VstInt32 end = 0;
    while (end < maxLen && dst[end] != 0) ++end;
    if (src != nullptr)
        for (VstInt32 i = 0; end < maxLen && src[i] != 0; ++i) dst[end++] = src[i];
    dst[end] = 0;
    dst[maxLen] = 0;
    return dst;
}

void float2string(float value, char* text, VstInt32 maxLen) noexcept {
    constexpr int kPlaces = 8;
    double v = double(value);
    int places = 0;
    const bool negative = v < 0.0;
    if (negative) {
        v = -v;
        places = 1;
    }
    // Beyond these the integer digits and the point do not fit in eight places.
    if ((negative && v >= 1000000.0) || (!negative && v >= 10000000.0) || std::isinf(v)) {
        vst_strncpy(text, "Huge!", maxLen);
        return;
    }

    // Integer digits right to left in front of the point.
    char buffer[kPlaces + 2];
    char* s = buffer + sizeof buffer - 1;
    *s = 0;
    *--s = '.';
    ++places;
    double whole = std::floor(v);
    do {
        *--s = digitOf(std::fmod(whole, 10.0));
        whole = whole / 10.0;
        ++places;
    } while (whole >= 1.0 && places < kPlaces);
    if (negative) *--s = '-';
    vst_strncpy(text, s, maxLen);
    if (places >= kPlaces) return;

    // The fraction scaled to the places left, its digits written right to left.
    char fraction[kPlaces + 1];
    char* f = fraction + sizeof fraction - 1;
    *f = 0;
    double mantissa = std::fmod(v, 1.0) * std::pow(10.0, double(kPlaces - places));
    for (; places < kPlaces; ++places) {
        if (mantissa <= 0.0) {
            *--f = '0';
        } else {
            *--f = digitOf(std::fmod(mantissa, 10.0));
            mantissa = mantissa / 10.0;
        }
    }
    vst_strncat(text, f, maxLen);
}

float decibels(float value) noexcept {
    return float(20.0 * double(float(std::log10(double(value)))));
}

void dB2string(float value, char* text, VstInt32 maxLen) noexcept {
    if (value <= 0.0f) {
        vst_strncpy(text, "-oo", maxLen);
        return;
    }
    float2string(decibels(value), text, maxLen);
}

void int2string(VstInt32 value, char* text, VstInt32 maxLen) noexcept {
    if (value >= 100000000 || value <= -1000000000) {
        vst_strncpy(text, "Huge!", maxLen);
        return;
    }
    vst_strncpy(text, value < 0 ? "-" : "", maxLen);
    VstInt32 rest = value < 0 ? -value : value;
    bool started = false;
    for (VstInt32 divisor = 100000000; divisor >= 1; divisor /= 10) {
        const VstInt32 digit = rest / divisor;
        rest -= digit * divisor;
        if (digit > 0 || started || divisor == 1) {
            const char one[2] = {char('0' + digit), 0};
            vst_strncat(text, one, maxLen);
            started = true;
        }
    }
}

}  // namespace vst
