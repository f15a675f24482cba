#pragma once

// The HTTP text the stand-in reads and writes: queries, paths, what a request recorded, and the
// three kinds of answer it sends. Internal to the stand-in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "standin/server.h"

namespace standin {

bool equal_ignoring_case(std::string_view a, std::string_view b);
// name=value pairs of a query, form-decoded ("+" a blank, %XX a byte), in their order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);
// Path pieces from the data go into addresses: keep unreserved characters and "/", escape the rest.
std::string encode_path(std::string_view path);
std::string with_leading_slash(std::string path);
// What the client sent: its method, path, query and headers.
Recorded record(const httplib::Request& request);
// A whole decimal number, or nothing.
std::optional<std::int64_t> number(const std::optional<std::string>& text);

void send_json(httplib::Response& response, const nlohmann::json& body);
void send_status(httplib::Response& response, int status, const std::string& text);
void send_redirect(httplib::Response& response, const std::string& location);

}  // namespace standin
