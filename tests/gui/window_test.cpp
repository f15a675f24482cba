#include <gtest/gtest.h>

#include <string>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "app/frame_tabs.h"
#include "app/settings_dialog.h"
#include "app/win.h"
#include "app/window_geometry.h"
#include "tests/gui/gui_support.h"

TEST(WindowGeometry, CentresByTruncatingTowardZero)
{
    struct Case {
        int screen_width, screen_height;
        WindowOrigin origin;
    };
    const Case cases[] = {
        {1920, 1080, {660, 290}}, {1366, 768, {383, 134}}, {1365, 767, {382, 133}},
        {1967, 1367, {683, 433}},  // 683.5 and 433.5
        {600, 500, {0, 0}},       {599, 499, {0, 0}},  // -0.5
        {597, 497, {-1, -1}},  // -1.5
        {400, 300, {-100, -100}}, {601, 501, {0, 0}},      {602, 502, {1, 1}},
    };
    for (const Case& c : cases) {
        const WindowOrigin got = centred_origin(c.screen_width, c.screen_height);
        EXPECT_EQ(got.x, c.origin.x) << c.screen_width << "x" << c.screen_height;
        EXPECT_EQ(got.y, c.origin.y) << c.screen_width << "x" << c.screen_height;
    }
}

TEST(Win, IsAFixedTitledWindowInTheMiddleOfTheScreen)
{
    Win win(test_settings());
    QWidget& window = *win.root;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velquora - Tandrimo - Oskelby"));
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.minimumSize(), QSize(600, 500));
    EXPECT_EQ(window.maximumSize(), QSize(600, 500));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const WindowOrigin origin = centred_origin(screen.width(), screen.height());
    EXPECT_EQ(window.pos(), QPoint(origin.x, origin.y));

    window.show();
    ASSERT_TRUE(wait_until([&] { return window.isVisible(); }));
    EXPECT_EQ(window.size(), QSize(600, 500));
    window.resize(800, 700);  // what dragging a border asks for
    drain_events();
    EXPECT_EQ(window.size(), QSize(600, 500));
}

TEST(Win, NotebookHoldsTheThreeTabsInOrderFirstShown)
{
    Win win(test_settings());
    QTabWidget* notebook = win.tk_tabs_tabs->root;
    EXPECT_EQ(notebook->parentWidget(), win.root.get());
    EXPECT_EQ(notebook->geometry(), QRect(0, 0, 598, 500));
    ASSERT_EQ(notebook->count(), 3);
    EXPECT_EQ(notebook->tabText(0), QStringLiteral("单视频下载"));
    EXPECT_EQ(notebook->tabText(1), QStringLiteral("用户全部视频下载"));
    EXPECT_EQ(notebook->tabText(2), QStringLiteral("合集视频下载"));
    EXPECT_EQ(notebook->currentIndex(), 0);

    // Each page is a panel's frame: the single-video tab has no stop button, the others do.
    const int stop_buttons[] = {0, 1, 1};
    for (int i = 0; i < 3; ++i) {
        int stops = 0;
        for (const QPushButton* button : notebook->widget(i)->findChildren<QPushButton*>())
            stops += button->text() == QStringLiteral("结束下载");
        EXPECT_EQ(stops, stop_buttons[i]) << "tab " << i;
    }
}

// The panels place their widgets by pixel inside the notebook's page, up to 588 wide and 466
// high: whatever the style's tab row takes, each page must leave that much room.
TEST(Win, EveryPageIsBigEnoughForItsWidgets)
{
    Win win(test_settings());
    QTabWidget* notebook = win.tk_tabs_tabs->root;
    win.root->show();
    for (int i = 0; i < notebook->count(); ++i) {
        notebook->setCurrentIndex(i);
        drain_events();
        const QWidget* page = notebook->widget(i);
        ASSERT_TRUE(page->isVisible()) << "tab " << i;
        EXPECT_GE(page->width(), 588) << "tab " << i;
        EXPECT_GE(page->height(), 466) << "tab " << i;
        // The page itself lies inside the notebook, which lies inside the window.
        const QRect in_window(page->mapTo(win.root.get(), QPoint(0, 0)), page->size());
        EXPECT_TRUE(QRect(0, 0, 600, 500).contains(in_window)) << "tab " << i;
        for (const QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(page->rect().contains(child->geometry()))
                << "tab " << i << ": " << child->metaObject()->className() << " at " << child->x() << "," << child->y();
    }
}

// Each one-line field, of the tabs and of the settings, is high enough inside its frame for a
// whole line of its font, so that no text is cut at the top or the bottom: with the font it has
// here, and with one a quarter larger, as a Chinese font of Windows (Microsoft YaHei) draws
// taller than the ones of this machine at the same size. The tabs' fields keep their place
// whatever the font; the dialog lays itself out again for it.
TEST(Win, EveryOneLineFieldHoldsALineOfItsFont)
{
    Win win(test_settings());
    SettingsDialog* dialog = show_with_settings(win);
    ASSERT_NE(dialog, nullptr);
    const QFont base = win.root->font();
    for (const double scale : {1.0, 1.25}) {
        QFont font = base;
        font.setPointSizeF(base.pointSizeF() * scale);
        win.root->setFont(font);
        dialog->setFont(font);
        dialog->layout()->activate();
        drain_events();
        const QList<QLineEdit*> fields = win.root->findChildren<QLineEdit*>();
        ASSERT_GE(fields.size(), 8);  // the three share messages, the user's name and count, the settings'
        for (QLineEdit* field : fields) {
            SCOPED_TRACE(std::string(field->parentWidget()->metaObject()->className()) + " " +
                         field->text().left(12).toStdString() + " at " + std::to_string(field->x()) + "," +
                         std::to_string(field->y()) + ", font " + std::to_string(field->font().pointSizeF()) + " pt");
            // What QLineEdit's paintEvent draws the text in: its style's contents rectangle less
            // the text margins.
            QStyleOptionFrame option;
            option.initFrom(field);
            option.rect = field->rect();
            option.lineWidth =
                field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
            option.state |= QStyle::State_Sunken;
            const QRect contents = field->style()
                                       ->subElementRect(QStyle::SE_LineEditContents, &option, field)
                                       .marginsRemoved(field->textMargins());
            EXPECT_GE(contents.height(), QFontMetrics(field->font()).height()) << field->height() << " px high";
        }
    }
    dialog->reject();
}
