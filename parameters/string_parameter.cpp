/*
 * Keeps a byte string and converts it to and from hexadecimal state text, so zero bytes survive.
 * CloneWithId relies on the copy constructor to carry the reserved capacity over.
 */
#include "parameters/string_parameter.h"

namespace {

int HexDigit(char c) {
    if (c >= '1' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;  // '0' and every non-digit
}

}  // namespace

StringParameter::StringParameter(const StringParameter& other)
    : Parameter(other), id_(other.id_), name_(other.name_) {
    // Copying a string need not copy its spare capacity, so it is reserved explicitly.
    value_.reserve(other.value_.capacity());
    value_ = other.value_;
}

StringParameter& StringParameter::operator=(const StringParameter& other) {
    if (this != &other) {
        Parameter::operator=(other);
        id_ = other.id_;
        name_ = other.name_;
        value_.reserve(other.value_.capacity());
        value_ = other.value_;
    }
    return *this;
}

void StringParameter::Init(int id, size_t reserve_bytes, const char* initial_value, const char* name) {
    id_ = id;
    value_.reserve(reserve_bytes);
    // Read as a C string, so it ends at the first zero byte.
    value_.assign(initial_value ? initial_value : "");
    name_ = name ? name : "";
}

std::string StringParameter::GetInternalValueText() const {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(value_.size() * 2);
    // Unsigned, so that b >> 4 stays within 0..15; byte 0xE9 gives E, then 9.
    for (unsigned char b : value_) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

void StringParameter::SetInternalValueText(const std::string& text) {
    const size_t n = text.size() / 2;
    value_.assign(n, '\0');  // keeps the reserved capacity
    for (size_t i = 0; i < n; ++i) {
        // For "4a7", n is 1 and the byte is 16 * 4 + 10 = 74.
        value_[i] = static_cast<char>(16 * HexDigit(text[2 * i]) + HexDigit(text[2 * i + 1]));
    }
}

void StringParameter::SetStringValue(const char* bytes, size_t length) {
    // Null empties the value whatever the length says.
    if (bytes == nullptr) {
        value_.clear();
        return;
    }
    // The explicit length lets zero bytes through.
    value_.assign(bytes, length);
}

Parameter* StringParameter::CloneWithId(int id, const char* name) const {
    auto* p = new StringParameter(*this);
    p->id_ = id;
    p->name_ = name ? name : "";
    return p;
}
