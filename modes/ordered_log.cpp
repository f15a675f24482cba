/*
 * Keeps lines in order with a queue of places, one for each video or line of the run. Each change
 * ends in flush(), which prints from the front and stops at the first place still open. One mutex
 * guards the queue and the sink calls made here.
 */
#include "modes/ordered_log.h"

#include <algorithm>
#include <utility>

#include "modes/run_sink.h"

struct OrderedLog::Place {
    std::uint64_t number = 0;  // in the order the places were made
    std::vector<std::string> lines;
    // How many of lines are printed already, so an open place at the front can show new ones as
    // they come.
    std::size_t shown = 0;
    bool closed = false;
};

OrderedLog::OrderedLog(RunSink& sink) : m_sink(sink) {}

OrderedLog::~OrderedLog()
{
    std::lock_guard lock(m_mutex);
    for (const auto& place : m_places)
        place->closed = true;
    flush();
}

std::shared_ptr<OrderedLog::Place> OrderedLog::make_place()
{
    auto place = std::make_shared<Place>();
    place->number = m_made++;
    // Past the end the place is still handed out, so its holder can add and close as usual, but
    // nothing of it shows.
    if (place->number <= m_end)
        m_places.push_back(place);
    return place;
}

std::shared_ptr<OrderedLog::Place> OrderedLog::reserve()
{
    std::lock_guard lock(m_mutex);
    return make_place();
}

void OrderedLog::add(Place& place, const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (!line.empty())
        place.lines.push_back(line);
    flush();
}

void OrderedLog::close(Place& place)
{
    std::lock_guard lock(m_mutex);
    place.closed = true;
    flush();
}

void OrderedLog::end_after(const Place& place)
{
    std::lock_guard lock(m_mutex);
    // The smaller number wins: after ends at 5 and then 3, then 7, the log ends at 3.
    m_end = std::min(m_end, place.number);
    std::erase_if(m_places, [this](const auto& other) { return other->number > m_end; });
    flush();
}

void OrderedLog::log(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<Place> place = make_place();
    place->lines.push_back(line);
    place->closed = true;
    flush();
}

void OrderedLog::hold_run_lines()
{
    std::lock_guard lock(m_mutex);
    // A second hold keeps the lines already held.
    if (!m_held_run_lines)
        m_held_run_lines.emplace();
}

void OrderedLog::release_run_lines()
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(m_mutex);
        if (!m_held_run_lines)
            return;
        lines = std::move(*m_held_run_lines);
        m_held_run_lines.reset();
    }
    // Outside the lock, since log() takes the same mutex, which cannot be locked twice by one
    // thread.
    for (const std::string& line : lines)
        log(line);
}

void OrderedLog::run_line(const std::string& line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_held_run_lines) {
            m_held_run_lines->push_back(line);
            return;
        }
    }
    log(line);
}

void OrderedLog::flush()
{
    while (!m_places.empty()) {
        Place& place = *m_places.front();
        while (place.shown < place.lines.size())
            m_sink.print_log(place.lines[place.shown++]);
        if (!place.closed)
            return;
        m_places.pop_front();
    }
}
