/*
 * Carries a run's counts from its threads to the bar and words the tooltip. bytes, videos and
 * arrived store what they are given and call changed, which keeps at most one showing pending;
 * show_soon waits out the interval, and show copies the facts under the mutex, so reports made in
 * between are merged and the latest is drawn. Once m_over is set on the UI thread, show draws
 * nothing more. Queued calls and timers hold a shared_ptr to the object, so a shared_ptr must own
 * it before the run reports anything.
 */
#include "panels/run_progress.h"

#include <algorithm>

#include <QMetaObject>
#include <QString>
#include <QTimer>

#include "modes/size_text.h"
#include "panels/panel_frame.h"

namespace {

// The speed is what arrived over about the last two seconds.
constexpr auto speed_span = std::chrono::seconds(2);
constexpr auto shortest_speed_span = std::chrono::milliseconds(500);

// With a total of 80 and 83 handled this gives 83, so the bar's value does not pass its maximum.
std::optional<std::int64_t> known_total(const ProgressFacts& facts)
{
    if (!facts.videos_total || *facts.videos_total <= 0)
        return std::nullopt;
    // A profile's count can lag behind what the run finds.
    return std::max(*facts.videos_total, facts.videos_handled);
}

PanelFrame::Progress bar_of(const ProgressFacts& facts)
{
    PanelFrame::Progress bar;
    bar.shown = true;
    if (facts.counting_videos) {
        const std::optional<std::int64_t> total = known_total(facts);
        bar.busy = !total;
        bar.value = facts.videos_handled;
        bar.maximum = total.value_or(0);
    } else {
        // A total of 0 is drawn busy like a missing one, since no share can be taken of it.
        bar.busy = !facts.bytes_total || *facts.bytes_total == 0;
        bar.value = static_cast<qint64>(facts.bytes_received);
        bar.maximum = static_cast<qint64>(facts.bytes_total.value_or(0));
    }
    return bar;
}

}  // namespace

std::string progress_tip(const ProgressFacts& facts, std::optional<double> bytes_per_second)
{
    if (!facts.told)
        return {};
    std::string text;
    if (facts.counting_videos) {
        const std::optional<std::int64_t> total = known_total(facts);
        // The video under way, or the last one once all are handled.
        const std::int64_t current = total && facts.videos_handled >= *total ? *total : facts.videos_handled + 1;
        // With 11 of 80 handled the text becomes 第12个，共80个; with all 80 handled it stays at 第80个.
        text = "第" + std::to_string(current) + "个";
        if (total)
            text += "，共" + std::to_string(*total) + "个";
    } else {
        text = mib_text(facts.bytes_received) + "MB";
        if (facts.bytes_total && *facts.bytes_total > 0)
            text += " / " + mib_text(*facts.bytes_total) + "MB";
    }
    if (bytes_per_second)
        text += " · " + mib_text(static_cast<std::uint64_t>(std::max(0.0, *bytes_per_second))) + "MB/s";
    return text;
}

RunProgress::RunProgress(PanelFrame* frame) : m_frame(frame) {}

void RunProgress::bytes(std::uint64_t received, std::optional<std::uint64_t> total)
{
    {
        std::lock_guard lock(m_mutex);
        m_facts.told = true;
        m_facts.bytes_received = received;
        m_facts.bytes_total = total;
    }
    changed();
}

void RunProgress::videos(std::int64_t handled, std::optional<std::int64_t> total)
{
    {
        std::lock_guard lock(m_mutex);
        m_facts.told = true;
        m_facts.counting_videos = true;
        m_facts.videos_handled = handled;
        m_facts.videos_total = total;
    }
    changed();
}

void RunProgress::arrived(std::uint64_t bytes)
{
    // Atomic, so it needs no m_mutex; speed reads it apart from the facts.
    m_arrived += bytes;
    changed();
}

void RunProgress::ended(bool well)
{
    if (!well)
        return;
    QMetaObject::invokeMethod(
        m_frame,
        [self = shared_from_this()] {
            if (self->m_over)
                return;
            self->m_over = true;  // what the run told before stays behind the full bar
            PanelFrame::Progress full;
            full.shown = true;
            // Keeps the maximum the bar has; where that is 0, as for a busy bar, 1 of 1 is drawn
            // so that it still comes out full.
            full.maximum = std::max<qint64>(self->m_frame->progress().maximum, 1);
            full.value = full.maximum;
            full.tip = QStringLiteral("已完成");
            self->m_frame->show_progress(full);
        },
        Qt::QueuedConnection);
}

void RunProgress::finish()
{
    m_over = true;
    m_frame->clear_progress();
}

void RunProgress::changed()
{
    // Test and set are one step, so of several threads arriving together only one posts.
    if (m_show_asked.exchange(true))
        return;
    QMetaObject::invokeMethod(
        m_frame, [self = shared_from_this()] { self->show_soon(); }, Qt::QueuedConnection);
}

void RunProgress::show_soon()
{
    // Shown 30 ms ago, the next showing waits 70 ms; shown 250 ms ago, the wait is negative and
    // becomes 0. Rounding up keeps a cut-off fraction from shortening the interval.
    const auto due = m_last_shown + min_interval - Clock::now();
    const auto wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(due), std::chrono::milliseconds(0));
    QTimer::singleShot(wait, m_frame, [self = shared_from_this()] { self->show(); });
}

void RunProgress::show()
{
    // Cleared first: whatever the run tells from now on asks for another showing.
    m_show_asked = false;
    if (m_over)
        return;
    ProgressFacts facts;
    {
        std::lock_guard lock(m_mutex);
        facts = m_facts;
    }
    const Clock::time_point now = Clock::now();
    // Taken before the check of told, so that bytes arriving before the first report are sampled
    // too.
    const std::optional<double> rate = speed(now);
    if (!facts.told)
        return;  // only bytes of a run that has not said what they are part of
    PanelFrame::Progress bar = bar_of(facts);
    bar.tip = QString::fromStdString(progress_tip(facts, rate));
    m_frame->show_progress(bar);
    m_last_shown = now;
}

// Samples of 0 bytes at 0 s and 3 MiB at 1.5 s give 2 MiB/s. The first call has only its own
// sample, as has one made more than two seconds after the call before it, and then no speed is
// given.
std::optional<double> RunProgress::speed(Clock::time_point now)
{
    const std::uint64_t arrived = m_arrived.load();
    m_samples.emplace_back(now, arrived);
    while (m_samples.size() > 1 && now - m_samples.front().first > speed_span)
        m_samples.pop_front();
    const auto [then, before] = m_samples.front();
    const double seconds = std::chrono::duration<double>(now - then).count();
    // This also keeps a span of zero from reaching the division below.
    if (now - then < shortest_speed_span)
        return std::nullopt;
    return static_cast<double>(arrived - before) / seconds;
}
