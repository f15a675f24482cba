#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

// A program run as a child process, its stdin on /dev/null, stdout and stderr read into
// memory as they come. Every wait is bounded, so a child that hangs fails the test instead of
// holding it; a child still running at destruction is killed.
class ChildProcess {
public:
    struct Options {
        // Variables set for the child; every other one comes from this process, except that
        // the names in unset are taken away.
        std::map<std::string, std::string> env;
        std::vector<std::string> unset;
        // stderr on a pseudo-terminal instead of a pipe, so the child sees a terminal there.
        bool stderr_on_terminal = false;
        // The file the child reads as its stdin; "" for /dev/null.
        std::string stdin_file;
    };

    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send(int signal_number);

    // Wait until the stream holds text, or until it ends or the bound runs out; false then.
    bool wait_for_out(std::string_view text);
    bool wait_for_err(std::string_view text);

    // Waits for the child to end: its exit status, or 128 + the signal that ended it. A child
    // that outlives the bound is killed, and -1 returned.
    int wait();

    std::string out() const;
    std::string err() const;
    // The most memory the child held resident, in KiB, once it has been waited for (-1 before).
    long peak_kib() const { return m_peak_kib; }

private:
    struct Stream {
        int fd = -1;
        std::string text;
        bool ended = false;
        std::thread reader;
    };

    void read_into(Stream& stream);
    bool wait_for(const Stream& stream, std::string_view text);

    pid_t m_pid = -1;
    int m_status = -1;
    bool m_reaped = false;
    long m_peak_kib = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Stream m_out;
    Stream m_err;
};
