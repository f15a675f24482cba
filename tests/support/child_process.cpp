/*
 * Starts a program with its output tied to pipes, or stderr to a pseudo-terminal, and gathers what
 * it writes in memory. The constructor spawns the child, closes this process's copies of the write
 * ends so that end of input can be seen, and then starts one reader thread per stream. The readers
 * append under a shared mutex and signal one condition variable, on which the waiting methods
 * sleep. Reaping happens once, in wait() or else in the destructor, and m_reaped keeps the pid
 * from being used afterwards.
 */
#include "tests/support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How long any wait may take before the test gives up on the child.
constexpr auto bound = std::chrono::seconds(60);

// Reports errno, so a caller whose error came back as a return value has to store it there first.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("child process: " + what + ": " + std::strerror(errno));
}

// The list points into the strings' own buffers, so the vector must outlive it and stay unchanged.
// The closing null is how exec-style calls find the end.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> list;
    for (std::string& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// A pseudo-terminal: the side to read, and the side the child writes to.
std::pair<int, int> open_terminal()
{
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    const int reading = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (reading < 0)
        fail("posix_openpt");
    const char* name = nullptr;
    if (::grantpt(reading) != 0 || ::unlockpt(reading) != 0 || (name = ::ptsname(reading)) == nullptr) {
        ::close(reading);
        fail("pseudo-terminal set-up");
    }
    const int writing = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (writing < 0) {
        ::close(reading);
        fail(std::string("open ") + name);
    }
    return {reading, writing};
}

std::pair<int, int> open_pipe()
{
    int ends[2];
    // Close-on-exec keeps the original descriptors out of the child. A stray copy of a write end
    // there would hold off the end of the stream.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fail("pipe2");
    return {ends[0], ends[1]};
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options)
{
    // All the child gets is made before it starts.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        // An inherited variable that options.env also sets is left out here, so the child gets one
        // entry for that name: with LANG set there, the inherited "LANG=C" is dropped.
        if (options.env.count(name) == 0 &&
            std::find(options.unset.begin(), options.unset.end(), name) == options.unset.end())
            env.emplace_back(text);
    }
    for (const auto& [name, value] : options.env)
        env.push_back(name + "=" + value);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> env_list = pointers(env);
    std::vector<char*> argv_list = pointers(argv);

    const auto [out_read, out_write] = open_pipe();
    const auto [err_read, err_write] = options.stderr_on_terminal ? open_terminal() : open_pipe();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = options.stdin_file.empty() ? "/dev/null" : options.stdin_file;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so they stay open in the new program.
    posix_spawn_file_actions_adddup2(&actions, out_write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write, STDERR_FILENO);
    // Signals as a program started from a shell has them, whatever this process did with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // An ignored signal and a blocked mask both survive exec, so the mask is emptied and these
    // three signals go back to their default action.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int error = ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv_list.data(), env_list.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_write);
    ::close(err_write);
    if (error != 0) {
        ::close(out_read);
        ::close(err_read);
        // posix_spawn returns its error instead of setting errno, which fail() reads.
        errno = error;
        fail("posix_spawn " + program);
    }
    // Both descriptors are set before the threads that read them start.
    m_out.fd = out_read;
    m_err.fd = err_read;
    m_out.reader = std::thread([this] { read_into(m_out); });
    m_err.reader = std::thread([this] { read_into(m_err); });
}

ChildProcess::~ChildProcess()
{
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Joined before closing, so that no reader is left using a descriptor number that may be given
    // out again.
    for (Stream* stream : {&m_out, &m_err}) {
        stream->reader.join();
        ::close(stream->fd);
    }
}

void ChildProcess::send(int signal_number)
{
    // Once reaped, the pid may belong to another process.
    if (!m_reaped)
        ::kill(m_pid, signal_number);
}

bool ChildProcess::wait_for_out(std::string_view text)
{
    return wait_for(m_out, text);
}

bool ChildProcess::wait_for_err(std::string_view text)
{
    return wait_for(m_err, text);
}

int ChildProcess::wait()
{
    if (m_reaped)
        return m_status;
    bool ended = false;
    {
        std::unique_lock lock(m_mutex);
        // Waits for both streams to end first, so out() and err() are complete when wait() returns
        // normally.
        ended = m_changed.wait_for(lock, bound, [this] { return m_out.ended && m_err.ended; });
    }
    if (!ended)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    struct rusage usage {};
    while (::wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    m_peak_kib = usage.ru_maxrss;  // KiB on Linux
    // A child killed at the bound gives -1, not the 137 (128 + 9) its SIGKILL would make; one
    // ended by SIGTERM gives 143 (128 + 15).
    if (!ended)
        m_status = -1;
    else if (WIFEXITED(status))
        m_status = WEXITSTATUS(status);
    else
        m_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return m_status;
}

std::string ChildProcess::out() const
{
    std::lock_guard lock(m_mutex);
    return m_out.text;
}

std::string ChildProcess::err() const
{
    std::lock_guard lock(m_mutex);
    return m_err.text;
}

void ChildProcess::read_into(Stream& stream)
{
    char buffer[4096];
    for (;;) {
        // Read without the lock, so a quiet child does not block out(), err() or the waits.
        const ssize_t n = ::read(stream.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(m_mutex);
        if (n <= 0) {  // the end; a terminal whose other side is closed says EIO
            stream.ended = true;
            m_changed.notify_all();
            return;
        }
        stream.text.append(buffer, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
}

bool ChildProcess::wait_for(const Stream& stream, std::string_view text)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] {
        // Searches all the text so far, so output that came before the call counts, as does text
        // split over several reads. The second search tells a match from a stream that ended
        // without one.
        return stream.text.find(text) != std::string::npos || stream.ended;
    }) && stream.text.find(text) != std::string::npos;
}
