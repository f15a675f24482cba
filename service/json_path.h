#pragma once

// Reading the service's JSON answers by member paths such as item_list[0].video.play_addr.uri:
// object members by name, list elements by index from 0. Used inside service/ only; the rest of
// the program sees plain structs.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

struct Response;

// How deeply the lists and objects of an answer may nest.
inline constexpr int max_answer_depth = 512;

// The body as UTF-8 JSON; anything else, and an answer nested deeper than max_answer_depth,
// throws RunError naming the host and status.
nlohmann::json parse_answer(const Response& response);

// The value at path. A missing member throws RunError("'name'"); an element past the end of a
// list, or a value of another kind than the path needs, throws RunError describing it. A path
// that is not well formed (a "[" without "]", an index that is not decimal digits) throws
// std::invalid_argument: that is the program's mistake, not the answer's.
const nlohmann::json& json_at(const nlohmann::json& root, std::string_view path);

// The text at path, which must be a JSON string.
std::string json_text(const nlohmann::json& root, std::string_view path);

// A value to show as it comes: texts as they are, numbers in decimal, anything else as JSON.
std::string json_display(const nlohmann::json& value);
