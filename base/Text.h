// Text for messages: printf-style formatting and names made safe to print.
#pragma once
#include <string>
#include <string_view>

// Formats like printf.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A name or path from a file, for a message: printable ASCII as it is, every other
// byte (control bytes, DEL, bytes of 0x80 and above) as \xNN. Stops at the first zero.
std::string Printable(std::string_view text);
