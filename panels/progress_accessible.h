#pragma once

#include <QAccessible>

#include "panels/panel_frame.h"

// What a screen reader gets of the progress bar a panel's frame paints: the frame's accessible
// interface has the bar as one more child, after its widgets, with the role of a progress bar,
// the name "下载进度", the value and maximum painted and, as its value text, the tooltip's words.
// While nothing is painted the bar is there but invisible. PanelFrame installs the factory.
QAccessibleInterface* panel_frame_accessible(const QString& class_name, QObject* object);

// Tells the accessibility clients what changed in the painted bar since before (UI thread, after
// the frame's progress changed). Nothing when no client is listening.
void tell_progress_changed(PanelFrame* frame, const PanelFrame::Progress& before);
