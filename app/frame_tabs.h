#pragma once

#include <memory>

class QTabWidget;
class QWidget;
class Frame_tabs_0;
class Frame_tabs_1;
class Frame_tabs_2;
struct Settings;

// The tab notebook of the main window with its three panels, first tab shown.
class Frame_tabs {
public:
    // The panels' runs use a copy of settings until use_settings.
    Frame_tabs(QWidget* window, const Settings& settings);
    ~Frame_tabs();
    Frame_tabs(const Frame_tabs&) = delete;
    Frame_tabs& operator=(const Frame_tabs&) = delete;

    QTabWidget* const root;

    // The settings of every run started from now on, on all three tabs.
    void use_settings(const std::shared_ptr<const Settings>& settings) const;

    // The panels, for the window's benchmark.
    Frame_tabs_0& tab_0() const;
    Frame_tabs_1& tab_1() const;
    Frame_tabs_2& tab_2() const;

private:
    // The panels live as long as the window: their buttons' actions refer to them.
    std::unique_ptr<Frame_tabs_0> m_tab_0;
    std::unique_ptr<Frame_tabs_1> m_tab_1;
    std::unique_ptr<Frame_tabs_2> m_tab_2;
};
