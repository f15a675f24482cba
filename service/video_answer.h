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

// Why the body of head is not the video's bytes as they came from the file, for a whole answer
// and a resumed one alike: a content coding other than identity (an empty one too) in any of its
// content-encoding fields, which may be stacked as several fields or as a list in one; framing
// that cannot be trusted (length's problem, a content-length beside a transfer-encoding). Empty
// when it is.
std::string not_plain_bytes(const ResponseHead& head, const DeclaredLength& length);

// Why the head does not announce a whole video (a status other than 200, not_plain_bytes, a
// content-range); empty when it does.
std::string not_a_video(const ResponseHead& head, const DeclaredLength& length);

// Why a whole answer (not_a_video found nothing) plainly holds no video at all: a body declared
// as text, HTML or JSON (a content-type text/..., .../html, .../json, ...+json or .../xml), or
// an empty one (body_bytes, the length declared or received, is 0). Such an answer never replaces
// a copy of the video saved before; where none stands it is kept as any answer is. Empty when the
// body may be a video.
std::string not_video_content(const ResponseHead& head, std::optional<std::uint64_t> body_bytes);

// Where a video cut part way can go on from: the whole length and the validator of its first
// answer (a strong ETag, else a Last-Modified), as the If-Range of the request for the rest
// names them. Nothing when that answer had no length or no usable validator: then a retry
// starts over.
struct ResumePoint {
    std::uint64_t total = 0;
    std::string validator_name;  // "etag" or "last-modified"
    std::string validator;
};

// From the head of a whole video's answer (not_a_video found nothing).
std::optional<ResumePoint> resume_point(const ResponseHead& head, const DeclaredLength& length);

// Why head does not bring the rest of the video from byte offset on (a status other than 206,
// not_plain_bytes, a content-range other than "bytes offset-(total-1)/total", a length other
// than total - offset, a validator other than the first answer's); empty when it does.
std::string not_the_rest(const ResponseHead& head, const ResumePoint& point, std::uint64_t offset);

// The same for a piece of the video, bytes first to last (both counted, last < point.total): the
// content-range must be "bytes first-last/total" and the length last - first + 1.
std::string not_the_piece(const ResponseHead& head, const ResumePoint& point, std::uint64_t first, std::uint64_t last);
