// The library's figure: `vidkeep-cli update` of accounts whose videos are all saved already,
// against the stand-in on 127.0.0.1, vs one curl process asking the same list queries (the same
// addresses, the same header, one connection) and keeping nothing: the update's own cost beyond
// its list queries is the folders, the records, the indexes and the skip lines. Also its video
// requests (there must be none) and its peak memory (by /usr/bin/time) for a fifth of the accounts
// and for all of them (flat in the accounts). Prints the figures; asserts nothing.
//
//   vidkeep-library-bench CLI [ACCOUNTS [VIDEOS [ROUNDS]]]     (default 50 200 5)
//
// CLI is vidkeep-cli. The base folder is made under /tmp and removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/request_headers.h"
#include "standin/server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Child {
    double ms = 0;
    int status = -1;
};

// Runs argv with the extra variables, its output to out; its time and peak memory.
Child run(const std::vector<std::string>& argv, const std::vector<std::string>& vars, const std::string& out)
{
    std::vector<std::string> env_text = vars;
    for (char** e = environ; *e != nullptr; ++e)
        env_text.emplace_back(*e);
    std::vector<char*> args, env;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env_text)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child child;
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
        std::perror(args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    child.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The peak memory of a run of argv, in KiB, as /usr/bin/time tells it: a child spawned by this
// process would count this process's memory, which it shares until it runs the program.
long peak_kib(const std::vector<std::string>& argv, const std::vector<std::string>& vars, const fs::path& work)
{
    const std::string out = (work / "peak.txt").string();
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", out};
    timed.insert(timed.end(), argv.begin(), argv.end());
    run(timed, vars, (work / "log.txt").string());
    std::ifstream in(out);
    long kib = -1;
    in >> kib;
    return kib;
}

std::size_t video_requests(const standin::Server& server)
{
    std::size_t n = 0;
    for (const auto& r : server.requests())
        n += r.path.starts_with("/media/") ? 1 : 0;
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vidkeep-library-bench CLI [ACCOUNTS [VIDEOS [ROUNDS]]]\n");
        return 2;
    }
    const std::string cli = argv[1];
    const int accounts = argc > 2 ? std::atoi(argv[2]) : 50;
    const int videos = argc > 3 ? std::atoi(argv[3]) : 200;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const fs::path work = fs::temp_directory_path() / ("vidkeep-library-bench-" + std::to_string(::getpid()));
    const fs::path base = work / "video";
    fs::create_directories(base);

    standin::Server server;
    std::vector<std::string> args{cli, "user", "--jobs", "8"};
    std::vector<std::string> names;
    // Each account's videos spread over the 59 months of 2018-01 to 2022-11, mid-month.
    for (int a = 0; a < accounts; ++a) {
        const std::string sec_uid = "MS4wBench" + std::to_string(a);
        const std::string nickname = "账号" + std::to_string(a);
        names.push_back(nickname);
        server.add_user(sec_uid, {{"nickname", nickname},
                                  {"signature", "s"},
                                  {"follower_count", 1},
                                  {"total_favorited", 1},
                                  {"aweme_count", videos}});
        for (int v = 0; v < videos; ++v) {
            const int month = v % 59;
            const std::int64_t ms = (1516017600LL + month * 2629800LL + v) * 1000;  // 2018-01-15 on
            server.add_post(sec_uid, ms, "视频" + std::to_string(v),
                            "/media/" + std::to_string(a) + "/" + std::to_string(v) + ".mp4", std::string(1024, 'v'));
        }
        args.push_back("x " + server.user_share("b" + std::to_string(a), sec_uid));
    }
    const std::vector<std::string> vars{"VIDKEEP_API_HOST=" + server.host(), "VIDKEEP_PLAY_HOST=" + server.host(),
                                        "VIDKEEP_SHARE_HOST=" + server.host(), "VIDKEEP_BASE_DIR=" + base.string(),
                                        "CURL_CA_BUNDLE=" + server.ca_file()};
    const std::string log = (work / "log.txt").string();
    const Child first = run(args, vars, log);
    std::printf("saved %d accounts of %d videos in %.0f ms (status %d)\n", accounts, videos, first.ms, first.status);

    // The months the first runs asked for, so that the update asks the same list queries.
    const std::vector<std::string> update{cli, "update", "--to", "2022-11"};
    server.clear_requests();
    const Child warm = run(update, vars, log);
    std::size_t lists = 0;
    {
        std::ofstream config(work / "curl.txt");
        config << "header = \"" << headers[0].name << ": " << headers[0].value << "\"\n";
        for (const auto& r : server.requests()) {
            if (r.path.starts_with("/media/"))
                continue;
            ++lists;
            config << "url = \"https://" << server.host() << r.path << (r.query.empty() ? "" : "?" + r.query)
                   << "\"\noutput = \"/dev/null\"\n";
        }
    }
    std::printf("update: status %d, %zu list queries, %zu video requests\n", warm.status, lists,
                video_requests(server));
    const std::vector<std::string> curl{"curl", "-s", "--cacert", server.ca_file(), "-K", (work / "curl.txt").string()};

    std::vector<double> update_ms, curl_ms;
    for (int r = 0; r < rounds; ++r) {
        server.clear_requests();
        update_ms.push_back(run(update, vars, log).ms);
        if (video_requests(server) != 0)
            std::printf("round %d: %zu video requests\n", r, video_requests(server));
        curl_ms.push_back(run(curl, {}, "/dev/null").ms);
    }
    std::vector<std::string> fifth = update;
    fifth.insert(fifth.end(), names.begin(), names.begin() + std::max(1, accounts / 5));
    const long peak_some = peak_kib(fifth, vars, work);
    const long peak_all = peak_kib(update, vars, work);

    const double u = median(update_ms), c = median(curl_ms);
    std::printf("update of %d accounts, nothing new: %.0f ms vs curl with the same %zu list queries %.0f ms: %.2f x\n",
                accounts, u, lists, c, u / c);
    std::printf("peak memory: %.1f MiB for %d accounts, %.1f MiB for %d\n", static_cast<double>(peak_some) / 1024.0,
                std::max(1, accounts / 5), static_cast<double>(peak_all) / 1024.0, accounts);
    fs::remove_all(work);
    return 0;
}
