#include "modes/ordered_log.h"

#include <utility>

#include "modes/run_sink.h"

struct OrderedLog::Place {
    std::vector<std::string> lines;
    std::size_t shown = 0;
    bool closed = false;
};

OrderedLog::OrderedLog(RunSink& sink, bool in_order) : m_sink(sink), m_in_order(in_order) {}

OrderedLog::~OrderedLog()
{
    std::lock_guard lock(m_mutex);
    for (const auto& place : m_places)
        place->closed = true;
    flush();
}

std::shared_ptr<OrderedLog::Place> OrderedLog::reserve()
{
    auto place = std::make_shared<Place>();
    std::lock_guard lock(m_mutex);
    m_places.push_back(place);
    return place;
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

void OrderedLog::log(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (!m_in_order) {
        m_sink.print_log(line);  // from the committer too, so one at a time
        return;
    }
    auto place = std::make_shared<Place>();
    place->lines.push_back(line);
    place->closed = true;
    m_places.push_back(std::move(place));
    flush();
}

void OrderedLog::hold_run_lines()
{
    std::lock_guard lock(m_mutex);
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
