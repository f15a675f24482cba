#pragma once

// Small text rules of the service layer: letter case ignored in ASCII only (header names, URL
// schemes and the markers of share links are ASCII), hosts of addresses, decimal numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// a and b equal when ASCII letter case is ignored.
bool iequals(std::string_view a, std::string_view b);

// The first place at or after from where needle occurs in text, ASCII letter case ignored;
// npos when it does not.
std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from = 0);

// "https://host:port/path?query" → "host:port", for messages.
std::string host_of(std::string_view url);

// text as a whole number of decimal digits only (no sign, no blanks) of at most max_digits
// digits; anything else, the empty text among it, gives nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::size_t max_digits = 19);
