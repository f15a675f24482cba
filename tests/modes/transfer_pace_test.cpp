#include <gtest/gtest.h>

#include "modes/transfer_pace.h"
#include "service/settings.h"

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = SlowNodeWatch::Clock;

// When a transfer at 50 KB/s, among others at 4 MB/s, is first told too slow: its body's first
// byte came at first_byte after its request, on a connection of those times.
std::optional<Clock::duration> told_slow_after(Clock::duration first_byte, const ConnectionTimes& times)
{
    Settings settings;  // the defaults: watched for at least half a second
    TransferPaces paces;
    const int other = 0;
    paces.tell(&other, 4e6);
    SlowNodeWatch watch(settings, paces, "node.example", true);
    const Clock::time_point asked = Clock::now();
    for (Clock::duration body = 0ms; body <= 5s; body += 10ms) {
        const auto received = 16384 + static_cast<std::uint64_t>(50'000 * std::chrono::duration<double>(body).count());
        if (!watch.too_slow(received, times, asked, asked + first_byte + body).empty())
            return body;
    }
    return std::nullopt;
}

// How long the body is watched before its pace is judged: twice the wait for its first byte, at
// least half a second; on a new connection, that wait counts only as far as the handshake explains
// it, so that a node slow to fill its first TLS record is not watched longer for it.
TEST(SlowNodeWatch, WatchesTwiceTheWaitThePathExplainsBeforeJudging)
{
    const struct {
        const char* name;
        Clock::duration first_byte;
        ConnectionTimes times;
        Clock::duration from, to;  // told slow after at least from of body, and by to
    } cases[] = {
        {"a reused connection: twice its wait", 550ms, {}, 1100ms, 1200ms},
        {"a new one whose first byte is late for its handshake", 550ms, {0ms, 100ms}, 500ms, 600ms},
        {"a new one over a long path", 1000ms, {300ms, 600ms}, 1800ms, 1900ms},
        {"a quick one: at least half a second", 100ms, {0ms, 30ms}, 500ms, 600ms},
    };
    for (const auto& c : cases) {
        const std::optional<Clock::duration> after = told_slow_after(c.first_byte, c.times);
        ASSERT_TRUE(after) << c.name;
        EXPECT_GE(*after, c.from) << c.name;
        EXPECT_LE(*after, c.to) << c.name;
    }
}

}  // namespace
