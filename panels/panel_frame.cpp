#include "panels/panel_frame.h"

#include <utility>

#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QToolTip>

#include "panels/progress_accessible.h"

namespace {

// The busy bar: a block a fifth of the bar wide going to and fro, one step every 40 ms.
constexpr int busy_block_share = 5;
// At 40 ms a step, one crossing takes 2 s and a round trip 4 s.
constexpr int busy_steps = 50;  // from one end to the other
constexpr int busy_interval_ms = 40;

}  // namespace

PanelFrame::PanelFrame(QWidget* notebook) : QWidget(notebook), m_busy_timer(new QTimer(this))
{
    // Before anything asks for the frame's accessible interface: the painted bar is in it.
    static const bool factory_installed = [] {
        QAccessible::installFactory(panel_frame_accessible);
        return true;
    }();
    (void)factory_installed;
    m_busy_timer->setInterval(busy_interval_ms);
    connect(m_busy_timer, &QTimer::timeout, this, [this] {
        m_busy_step = (m_busy_step + 1) % (2 * busy_steps);
        update(bar_rect);
    });
}

void PanelFrame::show_progress(const Progress& progress)
{
    const Progress before = std::exchange(m_progress, progress);
    if (m_progress.busy && !m_busy_timer->isActive())
        m_busy_timer->start();
    else if (!m_progress.busy)
        m_busy_timer->stop();
    update(band_rect);
    follow_tip(before.tip);
    tell_progress_changed(this, before);
    emit progress_shown(m_progress);
}

void PanelFrame::clear_progress()
{
    show_progress({});
}

void PanelFrame::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_progress.shown)
        return;
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Mid));
    painter.drawRect(bar_rect);
    const QColor chunk = palette().color(QPalette::Highlight);
    if (m_progress.busy) {
        const int block = bar_rect.width() / busy_block_share;
        const int step = m_busy_step < busy_steps ? m_busy_step : 2 * busy_steps - m_busy_step;
        const int x = bar_rect.x() + (bar_rect.width() - block) * step / busy_steps;
        painter.fillRect(QRect(x, bar_rect.y(), block, bar_rect.height()), chunk);
    } else if (m_progress.maximum > 0 && m_progress.value > 0) {
        const qint64 value = std::min(m_progress.value, m_progress.maximum);
        // The share first: width times a count the service gave (up to the largest there is)
        // would overflow.
        const double share = static_cast<double>(value) / static_cast<double>(m_progress.maximum);
        const auto width = static_cast<int>(bar_rect.width() * share);
        painter.fillRect(QRect(bar_rect.x(), bar_rect.y(), width, bar_rect.height()), chunk);
    }
}

void PanelFrame::follow_tip(const QString& shown_before)
{
    // Ours while it shows what the bar said: another widget's tip, or none, is left alone.
    if (!m_tip_at || !QToolTip::isVisible() || QToolTip::text() != shown_before) {
        m_tip_at.reset();
        return;
    }
    if (m_progress.shown && !m_progress.tip.isEmpty()) {
        QToolTip::showText(*m_tip_at, m_progress.tip, this, band_rect);
    } else {
        QToolTip::hideText();
        m_tip_at.reset();
    }
}

bool PanelFrame::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (m_progress.shown && !m_progress.tip.isEmpty() && band_rect.contains(help->pos())) {
            QToolTip::showText(help->globalPos(), m_progress.tip, this, band_rect);
            m_tip_at = help->globalPos();
            return true;
        }
    }
    return QWidget::event(event);
}
