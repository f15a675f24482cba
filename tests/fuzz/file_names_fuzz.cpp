// Name cleaning, cutting and the Windows rule over arbitrary bytes. The first two bytes of the
// input are a byte limit for cut_utf8, the rest the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/file_names.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The length of the well-formed UTF-8 character that starts at text[at], or 0 (by the table of
// well-formed byte sequences in the Unicode standard).
std::size_t well_formed_at(std::string_view text, std::size_t at)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const std::size_t left = text.size() - at;
    const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < left && b(k) >= lo && b(k) <= hi;
    };
    const unsigned lead = b(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return cont(1) ? 2 : 0;
    if (lead == 0xE0)
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    if (lead == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (lead == 0xF0)
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (lead == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// A cut at `cut` leaves every well-formed character of text whole.
bool splits_no_character(std::string_view text, std::size_t cut)
{
    for (std::size_t at = 0; at < cut; ++at) {
        const std::size_t length = well_formed_at(text, at);
        if (length > 0 && at + length > cut)
            return false;
    }
    return true;
}

void check_cut(std::string_view text, std::size_t limit)
{
    const std::string cut = cut_utf8(text, limit);
    FUZZ_CHECK(text.starts_with(cut));
    if (text.size() <= limit) {
        FUZZ_CHECK(cut.size() == text.size());
        return;
    }
    FUZZ_CHECK(cut.size() <= limit);
    // As long as it can be: no character is longer than 4 bytes.
    FUZZ_CHECK(cut.size() + 4 > limit);
    FUZZ_CHECK(splits_no_character(text, cut.size()));
}

// The length of what cleaning drops at text[at]: "/", "\\", U+0000 to U+001F, U+007F, and in
// UTF-8 the C1 controls (C2 80 to C2 9F), U+2028 and U+2029 and the bidi controls U+202A to
// U+202E (E2 80 A8 to E2 80 AE) and U+2066 to U+2069 (E2 81 A6 to E2 81 A9), the bidi marks
// U+200E, U+200F (E2 80 8E, E2 80 8F) and U+061C (D8 9C); 0 for anything else.
std::size_t hidden_length(std::string_view text, std::size_t at)
{
    const auto b = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    if (b(0) == '/' || b(0) == '\\' || b(0) <= 0x1F || b(0) == 0x7F)
        return 1;
    if (b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F)
        return 2;
    if (b(0) == 0xD8 && b(1) == 0x9C)
        return 2;
    if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0xA8 && b(2) <= 0xAE) || b(2) == 0x8E || b(2) == 0x8F))
        return 3;
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9)
        return 3;
    return 0;
}

// One pass of removing every such character, left to right.
std::string cleaned_again(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = hidden_length(text, at);
        if (length == 0)
            out += text[at];
        at += std::max<std::size_t>(length, 1);
    }
    return out;
}

// Passes until none removes anything more: the plain way to what cleaning must give.
std::string cleaned_until_stable(std::string_view text)
{
    std::string current(text);
    for (std::string next = cleaned_again(current); next != current; next = cleaned_again(current))
        current = std::move(next);
    return current;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t limit = static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1] & 0x0F) << 8);
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    // Only separators and the controls go (see hidden_length), and every one of them, also those
    // that removing others joins together.
    const std::string clean = clean_name(text);
    FUZZ_CHECK(cleaned_again(clean) == clean);
    FUZZ_CHECK(clean == cleaned_until_stable(text));

    check_cut(text, limit);
    check_cut(clean, limit);

    for (std::string_view name : {std::string_view(clean), text}) {
        const std::string step = run_folder_name(name);
        FUZZ_CHECK(!step.empty() && step != "." && step != "..");
        FUZZ_CHECK(step.size() <= 255);
        // A cut of the name, with "_" in front only where the cut is "", "." or "..".
        const bool marked = !name.starts_with(step);
        const std::string_view body = marked ? std::string_view(step).substr(1) : std::string_view(step);
        FUZZ_CHECK(name.starts_with(body));
        FUZZ_CHECK(!marked || (step.front() == '_' && (body.empty() || body == "." || body == "..")));
        FUZZ_CHECK(splits_no_character(name, body.size()));

        const std::string video = fit_video_name(name);
        FUZZ_CHECK(video.size() + std::string_view(".mp4.part").size() <= 255);
        FUZZ_CHECK(name.starts_with(video));
        FUZZ_CHECK(splits_no_character(name, video.size()));
    }

    // The Windows rule: nothing Windows refuses is left, and the fitted names are still valid steps.
    const std::string safe = windows_safe_name(text);
    for (const char c : safe)
        FUZZ_CHECK(std::string_view("<>:\"|?*/\\").find(c) == std::string_view::npos &&
                   (c == '\0' || static_cast<unsigned char>(c) > 0x1F));
    FUZZ_CHECK(safe.empty() || (safe.back() != '.' && safe.back() != ' '));
    FUZZ_CHECK(windows_safe_name(safe) == safe);
    const std::string step = run_folder_name(text, NameRules::windows);
    FUZZ_CHECK(!step.empty() && step.size() <= 255 && windows_safe_name(step) == step);
    const std::string video = fit_video_name(text, NameRules::windows);
    FUZZ_CHECK(video.size() + std::string_view(".mp4.part").size() <= 255 && windows_safe_name(video) == video);
    return 0;
}
