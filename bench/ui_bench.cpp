// vidkeep-ui-bench: the window's figures for bench/run.sh, offscreen.
//
//   vidkeep-ui-bench [--rounds N] "<video message>" "<user message>" "<collection message>"
//
// Builds the program's window with its three panels and prints
//   append-L  the median time in microseconds to append one log line and let the window carry
//             out what that asks (layout, repaint), with the log holding L lines;
//   stall-max, stall-median  the longest gap in milliseconds between two turns of the UI event
//             loop while the three tabs download at once, over all rounds and the median of each
//             round's longest; the user tab's log holds 100 000 lines before the first round;
//   stall-idle  the longest gap over three seconds with nothing running: what the machine itself
//             gives, for comparison.
// Every run must end as a success; anything else ends the program with status 1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include "app/frame_tabs.h"
#include "app/win.h"
#include "panels/frame_tabs_0.h"
#include "panels/frame_tabs_1.h"
#include "panels/frame_tabs_2.h"
#include "service/http_client.h"
#include "service/settings.h"

namespace {

constexpr int append_samples = 200;
constexpr int stall_tick_ms = 2;
constexpr qint64 idle_watch_ms = 3000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string log_line(int n)
{
    return "开始下载第" + std::to_string(n) + "个视频：bench post " + std::to_string(n);
}

// Fills log through print_log up to lines, without measuring.
template <typename Panel>
void fill_log(Panel& panel, QPlainTextEdit* log, int lines)
{
    for (int n = log->document()->blockCount(); n <= lines; ++n)
        panel.print_log(log_line(n));
    QCoreApplication::processEvents();
}

QString last_line(QPlainTextEdit* log)
{
    // The log ends with a line feed, so its last block is empty.
    const QTextBlock block = log->document()->lastBlock().previous();
    return block.isValid() ? block.text() : QString();
}

// Runs the event loop while go_on holds, with a timer due every stall_tick_ms; returns the longest
// time in milliseconds between two of its turns.
template <typename Pred>
double longest_gap(Pred go_on)
{
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since_last;
    since_last.start();
    double longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(since_last.nsecsElapsed()) / 1e6);
        since_last.restart();
        if (!go_on())
            loop.quit();
    });
    tick.start(stall_tick_ms);
    loop.exec();
    return longest;
}

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "vidkeep-ui-bench: %s\n", why.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    http_global_init();
    static const Settings& settings = *new Settings(Settings::from_environment());
    QApplication app(argc, argv);

    int rounds = 11;
    std::vector<QString> messages;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            messages.push_back(QString::fromUtf8(argv[i]));
    }
    if (messages.size() != 3)
        fail("usage: vidkeep-ui-bench [--rounds N] VIDEO-MESSAGE USER-MESSAGE COLLECTION-MESSAGE");

    // The program's window, first tab shown.
    Win win(settings);
    win.root->show();
    Frame_tabs_0& tab_0 = win.tk_tabs_tabs->tab_0();
    Frame_tabs_1& tab_1 = win.tk_tabs_tabs->tab_1();
    Frame_tabs_2& tab_2 = win.tk_tabs_tabs->tab_2();
    QCoreApplication::processEvents();

    // Appending, on the tab that is shown.
    for (const int lines : {1000, 10000, 100000}) {
        fill_log(tab_0, tab_0.tk_text_text_show, lines);
        std::vector<double> samples;
        for (int i = 0; i < append_samples; ++i) {
            QElapsedTimer timer;
            timer.start();
            tab_0.print_log(log_line(lines + i));
            QCoreApplication::processEvents();
            samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        }
        std::printf("append-%d %.1f\n", lines, median(samples));
        std::fflush(stdout);
    }

    // Stalls: the three tabs at once, the user tab's log already long.
    fill_log(tab_1, tab_1.tk_text_show, 100000);
    tab_0.tk_input_input_share_url->setText(messages[0]);
    tab_1.tk_input_share_url->setText(messages[1]);
    tab_2.tk_input_share_url->setText(messages[2]);
    const auto running = [&] {
        return !tab_0.tk_button_btn_download->isEnabled() || !tab_1.tk_button_download->isEnabled() ||
               !tab_2.tk_button_download->isEnabled();
    };
    // The same watch with nothing running first: what the machine itself gives.
    const QElapsedTimer idle_since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const double idle = longest_gap([&] { return idle_since.elapsed() < idle_watch_ms; });
    std::vector<double> round_stalls;
    for (int round = 0; round < rounds; ++round) {
        tab_0.download();
        tab_1.download();
        tab_2.download();
        round_stalls.push_back(longest_gap(running));

        const QString single = last_line(tab_0.tk_text_text_show);
        const QString user = last_line(tab_1.tk_text_show);
        const QString collection = last_line(tab_2.tk_text_show);
        if (!single.startsWith(QStringLiteral("视频[")) || !user.startsWith(QStringLiteral("已下载了")) ||
            collection != QStringLiteral("下载任务已结束 :)"))
            fail("a run did not succeed: " + single.toStdString() + " | " + user.toStdString() + " | " +
                 collection.toStdString());
    }
    std::printf("stall-idle %.1f\nstall-max %.1f\nstall-median %.1f\n", idle,
                *std::max_element(round_stalls.begin(), round_stalls.end()), median(round_stalls));
    return 0;
}
