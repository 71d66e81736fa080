// A small JSON writer: values, objects and arrays appended to one text with the
// summary's layout (", " between members and elements; a member or an array's
// elements may start lines of their own, indented one space a level). Floats are
// written as the shortest text that reads back to the same float; text is escaped
// as JSON needs and kept UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The shortest text that reads back to the same float; "null" for infinities and NaNs.
std::string FloatText(float value);

class JsonWriter {
public:
    // An object or an array where a value goes; End closes the innermost one. An array
    // begun with elementsOnLines puts each element on a line of its own.
    JsonWriter& Object();
    JsonWriter& Array(bool elementsOnLines = false);
    JsonWriter& End();
    // A member's name; onItsLine starts it on a line of its own.
    JsonWriter& Key(const char* key, bool onItsLine = false);

    // Text: well-formed UTF-8 passes through, other bytes are taken as Latin-1.
    JsonWriter& String(const std::string& text);
    // A name of the file's 8-bit text: every byte of 0x80 and above is Latin-1.
    JsonWriter& Name(const std::string& name);
    JsonWriter& Number(float value);  // null for infinities and NaNs
    JsonWriter& Integer(int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // An array of the numbers, on one line.
    JsonWriter& Numbers(std::initializer_list<float> values);

    const std::string& Text() const { return text_; }

private:
    struct Level {
        bool array;
        bool elementsOnLines;
        int count;
    };
    // What goes before a value: the separator from the previous element of an array.
    void BeforeValue();
    void NewLine();
    void Escaped(const std::string& text, bool latin1);

    std::string text_;
    std::vector<Level> levels_;
};
