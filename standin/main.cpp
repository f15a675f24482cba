// vidkeep-standin: the HTTPS stand-in for the service (the one the tests use) as a server of its
// own, serving a data set on 127.0.0.1 until SIGINT or SIGTERM, so the program can be tried
// without the service.

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "standin/data_set.h"
#include "standin/server.h"

namespace {

constexpr std::string_view usage =
    "usage: vidkeep-standin [--port N] [--data FILE] [--faults RATE [--seed N] [--stall-seconds N]]\n";

constexpr std::string_view help =
    "\n"
    "Serves the data set FILE (default: demo/data/demo.json of the source tree) over HTTPS on\n"
    "127.0.0.1, port N (default 0: any free port), with a certificate of a throwaway authority\n"
    "made at start. Prints the environment that points vidkeep and vidkeep-cli at it and the\n"
    "share messages of the data set, then serves until SIGINT or SIGTERM.\n"
    "\n"
    "--faults RATE (0 to 1, default 0) makes that share of the answers go wrong, each request\n"
    "drawing one of: a TCP reset before the head or within the body, a stall of N seconds\n"
    "(--stall-seconds, default 8) or until the client hangs up, 503 with or without\n"
    "\"Retry-After: 1\", a body cut short and closed, a body sent slowly in small pieces. The draws\n"
    "come from a generator seeded with --seed (default 1). On stopping it prints how many answers\n"
    "met each fault, as \"# faults: none=N reset=N ...\".\n";

// Writes text and flushes it at once: scripts/standin.sh reads stdout through a file while the
// server goes on.
void put(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int bad_usage(const std::string& reason)
{
    put(stderr, "vidkeep-standin: " + reason + "\n" + std::string(usage));
    return 2;
}

// The whole of text as a number from low to high, or nothing.
std::optional<double> number_in(const std::string& text, double low, double high)
{
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != text.size() || text.empty() || !(value >= low && value <= high))
        return std::nullopt;
    return value;
}

// The text in single quotes for a POSIX shell.
std::string shell_quoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string data = VIDKEEP_DEMO_DATA;
    standin::FaultPlan faults;
    faults.seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            put(stdout, std::string(usage) + std::string(help));
            return 0;
        }
        if ((arg == "--port" || arg == "--data" || arg == "--faults" || arg == "--seed" || arg == "--stall-seconds") &&
            i + 1 == argc)
            return bad_usage(std::string(arg) + " needs a value");
        if (arg == "--port") {
            const std::string value = argv[++i];
            std::size_t used = 0;
            try {
                port = std::stoi(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != value.size() || value.empty() || port < 0 || port > 65535)
                return bad_usage("--port takes a number from 0 to 65535, not \"" + value + "\"");
        } else if (arg == "--data") {
            data = argv[++i];
        } else if (arg == "--faults") {
            const std::string value = argv[++i];
            const std::optional<double> rate = number_in(value, 0, 1);
            if (!rate)
                return bad_usage("--faults takes a share from 0 to 1, not \"" + value + "\"");
            faults.rate = *rate;
        } else if (arg == "--seed") {
            const std::string value = argv[++i];
            const std::optional<double> seed = number_in(value, 0, 1e15);
            if (!seed || *seed != static_cast<double>(static_cast<std::uint64_t>(*seed)))
                return bad_usage("--seed takes a whole number, not \"" + value + "\"");
            faults.seed = static_cast<std::uint64_t>(*seed);
        } else if (arg == "--stall-seconds") {
            const std::string value = argv[++i];
            const std::optional<double> seconds = number_in(value, 1, 600);
            if (!seconds || *seconds != static_cast<double>(static_cast<int>(*seconds)))
                return bad_usage("--stall-seconds takes a whole number from 1 to 600, not \"" + value + "\"");
            faults.stall = std::chrono::seconds(static_cast<int>(*seconds));
        } else {
            return bad_usage("unexpected argument \"" + std::string(arg) + "\"");
        }
    }

    // Blocked before the server's threads start, so they inherit the mask and the signals wait
    // for sigwait below; the server is then torn down normally, removing its key files.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        standin::Server server(port);
        // Nobody asks this server for its requests: kept, they would grow its memory forever.
        server.keep_requests(false);
        if (faults.rate > 0)
            server.inject_faults(faults);
        const std::vector<standin::ShareMessage> messages = standin::load_data_set(server, data);

        // Every line that is not an export is a comment, so the whole text can be pasted into a shell.
        std::string text = "# vidkeep-standin: serving " + data + " on https://" + server.host() +
                           " until Ctrl-C\n"
                           "# Environment for vidkeep and vidkeep-cli:\n";
        for (const char* name : {"VIDKEEP_API_HOST", "VIDKEEP_PLAY_HOST", "VIDKEEP_SHARE_HOST"})
            text += "export " + std::string(name) + "=" + server.host() + "\n";
        text += "export CURL_CA_BUNDLE=" + shell_quoted(server.ca_file()) + "\n";
        text += "# Share messages:\n";
        for (const standin::ShareMessage& message : messages)
            text += "# " + message.mode + ": " + message.text + "\n";
        put(stdout, text);

        int signal = 0;
        sigwait(&stop_signals, &signal);
        if (faults.rate > 0) {
            std::string counts = "# faults:";
            const auto met = server.fault_counts();
            for (int kind = 0; kind < standin::fault_kinds; ++kind) {
                counts += " " + std::string(standin::fault_name(static_cast<standin::Fault>(kind))) + "=" +
                          std::to_string(met[static_cast<std::size_t>(kind)]);
            }
            put(stdout, counts + "\n");
        }
        put(stderr, "vidkeep-standin: stopped\n");
    } catch (const std::exception& e) {
        put(stderr, std::string("vidkeep-standin: ") + e.what() + "\n");
        return 1;
    }
    return 0;
}
