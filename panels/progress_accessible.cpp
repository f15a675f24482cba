/*
 * Exposes a progress bar that a PanelFrame paints itself to accessibility clients, which would
 * otherwise see no object for it. The factory builds a frame interface, whose constructor
 * registers a second interface for the bar and offers it as the last child. Both read the frame's
 * progress when asked and keep no copy. tell_progress_changed compares the earlier progress with
 * the current one and sends matching events; it has to run after the frame holds the new progress,
 * because the value event reads it back through the bar.
 */
#include "panels/progress_accessible.h"

#include <algorithm>

#include <QAccessibleWidget>
#include <QPointer>

namespace {

// The bar the frame paints: not a widget, so an interface of its own, owned by Qt's cache and
// removed with the frame's interface.
class ProgressBarAccessible
    : public QAccessibleInterface
    , public QAccessibleValueInterface {
public:
    explicit ProgressBarAccessible(PanelFrame* frame) : m_frame(frame) {}

    // The QPointer turns null when the frame is destroyed, so a client still holding the interface
    // is told that it has gone.
    bool isValid() const override { return !m_frame.isNull(); }
    // No QObject stands behind the bar, which is why the events below are built from the interface
    // and not from an object.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_frame ? m_frame->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_frame.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_frame)
            return {};
        switch (t) {
        case QAccessible::Name:
            return QStringLiteral("下载进度");
        case QAccessible::Value:
        case QAccessible::Description:
            // Value and description share the tooltip's words, so a new tip is announced as a
            // change of description. A hidden bar has no text even if a tip is still stored.
            return m_frame->progress().shown ? m_frame->progress().tip : QString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::State state() const override
    {
        QAccessible::State state;
        // A bar on a frame that is itself not visible counts as invisible too, whatever its
        // progress says. The early return leaves readOnly and busy unset in that case.
        if (!m_frame || !m_frame->isVisible() || !m_frame->progress().shown) {
            state.invisible = true;
            return state;
        }
        state.readOnly = true;
        state.busy = m_frame->progress().busy;
        return state;
    }

    QRect rect() const override
    {
        if (!m_frame)
            return {};
        // Accessibility rectangles are in screen coordinates while bar_rect is relative to the
        // frame, so only the corner is mapped; the size stays as it is.
        return {m_frame->mapToGlobal(PanelFrame::bar_rect.topLeft()), PanelFrame::bar_rect.size()};
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The result is a void pointer, so the move to the second base class has to happen here,
        // before the type is lost. valueInterface() gets its answer through this method.
        return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
    }

    // A bar that cannot tell how far it is has 0 as its maximum, as a busy QProgressBar does.
    QVariant currentValue() const override
    {
        const PanelFrame::Progress& p = m_frame->progress();
        // The inner max keeps the upper bound at 0 or more, as clamp needs bounds in order. A
        // value of 150 with maximum 100 reads as 100; with maximum -1 it reads as 0.
        return p.shown && !p.busy ? std::clamp<qint64>(p.value, 0, std::max<qint64>(p.maximum, 0)) : 0;
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override
    {
        const PanelFrame::Progress& p = m_frame->progress();
        return p.shown && !p.busy ? std::max<qint64>(p.maximum, 0) : 0;
    }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 0; }

private:
    QPointer<PanelFrame> m_frame;
};

// The frame: its widgets, then the bar.
class PanelFrameAccessible : public QAccessibleWidget {
public:
    // Registration hands the new interface to Qt's cache, and only its id is kept here; bar()
    // looks the pointer up again on each call.
    explicit PanelFrameAccessible(PanelFrame* frame)
        : QAccessibleWidget(frame),
          m_bar_id(QAccessible::registerAccessibleInterface(new ProgressBarAccessible(frame)))
    {
    }
    ~PanelFrameAccessible() override { QAccessible::deleteAccessibleInterface(m_bar_id); }
    // A copy would hold the same id and delete the bar's interface a second time.
    PanelFrameAccessible(const PanelFrameAccessible&) = delete;
    PanelFrameAccessible& operator=(const PanelFrameAccessible&) = delete;

    QAccessibleInterface* bar() const { return QAccessible::accessibleInterface(m_bar_id); }

    // The bar takes the index just past the widgets: with 3 widgets the count is 4, indices 0 to 2
    // are widgets and 3 is the bar. child and indexOfChild must keep to the same numbering.
    int childCount() const override { return QAccessibleWidget::childCount() + 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == QAccessibleWidget::childCount() ? bar() : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child == bar() ? QAccessibleWidget::childCount() : QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Widgets are asked first, so one lying over the bar wins. The bar is hit only while it is
        // painted.
        if (QAccessibleInterface* found = QAccessibleWidget::childAt(x, y))
            return found;
        return bar()->rect().contains(x, y) && !bar()->state().invisible ? bar() : nullptr;
    }

private:
    const QAccessible::Id m_bar_id;
};

}  // namespace

// Null for other classes lets Qt go on to its other factories. The name check is what justifies
// the static_cast to PanelFrame.
QAccessibleInterface* panel_frame_accessible(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String("PanelFrame") && object != nullptr && object->isWidgetType())
        return new PanelFrameAccessible(static_cast<PanelFrame*>(object));
    return nullptr;
}

void tell_progress_changed(PanelFrame* frame, const PanelFrame::Progress& before)
{
    if (!QAccessible::isActive())
        return;
    // The query makes the frame's interface if there is none yet. The cast gives null when the
    // frame is served by some other interface, and then there is no bar to speak for.
    auto* frame_interface = dynamic_cast<PanelFrameAccessible*>(QAccessible::queryAccessibleInterface(frame));
    if (frame_interface == nullptr)
        return;
    QAccessibleInterface* bar = frame_interface->bar();
    const PanelFrame::Progress& now = frame->progress();
    if (before.shown != now.shown || before.busy != now.busy) {
        // The flags mark which states changed, not what they are now; a client asks state() for
        // that.
        QAccessible::State changed;
        changed.invisible = before.shown != now.shown;
        changed.busy = before.busy != now.busy;
        QAccessibleStateChangeEvent event(bar, changed);
        QAccessible::updateAccessibility(&event);
    }
    // A change of shown counts as a change of value because a hidden bar reads as 0: hiding it at
    // 40 moves the reading from 40 to 0.
    if (before.value != now.value || before.maximum != now.maximum || before.shown != now.shown) {
        QAccessibleValueChangeEvent event(bar, bar->valueInterface()->currentValue());
        QAccessible::updateAccessibility(&event);
    }
    if (before.tip != now.tip) {
        QAccessibleEvent event(bar, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}
