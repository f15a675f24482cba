/*
 * Puts the three download pages into one tab widget, hands each new settings object to all of
 * them, and gives out references to panels that stay owned here.
 */
#include "app/frame_tabs.h"

#include <QTabWidget>

#include "panels/frame_tabs_0.h"
#include "panels/frame_tabs_1.h"
#include "panels/frame_tabs_2.h"

// root is declared before the panels, so it exists by the time each of them is built with it.
Frame_tabs::Frame_tabs(QWidget* window, const Settings& settings)
    : root(new QTabWidget(window)),
      m_tab_0(std::make_unique<Frame_tabs_0>(root, settings)),
      m_tab_1(std::make_unique<Frame_tabs_1>(root, settings)),
      m_tab_2(std::make_unique<Frame_tabs_2>(root, settings))
{
    // The order of these calls fixes the tab indexes 0, 1 and 2.
    root->addTab(m_tab_0->root, QStringLiteral("单视频下载"));
    root->addTab(m_tab_1->root, QStringLiteral("用户全部视频下载"));
    root->addTab(m_tab_2->root, QStringLiteral("合集视频下载"));
    root->setGeometry(0, 0, 598, 500);
    root->setCurrentIndex(0);
}

Frame_tabs::~Frame_tabs() = default;

void Frame_tabs::use_settings(const std::shared_ptr<const Settings>& settings) const
{
    m_tab_0->use_settings(settings);
    m_tab_1->use_settings(settings);
    m_tab_2->use_settings(settings);
}

Frame_tabs_0& Frame_tabs::tab_0() const
{
    return *m_tab_0;
}

Frame_tabs_1& Frame_tabs::tab_1() const
{
    return *m_tab_1;
}

Frame_tabs_2& Frame_tabs::tab_2() const
{
    return *m_tab_2;
}
