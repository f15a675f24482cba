#pragma once

#include <optional>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QTimer;

// A panel's frame, the page the notebook shows. Besides holding the panel's widgets it draws a
// run's progress as a slim bar in the free band between the button row (which ends at y 82) and
// the log (which starts at y 90), with a tooltip that says it in words. The bar is drawn by the
// frame itself rather than being a widget of its own, so the panel's widgets stay exactly those
// it builds; its accessible interface has it as a progress bar (panels/progress_accessible.h).
// Nothing is drawn while the panel is idle. UI thread only.
class PanelFrame : public QWidget {
    Q_OBJECT
public:
    // Where the bar lies, and the band in which a pointer shows its tooltip.
    static constexpr QRect bar_rect{10, 84, 574, 4};
    static constexpr QRect band_rect{10, 82, 574, 8};

    struct Progress {
        bool shown = false;  // false: idle, nothing drawn
        bool busy = false;  // a run under way that cannot tell how far it is
        qint64 value = 0;
        qint64 maximum = 0;
        QString tip;
    };

    explicit PanelFrame(QWidget* notebook);

    void show_progress(const Progress& progress);
    void clear_progress();
    const Progress& progress() const { return m_progress; }

signals:
    // Each change of what the bar shows.
    void progress_shown(const PanelFrame::Progress& progress);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The bar's tooltip, while it is up, says what the bar says now; it goes when the bar does.
    void follow_tip(const QString& shown_before);

    Progress m_progress;
    std::optional<QPoint> m_tip_at;  // where the bar's tooltip was shown, while it may be up
    QTimer* m_busy_timer;  // moves the busy bar's block
    int m_busy_step = 0;
};
