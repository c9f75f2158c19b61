// Bounded text copies and the number-to-text conversions whose output hosts display.
#pragma once

#include "VstAbi.h"

namespace vst {

// Copies at most maxLen characters of src, zero-fills the rest of the first maxLen bytes and
// terminates at byte maxLen: always exactly maxLen + 1 bytes. A null dst is left alone and a
// null src copies as empty.
char* vst_strncpy(char* dst, const char* src, VstInt32 maxLen) noexcept;
// Appends src to the text in dst and cuts the whole to maxLen characters; writes nothing
// beyond byte maxLen.
char* vst_strncat(char* dst, const char* src, VstInt32 maxLen) noexcept;

// A number in a budget of eight places (sign, digits and point each take one): as many
// fraction digits as fit, truncated, never rounded. "Huge!" when the integer part does not
// fit with its point: 10000000 and above, -1000000 and below.
void float2string(float value, char* text, VstInt32 maxLen) noexcept;
// An amplitude as decibels: "-oo" at or below 0, otherwise float2string of decibels(value).
void dB2string(float value, char* text, VstInt32 maxLen) noexcept;
// 20 log10(value), the logarithm and the product each rounded to float.
float decibels(float value) noexcept;
// An integer in decimal; "Huge!" from 100000000 up and for magnitudes of ten digits.
void int2string(VstInt32 value, char* text, VstInt32 maxLen) noexcept;

}  // namespace vst
