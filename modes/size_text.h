#pragma once

#include <cstdint>
#include <string>

// A byte count as MiB, rounded to two places (a quotient exactly halfway between two hundredths
// goes to the even one) and written in its shortest form with at least one digit after the
// point: 1048576 → "1.0", 5767168 → "5.5", 1234567 → "1.18", 131072 → "0.12".
std::string mib_text(std::uint64_t bytes);

// A byte count or rate for people: "512 B", "3.4 KB", "12.34 MB" (KB and MB of 1024 and 1024²).
std::string amount_text(double bytes);
