/*
 * Gives the application dark colours when system_prefers_dark says so, and otherwise leaves its
 * style and palette alone. follow_system_colours lays dark_palette over the whole application,
 * then a variant with a white background over the plain text edits.
 */
#include "app/system_style.h"

#include <QApplication>
#include <QColor>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleFactory>

QPalette dark_palette()
{
    QPalette palette;
    const QColor window(45, 45, 45);
    const QColor base(30, 30, 30);
    const QColor text(230, 230, 230);
    const QColor disabled(128, 128, 128);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, QColor(90, 160, 255));
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(70, 70, 70));
    palette.setColor(QPalette::Midlight, QColor(60, 60, 60));
    palette.setColor(QPalette::Mid, QColor(80, 80, 80));
    palette.setColor(QPalette::Dark, QColor(20, 20, 20));
    palette.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group writes the active, inactive and disabled colours together, so the
    // grey for disabled text must come after the calls above or they would overwrite it.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

void follow_system_colours()
{
    if (!system_prefers_dark())
        return;
    // If Fusion cannot be made, the current style stays and still gets the dark palette. setStyle
    // takes ownership of the style.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(dark_palette());
    // The logs' lines are drawn on white (their "odd" tag): their text is black, as in light mode.
    QPalette log = dark_palette();
    log.setColor(QPalette::Base, Qt::white);
    log.setColor(QPalette::Text, Qt::black);
    // This must follow the general setPalette, which overrides palettes set earlier for a class.
    QApplication::setPalette(log, "QPlainTextEdit");
}
