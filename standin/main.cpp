// vidkeep-standin: the HTTPS stand-in for the service (the one the tests use) as a server of its
// own, serving a data set on 127.0.0.1 until SIGINT or SIGTERM, so the program can be tried
// without the service.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include <pthread.h>

#include "standin/data_set.h"
#include "standin/server.h"

namespace {

constexpr std::string_view usage = "usage: vidkeep-standin [--port N] [--data FILE]\n";

constexpr std::string_view help =
    "\n"
    "Serves the data set FILE (default: demo/data/demo.json of the source tree) over HTTPS on\n"
    "127.0.0.1, port N (default 0: any free port), with a certificate of a throwaway authority\n"
    "made at start. Prints the environment that points vidkeep and vidkeep-cli at it and the\n"
    "share messages of the data set, then serves until SIGINT or SIGTERM.\n";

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
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            put(stdout, std::string(usage) + std::string(help));
            return 0;
        }
        if ((arg == "--port" || arg == "--data") && i + 1 == argc)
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
        put(stderr, "vidkeep-standin: stopped\n");
    } catch (const std::exception& e) {
        put(stderr, std::string("vidkeep-standin: ") + e.what() + "\n");
        return 1;
    }
    return 0;
}
