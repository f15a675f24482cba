#include "standin/http_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace standin {
namespace {

// Gives 0 to 15, or -1 for any other character, which form_decode rules out before it calculates.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a blank and %XX a byte; a "%" not followed by two hex digits stays.
std::string form_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, an "A". The output is not scanned again, so "%2B" ends
            // as a plus sign and not as a blank.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// httplib adds the peer's and its own address to the request headers; they were never sent.
bool is_added_by_server(std::string_view name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // Different lengths compare unequal. The casts matter because std::tolower is undefined for
    // negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> params;
    while (!query.empty()) {
        // Without a further "&", find gives npos and the minimum takes the rest; the minimum below
        // likewise keeps remove_prefix within the text.
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (pair.empty())
            continue;
        // Splitting comes before decoding, so an escaped "&" or "=" stays inside its piece. Only
        // the first "=" divides: "a=b=c" is "a" with "b=c".
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            params.emplace_back(form_decode(pair), "");
        else
            params.emplace_back(form_decode(pair.substr(0, equals)), form_decode(pair.substr(equals + 1)));
    }
    return params;
}

// Path pieces from the data go into addresses: keep unreserved characters and "/", escape the rest.
std::string encode_path(std::string_view path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            // A blank (0x20) becomes "%20". A "%" becomes "%25", so text that is already escaped
            // would be escaped twice.
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

std::string with_leading_slash(std::string path)
{
    return path.starts_with('/') ? path : '/' + path;
}

Recorded record(const httplib::Request& request)
{
    Recorded r;
    r.method = request.method;
    r.path = request.path;
    // r.query stays as sent, undecoded; without a "?" it is empty, and so is r.params.
    if (const std::size_t question = request.target.find('?'); question != std::string::npos)
        r.query = request.target.substr(question + 1);
    r.params = parse_query(r.query);
    for (const auto& [name, value] : request.headers) {
        if (!is_added_by_server(name))
            r.headers.emplace_back(name, value);
    }
    return r;
}

// A whole decimal number, or nothing.
std::optional<std::int64_t> number(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // "12a" stops before the end, and 9223372036854775808 is one too large for the type; both give
    // nothing. A leading "-" is accepted, a leading "+" or blank is not.
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

void send_json(httplib::Response& response, const nlohmann::json& body)
{
    response.status = 200;
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_status(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

void send_redirect(httplib::Response& response, const std::string& location)
{
    response.status = 302;
    // The location goes out as given, so callers escape its pieces beforehand. The body stays
    // unset, a case apply_fault treats separately.
    response.set_header("Location", location);
}

std::optional<std::string> Recorded::header(std::string_view name) const
{
    // The first match wins when a name was sent more than once.
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> Recorded::param(std::string_view name) const
{
    // Names are compared after decoding and with case. A parameter without a value gives an empty
    // string, an absent one nullopt.
    for (const auto& [key, value] : params) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

}  // namespace standin
