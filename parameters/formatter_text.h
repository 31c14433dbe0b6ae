#pragma once
// Small text helpers shared by the value formatters. Everything here writes into
// caller-provided memory and never allocates, and numbers are written without the
// C library's locale (std::to_chars always uses the classic notation).
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvn::formatter_text {

// Appends to a caller's buffer with snprintf semantics: the text is cut to
// size - 1 bytes and always terminated; a size of 0 (or no buffer) writes nothing.
class TextWriter {
public:
    TextWriter(char* buffer, uint64_t size) noexcept
        : buffer_(size > 0 ? buffer : nullptr), capacity_(size > 0 ? size - 1 : 0) {
        if (buffer_) buffer_[0] = '\0';
    }

    void Put(char c) noexcept {
        if (buffer_ && length_ < capacity_) {
            buffer_[length_++] = c;
            buffer_[length_] = '\0';
        }
    }

    void Append(const char* text) noexcept {
        if (!text) return;  // a null unit prints as nothing
        while (*text) Put(*text++);
    }

    void Append(const char* text, size_t n) noexcept {
        for (size_t i = 0; i < n; ++i) Put(text[i]);
    }

    // A finite whole number (the integral part of a double) in full, any magnitude.
    void AppendWhole(double whole) noexcept {
        char digits[400];  // the largest double has 309 integer digits
        auto result = std::to_chars(digits, digits + sizeof(digits), whole, std::chars_format::fixed, 0);
        if (result.ec == std::errc()) Append(digits, static_cast<size_t>(result.ptr - digits));
    }

    // 0 <= number < 10^width, zero-padded to `width` digits.
    void AppendPadded(unsigned number, unsigned width) noexcept {
        char digits[12];
        unsigned n = 0;
        do {
            digits[n++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0 && n < sizeof(digits));
        for (unsigned i = n; i < width; ++i) Put('0');
        while (n > 0) Put(digits[--n]);
    }

    // "nan", "inf" or "-inf".
    void AppendNonFinite(double value) noexcept {
        if (std::isnan(value))
            Append("nan");
        else
            Append(value < 0 ? "-inf" : "inf");
    }

    uint64_t length() const noexcept { return length_; }

private:
    char* buffer_;
    uint64_t capacity_;
    uint64_t length_ = 0;
};

}  // namespace qvn::formatter_text
