#include "panels/widget_builders.h"

#include <iostream>

#include <QColor>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QUrl>

#include "panels/panel_frame.h"
#include "service/run_error.h"
#include "service/settings.h"
#include "storage/run_folder.h"

// The length is passed along because a string_view need not end in a null character.
QString to_qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

PanelFrame* make_frame(QWidget* notebook)
{
    return new PanelFrame(notebook);
}

QLineEdit* make_entry(QWidget* frame, const QString& text, const QRect& geometry)
{
    auto* entry = new QLineEdit(text, frame);
    entry->setGeometry(geometry);
    // Long share messages are read from their start, as they were pasted.
    entry->setCursorPosition(0);
    return entry;
}

QLabel* make_label(QWidget* frame, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, frame);
    label->setGeometry(geometry);
    return label;
}

QPushButton* make_button(QWidget* frame, const QString& text, const QRect& geometry, std::function<void()> action,
                         bool enabled)
{
    auto* button = new QPushButton(text, frame);
    button->setGeometry(geometry);
    button->setEnabled(enabled);
    // The action moves into the connection and lives as long as the button. It must not be empty:
    // calling an empty std::function throws.
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QPlainTextEdit* make_log(QWidget* frame, const QRect& geometry)
{
    auto* log = new QPlainTextEdit(frame);
    log->setGeometry(geometry);
    // Tab moves the focus on instead of typing a tab character, so the keyboard can leave the log.
    log->setTabChangesFocus(true);
    return log;
}

// Links neighbours in the order given: A, B, C sets A to B, then B to C. A list of none or one
// changes nothing.
void chain_tab_order(std::initializer_list<QWidget*> widgets)
{
    QWidget* before = nullptr;
    for (QWidget* widget : widgets) {
        if (before != nullptr)
            QWidget::setTabOrder(before, widget);
        before = widget;
    }
}

// A space separates the link from the words on either side, and an empty after leaves no trailing
// space. No slash is put between host and path, so path has to bring its own.
QString sample_share_message(const Settings& settings, std::string_view before, std::string_view path,
                             std::string_view after)
{
    QString text =
        to_qstring(before) + u' ' + QStringLiteral("https://") + to_qstring(settings.share_host) + to_qstring(path);
    if (!after.empty())
        text += u' ' + to_qstring(after);
    return text;
}

namespace {

bool logs_follow_newest = false;  // UI thread only

}  // namespace

void set_logs_follow_newest(bool follow)
{
    logs_follow_newest = follow;
}

void append_log(QPlainTextEdit* log, const QString& line)
{
    QTextCharFormat odd;
    odd.setBackground(QColor(QStringLiteral("#ffffff")));

    // A cursor of the document, not the view's caret, writes at the end, so the view does not
    // follow the new line. The scroll position is put back all the same: a user reading earlier
    // lines must never be moved by a busy run.
    QScrollBar* vertical = log->verticalScrollBar();
    QScrollBar* horizontal = log->horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    const bool follow = logs_follow_newest && top >= vertical->maximum();

    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(line + u'\n', odd);

    vertical->setValue(follow ? vertical->maximum() : top);
    horizontal->setValue(left);
}

void open_base_folder(const std::string& folder_name)
{
    try {
        create_folder(folder_name);
    } catch (const RunError& error) {
        std::cerr << "vidkeep: " << error.what() << '\n';
        return;
    }
    // No file manager is no fault of the program's: nothing is said (see open_files_quietly).
    QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(folder_name)));
}
