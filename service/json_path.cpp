#include "service/json_path.h"

#include <charconv>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "service/http_client.h"
#include "service/run_error.h"
#include "service/text_rules.h"

namespace {

const char* kind_name(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object:
        return "对象";
    case nlohmann::json::value_t::array:
        return "列表";
    case nlohmann::json::value_t::string:
        return "文本";
    case nlohmann::json::value_t::boolean:
        return "布尔值";
    case nlohmann::json::value_t::null:
        return "null";
    // The library keeps signed, unsigned and floating numbers as separate types; all of them land
    // here.
    default:
        return "数字";
    }
}

// The paths a reading keeps, as a tree: a node for each member and element named on the way.
class PathTree {
public:
    static constexpr int not_kept = -1;
    static constexpr int whole = -2;  // a value kept with all it holds, and everything in it
    static constexpr int placeholder = -3;  // an element before one kept: held as null, for the count

    explicit PathTree(std::initializer_list<std::string_view> paths)
    {
        m_nodes.emplace_back();
        if (paths.size() == 0)
            m_root = whole;
        for (std::string_view path : paths)
            add(path);
    }

    int root() const { return m_root; }

    int member(int node, std::string_view name) const
    {
        if (node == whole)
            return whole;
        for (const auto& [member_name, child] : m_nodes[node].members)
            if (member_name == name)
                return child;
        return not_kept;
    }

    int element(int node, std::size_t index) const
    {
        if (node == whole)
            return whole;
        const Node& n = m_nodes[node];
        if (n.every != not_kept)
            return n.every;
        bool later = false;
        for (const auto& [element_index, child] : n.elements) {
            if (element_index == index)
                return child;
            later = later || element_index > index;
        }
        return later ? placeholder : not_kept;
    }

    // Whether anything below a node of the kind kind is kept.
    bool goes_into(int node, nlohmann::json::value_t kind) const
    {
        if (node == whole)
            return true;
        const Node& n = m_nodes[node];
        return kind == nlohmann::json::value_t::object ? !n.members.empty()
                                                       : !n.elements.empty() || n.every != not_kept;
    }

private:
    struct Node {
        std::vector<std::pair<std::string, int>> members;
        std::vector<std::pair<std::size_t, int>> elements;
        int every = not_kept;
    };

    int child_every(int node)
    {
        if (m_nodes[node].every == not_kept) {
            const int made = static_cast<int>(m_nodes.size());
            m_nodes.emplace_back();
            m_nodes[node].every = made;
        }
        return m_nodes[node].every;
    }

    int child_member(int node, std::string_view name)
    {
        for (auto& [member_name, slot] : m_nodes[node].members)
            if (member_name == name)
                return slot;
        const int made = static_cast<int>(m_nodes.size());
        m_nodes.emplace_back();
        m_nodes[node].members.emplace_back(std::string(name), made);
        return made;
    }

    int child_element(int node, std::size_t index)
    {
        for (auto& [element_index, slot] : m_nodes[node].elements)
            if (element_index == index)
                return slot;
        const int made = static_cast<int>(m_nodes.size());
        m_nodes.emplace_back();
        m_nodes[node].elements.emplace_back(index, made);
        return made;
    }

    void add(std::string_view path)
    {
        int node = m_root;
        std::size_t i = 0;
        while (i < path.size() && node != whole) {
            if (path[i] == '.') {
                ++i;
                continue;
            }
            if (path[i] == '[') {
                const std::size_t close = path.find(']', i);
                if (close == std::string_view::npos)
                    throw std::invalid_argument("not a member path: " + std::string(path));
                const std::string_view inside = path.substr(i + 1, close - i - 1);
                if (inside == "*") {
                    node = child_every(node);
                } else {
                    std::size_t index = 0;
                    const auto [end, error] = std::from_chars(inside.data(), inside.data() + inside.size(), index);
                    if (inside.empty() || end != inside.data() + inside.size() || error != std::errc{})
                        throw std::invalid_argument("not a member path: " + std::string(path));
                    node = child_element(node, index);
                }
                i = close + 1;
                continue;
            }
            const std::size_t end = path.find_first_of(".[", i);
            node = child_member(node, path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            i = end == std::string_view::npos ? path.size() : end;
        }
        mark_whole(node);
    }

    // The node at a path's end keeps its value whole: the parent's link to it says so.
    void mark_whole(int node)
    {
        if (node == whole)
            return;
        if (node == 0) {
            m_root = whole;
            return;
        }
        for (Node& n : m_nodes) {
            for (auto& [name, slot] : n.members)
                if (slot == node)
                    slot = whole;
            for (auto& [index, slot] : n.elements)
                if (slot == node)
                    slot = whole;
            if (n.every == node)
                n.every = whole;
        }
    }

    std::vector<Node> m_nodes;
    int m_root = 0;
};

// The body's bytes as the parser takes them, watching how long its lexer's buffers grow: it keeps
// every character of a text, a number or a literal, and also every bracket, comma and blank
// between two of those, and lets go only when the next one begins. A stretch longer than
// max_answer_stretch ends the input there, so that the parser fails at once.
class WatchedBytes {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    struct Watch {
        const char* end = nullptr;
        std::size_t stretch = 0;
        bool too_long = false;
        enum class In { between, text, escape, number, literal } in = In::between;
    };

