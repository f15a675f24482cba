// The service's answers at the size cap: the time and the peak memory that reading a posts answer
// of each shape takes, as a user or collection run reads it (posts_of_answer). Each shape is read
// in a child process of its own, so that one's memory does not count in the next; a reading that
// takes longer than SECONDS is ended and shown as such. Prints the figures; asserts nothing.
//
//   vidkeep-answer-bench [MIB] [SECONDS]     (32 MiB and 60 s by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "service/api.h"
#include "service/run_error.h"
#include "tests/support/memory.h"

namespace {

// {"aweme_list":[ piece, piece, … ]} of about bytes, the last piece without its comma.
std::string list_of(const std::string& piece, std::size_t bytes)
{
    std::string body = R"({"aweme_list":[)";
    body.reserve(bytes + piece.size() + 4);
    while (body.size() + piece.size() + 3 < bytes) {
        body += piece;
        body += ',';
    }
    body += piece;
    body += "]}";
    return body;
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> body;
};

// {"extra":[ piece, piece, … ],"aweme_list":[one post]} of about bytes: pieces a run reads past.
std::string beside_one_post(const std::string& piece, std::size_t bytes)
{
    std::string body = list_of(piece, bytes - 100);
    body.replace(0, 14, R"({"extra":)");
    body.pop_back();
    body += R"(,"aweme_list":[{"desc":"猫","video":{"play_addr":{"url_list":["https://play.example/v"]}}}]})";
    return body;
}

std::vector<Shape> shapes()
{
    const std::string post = R"({"aweme_id":"7000000000000000001","desc":"猫和狗","statistics":{"digg_count":12},)"
                             R"("video":{"play_addr":{"uri":"v0200","url_list":["https://play.example/v?id=1",)"
                             R"("https://play.example/v?id=2"]},"cover":{"url_list":["https://p.example/c"]}}})";
    return {
        {"a usual page (500 posts, 120 KiB)", [post](std::size_t) { return list_of(post, 500 * 240); }},
        {"posts of one id each", [](std::size_t b) { return list_of(R"({"aweme_id":"7000000000000000001"})", b); }},
        {"tiny objects beside the list", [](std::size_t b) { return beside_one_post(R"({"a":1})", b); }},
        {"zeros in the list", [](std::size_t b) { return list_of("0", b); }},
        {"zeros beside the list", [](std::size_t b) { return beside_one_post("0", b); }},
        {"posts nested 500 deep",
         [](std::size_t b) { return list_of(std::string(500, '[') + "0" + std::string(500, ']'), b); }},
        {"one nesting to the end",
         [](std::size_t b) {
             const std::size_t levels = (b - 20) / 2;
             return R"({"aweme_list":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
         }},
        {"one long description",
         [](std::size_t b) {
             return R"({"aweme_list":[{"desc":")" + std::string(b - 80, 'a') +
                    R"(","video":{"play_addr":{"url_list":["https://play.example/v"]}}}]})";
         }},
        {"descriptions of 1000000 bytes",
         [](std::size_t b) {
             return list_of(R"({"desc":")" + std::string(1'000'000, 'a') +
                                R"(","video":{"play_addr":{"url_list":["https://play.example/v"]}}})",
                            b);
         }},
    };
}

void read_one(const Shape& shape, std::size_t bytes)
{
    Response response;
    response.status = 200;
    response.url = "https://api.example/web/api/v2/aweme/post/";
    response.body = shape.body(bytes);
    const std::size_t size = response.body.size();
    const PeakMemory memory;
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    try {
        outcome = std::to_string(posts_of_answer(std::move(response)).size()) + " posts";
    } catch (const RunError& e) {
        outcome = std::string("refused: ") + e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = static_cast<double>(memory.growth_kib()) / 1024.0;
    std::printf("| %s | %.1f MiB | %.2f s | %.1f MiB | %s |\n", shape.name, static_cast<double>(size) / (1 << 20),
                seconds, peak, outcome.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    const unsigned seconds = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 60;
    std::printf("| answer | size | time | peak memory beyond the body | outcome |\n|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (const Shape& shape : shapes()) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(seconds);
            read_one(shape, mib << 20);
            std::_Exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            std::printf("| %s | %zu MiB | over %u s (ended) | | |\n", shape.name, mib, seconds);
        std::fflush(stdout);
    }
    return 0;
}
