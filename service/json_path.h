#pragma once

// Reading the service's JSON answers by member paths such as item_list[0].video.play_addr.uri:
// object members by name, list elements by index from 0. Used inside service/ only; the rest of
// the program sees plain structs.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

struct Response;

// How deeply the lists and objects of an answer may nest.
inline constexpr int max_answer_depth = 512;
// How many values of an answer a reading keeps at most (the members and elements on its paths,
// each counted once, whatever their size). A page of 500 posts keeps some 3 500.
inline constexpr std::size_t max_answer_values = 100'000;

// How long a text (as written, escapes and all) may be, and a stretch of brackets, commas and
// blanks without a value between them: the parser holds the whole of each in memory.
inline constexpr std::size_t max_answer_stretch = std::size_t{1} << 20;

// The body as UTF-8 JSON, of which only the values at paths are kept, each whole, with the
// objects and lists that lead to them; "[*]" in a path stands for every element of a list, as in
// "aweme_list[*].desc". A value on the way to a path that is of another kind than the path goes
// on with (a list where the path names a member) is kept as an empty value of its kind, so that
// json_at() still says what it is. Everything else is read past and never held: reading takes
// time linear in the body and memory of the body's size and the values kept. Without paths the
// whole answer is kept.
//
// A body that is not JSON, an answer nested deeper than max_answer_depth, one whose kept values
// are more than max_answer_values and one with a stretch longer than max_answer_stretch throw
// RunError naming the host and status.
nlohmann::json parse_answer(const Response& response, std::initializer_list<std::string_view> paths = {});

// The value at path. A missing member throws RunError("'name'"); an element past the end of a
// list, or a value of another kind than the path needs, throws RunError describing it. A path
// that is not well formed (a "[" without "]", an index that is not decimal digits) throws
// std::invalid_argument: that is the program's mistake, not the answer's.
const nlohmann::json& json_at(const nlohmann::json& root, std::string_view path);

// The text at path, which must be a JSON string.
std::string json_text(const nlohmann::json& root, std::string_view path);

// A value to show as it comes: texts as they are, numbers in decimal, anything else as JSON.
std::string json_display(const nlohmann::json& value);