    WatchedBytes(const char* at, Watch* watch) : m_at(at), m_watch(watch) {}

    char operator*() const { return *m_at; }
    bool operator==(const WatchedBytes& other) const { return m_at == other.m_at; }

    WatchedBytes& operator++()
    {
        Watch& w = *m_watch;
        step(w, *m_at);
        ++m_at;
        if (++w.stretch > max_answer_stretch) {
            w.too_long = true;
            m_at = w.end;
        }
        return *this;
    }

private:
    static void step(Watch& w, char c)
    {
        using In = Watch::In;
        switch (w.in) {
        case In::text:
            w.in = c == '\\' ? In::escape : c == '"' ? In::between : In::text;
            return;
        case In::escape:
            w.in = In::text;
            return;
        case In::number:
            if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')
                return;
            break;
        case In::literal:
            if (c >= 'a' && c <= 'z')
                return;
            break;
        case In::between:
            break;
        }
        w.in = In::between;
        if (c == '"')
            w.in = In::text;
        else if (c == '-' || (c >= '0' && c <= '9'))
            w.in = In::number;
        else if (c == 't' || c == 'f' || c == 'n')
            w.in = In::literal;
        else
            return;
        w.stretch = 0;  // the lexer begins a token here and forgets what it kept
    }

    const char* m_at;
    Watch* m_watch;
};

// nlohmann's SAX events made into a value that holds only what a PathTree keeps. The parser
// itself holds one bit a level and the text it is reading; this holds the kept values and, for
// each open list or object, where it stands.
class KeptValues {
public:
    enum class Refusal { none, too_deep, too_many, too_long };

    explicit KeptValues(const PathTree& paths) : m_paths(paths) {}

    nlohmann::json& value() { return m_root; }
    Refusal refusal() const { return m_refusal; }

