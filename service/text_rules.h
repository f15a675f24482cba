#pragma once

// Small text rules of the service layer: letter case ignored in ASCII only (header names, URL
// schemes and the markers of share links are ASCII), hosts of addresses, decimal numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// a and b equal when ASCII letter case is ignored.
bool iequals(std::string_view a, std::string_view b);

// The first place at or after from where needle occurs in text, ASCII letter case ignored;
// npos when it does not.
std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from = 0);

// "https://host:port/path?query" → "host:port", for messages.
std::string host_of(std::string_view url);

// The items of a header value that is a comma-separated list (as a repeated header may come
// folded into one, "5, 5"), each without the blanks and tabs around it; empty items are kept.
std::vector<std::string_view> list_items(std::string_view value);

// Folds one content-length value into agreed: every item of it must be one decimal number, the
// same as agreed where that holds one already. False when an item is not, agreed then being left
// as it was.
bool agree_on_length(std::string_view value, std::optional<std::uint64_t>& agreed);

// A character beyond ASCII, written in UTF-8, that text from the service must not carry unseen
// into a name or a log line: a C1 control (U+0080 to U+009F), the line or paragraph separator
// (U+2028, U+2029), a bidi embedding, override or isolate control (U+202A to U+202E, U+2066 to
// U+2069; a U+202E shows what follows it reversed, so "abc\u202Egpj.exe" reads as ending in
// ".jpg"), a bidi mark (U+200E, U+200F, U+061C: invisible, they change how the text around them
// is shown and let two names look the same). ASCII controls are left to each caller.
struct HiddenControl {
    std::size_t bytes = 0;  // its length in UTF-8; 0: none starts there
    char32_t code = 0;
};
HiddenControl hidden_control_at(std::string_view text, std::size_t at);

// text as a whole number of decimal digits only (no sign, no blanks) of at most max_digits
// digits; anything else, the empty text among it, gives nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::size_t max_digits = 19);
