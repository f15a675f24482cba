#pragma once

// What the head of a video answer says about its body: how long it is, and whether it is a
// whole video at all. Read from headers the service (or anything between) sends, so every value
// may be malformed.

#include <cstdint>
#include <optional>
#include <string>

struct ResponseHead;

// The one length that the answer's content-length headers agree on; nothing when it has none;
// the reason when they are not one decimal number. A repeated header may also come folded into
// one, as "5, 5".
struct DeclaredLength {
    std::optional<std::uint64_t> bytes;
    std::string problem;  // "" when the headers agree (or there are none)
};

DeclaredLength declared_length(const ResponseHead& head);

// Why the head does not announce a whole video (a status other than 200; a content coding other
// than identity, an empty one too, in any of its content-encoding fields, which may be stacked
// as several fields or as a list in one; a content-range; or length's problem); empty when it
// does.
std::string not_a_video(const ResponseHead& head, const DeclaredLength& length);
