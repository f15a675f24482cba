/*
 * Writes byte counts as text: mib_text in exact integer arithmetic for the log, amount_text in
 * floating point for progress.
 */
#include "modes/size_text.h"

#include <cstdio>

std::string mib_text(std::uint64_t bytes)
{
    // bytes / 2^20 in hundredths, exactly: whole MiB times 100 plus the hundredths of the rest.
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // Only the part below one MiB is multiplied by 100 here, so this product stays small for any
    // count.
    const std::uint64_t rest = (bytes % mib) * 100;
    std::uint64_t hundredths = (bytes / mib) * 100 + rest / mib;
    const std::uint64_t remainder = rest % mib;
    // 131072 bytes are 12.5 hundredths: 12 is even and stays, "0.12". 393216 are 37.5: 37 is odd
    // and becomes 38, "0.38".
    if (remainder > mib / 2 || (remainder == mib / 2 && hundredths % 2 == 1))
        ++hundredths;

    std::string text = std::to_string(hundredths / 100) + '.';
    const std::uint64_t cents = hundredths % 100;
    text += static_cast<char>('0' + cents / 10);
    // A trailing zero is dropped: 550 hundredths give "5.5".
    if (cents % 10 != 0)
        text += static_cast<char>('0' + cents % 10);
    return text;
}

std::string amount_text(double bytes)
{
    char text[32];
    // The unit is chosen before rounding, so 1048575 bytes show as "1024.0 KB".
    if (bytes < 1024.0)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.2f MB", bytes / (1024.0 * 1024.0));
    return text;
}