    bool null() { return scalar(nullptr); }
    bool boolean(bool b) { return scalar(b); }
    bool number_integer(nlohmann::json::number_integer_t n) { return scalar(n); }
    bool number_unsigned(nlohmann::json::number_unsigned_t n) { return scalar(n); }
    bool number_float(nlohmann::json::number_float_t x, const nlohmann::json::string_t&) { return scalar(x); }
    bool string(nlohmann::json::string_t& text) { return scalar(std::move(text)); }
    bool binary(nlohmann::json::binary_t&) { return scalar(nullptr); }  // never met in JSON text
    bool start_object(std::size_t) { return open(nlohmann::json::value_t::object); }
    bool start_array(std::size_t) { return open(nlohmann::json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool key(nlohmann::json::string_t& name)
    {
        if (m_skipping > 0)
            return true;
        const Open& top = m_open.back();
        m_member_node = m_paths.member(top.node, name);
        // A member named twice keeps the last value, as it would in a whole reading.
        m_member = m_member_node == PathTree::not_kept ? nullptr : &(*top.value)[std::move(name)];
        return true;
    }

private:
    struct Open {
        nlohmann::json* value;
        int node;
        std::size_t next_index = 0;
    };

    // Where the value now beginning goes, or null where it is not kept.
    nlohmann::json* slot(int& node)
    {
        if (m_open.empty()) {
            node = m_paths.root();
            return &m_root;
        }
        Open& top = m_open.back();
        if (top.value->is_object()) {
            node = m_member_node;
            return m_member;
        }
        node = m_paths.element(top.node, top.next_index++);
        if (node == PathTree::not_kept)
            return nullptr;
        top.value->push_back(nullptr);
        return &top.value->back();
    }

    bool count()
    {
        if (++m_kept <= max_answer_values)
            return true;
        m_refusal = Refusal::too_many;
        return false;
    }

    bool scalar(nlohmann::json value)
    {
        if (m_skipping > 0)
            return true;
        int node = PathTree::not_kept;
        nlohmann::json* const target = slot(node);
        if (m_refusal != Refusal::none)
            return false;
        if (target == nullptr || node == PathTree::placeholder)
            return target == nullptr || count();
        if (node == PathTree::whole || !value.is_string())
            *target = std::move(value);
        else
            *target = "";  // a text where the path goes on: only its kind is read
        return count();
    }

    bool open(nlohmann::json::value_t kind)
    {
        // Writing out, copying or comparing a value goes down it one level per call, so a kept
        // value nested a hundred thousand levels deep would run the worker out of stack later
        // on. The service's answers are a dozen levels deep.
        if (m_depth >= max_answer_depth) {
            m_refusal = Refusal::too_deep;
            return false;
        }
        ++m_depth;
        if (m_skipping > 0) {
            ++m_skipping;
            return true;
        }
        int node = PathTree::not_kept;
        nlohmann::json* const target = slot(node);
        if (m_refusal != Refusal::none)
            return false;
        if (target == nullptr || node == PathTree::placeholder) {
            m_skipping = 1;
            return target == nullptr || count();
        }
        *target = nlohmann::json(kind);
        if (m_paths.goes_into(node, kind))
            m_open.push_back({target, node});
        else
            m_skipping = 1;  // of another kind than the path goes on with: kept empty
        return count();
    }

    bool close()
    {
        --m_depth;
        if (m_skipping > 0)
            --m_skipping;
        else
            m_open.pop_back();
        return true;
    }

    const PathTree& m_paths;
    nlohmann::json m_root;
    std::vector<Open> m_open;
    nlohmann::json* m_member = nullptr;
    int m_member_node = PathTree::not_kept;
    int m_depth = 0;
    int m_skipping = 0;  // levels into a list or object read past
    std::size_t m_kept = 0;
    Refusal m_refusal = Refusal::none;
};

}  // namespace

nlohmann::json parse_answer(const Response& response, std::initializer_list<std::string_view> paths)
{
    const PathTree tree(paths);
    KeptValues kept(tree);
    WatchedBytes::Watch watch;
    const char* const body = response.body.data();
    watch.end = body + response.body.size();
    const bool read = nlohmann::json::sax_parse(WatchedBytes(body, &watch), WatchedBytes(watch.end, &watch), &kept);
    const std::string server = "服务器 " + host_of(response.url) + " 的回复";
    const std::string about =
        "HTTP " + std::to_string(response.status) + "，" + std::to_string(response.body.size()) + " 字节）";
    if (kept.refusal() == KeptValues::Refusal::too_deep)
        throw RunError(server + "嵌套过深（超过 " + std::to_string(max_answer_depth) + " 层，" + about);
    if (kept.refusal() == KeptValues::Refusal::too_many)
        throw RunError(server + "中要读的值过多（超过 " + std::to_string(max_answer_values) + " 个，" + about);
    if (watch.too_long)
        throw RunError(server + "中有一段超过 " + std::to_string(max_answer_stretch >> 20) + " MiB 的文本或括号（" +
                       about);
    if (!read)
        throw RunError(server + "不是 JSON（" + about);
    return std::move(kept.value());
}

const nlohmann::json& json_at(const nlohmann::json& root, std::string_view path)
{
    const nlohmann::json* node = &root;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '.') {
            ++i;
            continue;
        }
        // The part already resolved, for messages: in "a.b" at the b it is "a", and at the start
        // it is empty.
        std::string_view walked = path.substr(0, i);
        if (walked.ends_with('.'))
            walked.remove_suffix(1);
        if (path[i] == '[') {
            const std::size_t close = path.find(']', i);
            std::size_t index = 0;
            if (close == std::string_view::npos)
                throw std::invalid_argument("not a member path: " + std::string(path));
            const char* const digits_end = path.data() + close;
            const auto [end_of_number, error] = std::from_chars(path.data() + i + 1, digits_end, index);
            // Refuses "[]", "[1x]" (parsing stops before the bracket), "[-1]" and an index too
            // large for size_t.
            if (close == i + 1 || end_of_number != digits_end || error != std::errc{})
                throw std::invalid_argument("not a member path: " + std::string(path));
            if (!node->is_array())
                throw RunError("回复中的 " + std::string(walked) + " 应是列表，却是" + kind_name(*node));
            // Must come before the element access, which is undefined past the end of a const
            // list. The message counts from 1: [2] on two elements reports item 3 as missing.
            if (index >= node->size())
                throw RunError("回复中的 " + std::string(walked) + " 只有 " + std::to_string(node->size()) +
                               " 项，缺少第 " + std::to_string(index + 1) + " 项");
            node = &(*node)[index];
            i = close + 1;
            continue;
        }
        const std::size_t end = path.find_first_of(".[", i);
        const std::string name(path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        if (!node->is_object()) {
            if (walked.empty())
                throw RunError("回复应是对象，却是" + std::string(kind_name(*node)));
            throw RunError("回复中的 " + std::string(walked) + " 应是对象，却是" + kind_name(*node));
        }
        const auto found = node->find(name);
        // Only an absent member fails here; one that is present with the value null is returned
        // like any other.
        if (found == node->end())
            throw RunError("'" + name + "'");
        node = &*found;
        i = end == std::string_view::npos ? path.size() : end;
    }
    return *node;
}

std::string json_text(const nlohmann::json& root, std::string_view path)
{
    const nlohmann::json& value = json_at(root, path);
    if (!value.is_string())
        throw RunError("回复中的 " + std::string(path) + " 应是文本，却是" + kind_name(value));
    return value.get<std::string>();
}

std::string json_display(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Compact, with non-ASCII text left unescaped; invalid UTF-8 becomes a replacement character,
    // where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
