#include "app/JsonWriter.h"

#include <charconv>
#include <cmath>

namespace {

void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The length of a sequence led by lead and the lead's bits of the code point; 0 for
// a byte that leads none.
size_t SequenceLead(uint8_t lead, uint32_t* code)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        *code = lead & 0x1F;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        *code = lead & 0x0F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        *code = lead & 0x07;
        return 4;
    }
    return 0;
}

// Length of a well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    uint32_t code = 0;
    const size_t length = SequenceLead(uint8_t(text[i]), &code);
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t byte = uint8_t(text[i + k]);
        if ((byte & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string FloatText(float value)
{
    if (!std::isfinite(value)) return "null";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

JsonWriter& JsonWriter::Object()
{
    BeforeValue();
    text_ += '{';
    levels_.push_back(Level{false, false, 0});
    return *this;
}

JsonWriter& JsonWriter::Array(bool elementsOnLines)
{
    BeforeValue();
    text_ += '[';
    levels_.push_back(Level{true, elementsOnLines, 0});
    return *this;
}

JsonWriter& JsonWriter::End()
{
    text_ += levels_.back().array ? ']' : '}';
    levels_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(const char* key, bool onItsLine)
{
    Level& level = levels_.back();
    if (level.count++ > 0) text_ += ',';
    if (onItsLine) {
        NewLine();
    } else if (level.count > 1) {
        text_ += ' ';
    }
    Escaped(key, true);
    text_ += ": ";
    return *this;
}

void JsonWriter::BeforeValue()
{
    if (levels_.empty() || !levels_.back().array) return;  // a member's value follows its key
    Level& level = levels_.back();
    if (level.count++ > 0) text_ += ',';
    if (level.elementsOnLines) {
        NewLine();
    } else if (level.count > 1) {
        text_ += ' ';
    }
}

void JsonWriter::NewLine()
{
    text_ += '\n';
    text_.append(levels_.size(), ' ');
}

JsonWriter& JsonWriter::String(const std::string& text)
{
    BeforeValue();
    Escaped(text, false);
    return *this;
}

JsonWriter& JsonWriter::Name(const std::string& name)
{
    BeforeValue();
    Escaped(name, true);
    return *this;
}

JsonWriter& JsonWriter::Number(float value)
{
    BeforeValue();
    text_ += FloatText(value);
    return *this;
}

JsonWriter& JsonWriter::Integer(int64_t value)
{
    BeforeValue();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    BeforeValue();
    text_ += "null";
    return *this;
}

JsonWriter& JsonWriter::Numbers(std::initializer_list<float> values)
{
    Array();
    for (float value : values) Number(value);
    return End();
}

void JsonWriter::Escaped(const std::string& text, bool latin1)
{
    static const char* const HEX = "0123456789abcdef";
    text_ += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += char(c);
        } else if (c < 0x20) {
            text_ += "\\u00";
            text_ += HEX[c >> 4];
            text_ += HEX[c & 0xF];
        } else if (c < 0x80) {
            text_ += char(c);
        } else if (size_t length = latin1 ? 0 : Utf8SequenceLength(text, i); length > 0) {
            text_.append(text, i, length);
            i += length - 1;
        } else {
            AppendUtf8(text_, c);
        }
    }
    text_ += '"';
}
