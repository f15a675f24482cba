// vidkeep-soak-window: the window's side of bench/soak.sh, offscreen and long-lived.
//
//   vidkeep-soak-window [--seed N] "<video message>" "<user message>" "<collection message>"
//
// Builds the program's window with its three panels. For each line "go" on stdin it does one
// round: presses 开始下载 on the three tabs at once, presses 结束下载 on the user and the
// collection tab at a random moment (each in about half of the rounds), waits until the three
// runs have ended and prints one line
//   round N single=R user=R collection=R retries=K part=P refused_single=F refused_user=F refused_collection=F
// where R is stopped (结束下载 was pressed before the run ended), ok (the run's success line),
// failed (its failure line) or odd (any other last line), K the log lines announcing a retry and P the ".part" files found below the
// base folder (VIDKEEP_BASE_DIR) once the runs have ended, F the videos a run gave up with a
// logged line ("下载失败：视频[…]…没有保存") and went on. The logs are then emptied, so that
// the window's memory shows what the runs keep, not the text a person would read. The last log
// line of a run that is not ok goes to stderr. "quit" or the end of stdin ends the program; a
// round that does not end within 10 minutes ends it with status 3.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "app/frame_tabs.h"
#include "app/win.h"
#include "panels/frame_tabs_0.h"
#include "panels/frame_tabs_1.h"
#include "panels/frame_tabs_2.h"
#include "service/http_client.h"
#include "service/settings.h"

namespace {

constexpr qint64 round_limit_ms = 10 * 60 * 1000;

QString last_line(QPlainTextEdit* log)
{
    // The log ends with a line feed, so its last block is empty.
    const QTextBlock block = log->document()->lastBlock().previous();
    return block.isValid() ? block.text() : QString();
}

int part_files(const std::string& base)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".part") {
            ++count;
            std::fprintf(stderr, "vidkeep-soak-window: left behind: %s\n", it->path().c_str());
        }
    }
    return count;
}

// What a run came to, from its last log line: stopped (结束下载 was pressed), failed (the failure
// line), ok (its success line) or odd (anything else).
std::string outcome(const QString& last, const QString& success_start, bool stop_pressed)
{
    if (stop_pressed)
        return "stopped";  // a stop during a retry's wait lets the fault stand: also a failure line
    if (last.startsWith(QStringLiteral("下载失败")))
        return "failed";
    return last.startsWith(success_start) ? "ok" : "odd";
}

}  // namespace

int main(int argc, char** argv)
{
    http_global_init();
    // As the program reads them, VIDKEEP_JOBS and VIDKEEP_RETRIES included.
    static const Settings& settings = *new Settings([] {
        Settings s = Settings::from_environment();
        std::vector<std::string> complaints;
        s.options = run_options_from_environment(complaints);
        for (const std::string& line : complaints)
            std::fprintf(stderr, "vidkeep-soak-window: %s\n", line.c_str());
        return s;
    }());
    QApplication app(argc, argv);

    std::uint64_t seed = 1;
    std::vector<QString> messages;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else
            messages.push_back(QString::fromUtf8(argv[i]));
    }
    if (messages.size() != 3) {
        std::fprintf(stderr, "usage: vidkeep-soak-window [--seed N] VIDEO-MESSAGE USER-MESSAGE COLLECTION-MESSAGE\n");
        return 2;
    }
    std::mt19937_64 random(seed);

    Win win(settings);
    win.root->show();
    Frame_tabs_0& tab_0 = win.tk_tabs_tabs->tab_0();
    Frame_tabs_1& tab_1 = win.tk_tabs_tabs->tab_1();
    Frame_tabs_2& tab_2 = win.tk_tabs_tabs->tab_2();
    tab_0.tk_input_input_share_url->setText(messages[0]);
    tab_1.tk_input_share_url->setText(messages[1]);
    tab_2.tk_input_share_url->setText(messages[2]);
    QCoreApplication::processEvents();

    const auto running = [&] {
        return !tab_0.tk_button_btn_download->isEnabled() || !tab_1.tk_button_download->isEnabled() ||
               !tab_2.tk_button_download->isEnabled();
    };
    std::bernoulli_distribution stop_this_round(0.5);
    std::uniform_int_distribution<int> stop_after_ms(100, 6000);

    std::string command;
    for (int round = 1; std::getline(std::cin, command) && command != "quit"; ++round) {
        const bool stop_user = stop_this_round(random);
        const bool stop_collection = stop_this_round(random);
        const int user_stop_ms = stop_after_ms(random);
        const int collection_stop_ms = stop_after_ms(random);

        tab_0.tk_button_btn_download->click();
        tab_1.tk_button_download->click();
        tab_2.tk_button_download->click();
        bool user_stop_pressed = false;
        bool collection_stop_pressed = false;
        QElapsedTimer since_start;
        since_start.start();
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 elapsed = since_start.elapsed();
            if (stop_user && !user_stop_pressed && elapsed >= user_stop_ms) {
                user_stop_pressed = tab_1.tk_button_cancel_download->isEnabled();
                tab_1.tk_button_cancel_download->click();
            }
            if (stop_collection && !collection_stop_pressed && elapsed >= collection_stop_ms) {
                collection_stop_pressed = tab_2.tk_button_cancel_download->isEnabled();
                tab_2.tk_button_cancel_download->click();
            }
            if (!running() || elapsed > round_limit_ms)
                loop.quit();
        });
        tick.start(20);
        loop.exec();
        if (running()) {
            std::printf("round %d hang\n", round);
            std::fflush(stdout);
            std::_Exit(3);
        }

        int retries = 0;
        std::vector<int> refused;
        for (QPlainTextEdit* log : {tab_0.tk_text_text_show, tab_1.tk_text_show, tab_2.tk_text_show}) {
            const QString text = log->toPlainText();
            retries += static_cast<int>(text.count(QStringLiteral("秒后重试")));
            refused.push_back(static_cast<int>(text.count(QRegularExpression(
                QStringLiteral("^下载失败：视频\\[.*没有保存$"), QRegularExpression::MultilineOption))));
        }
        const QString single_last = last_line(tab_0.tk_text_text_show);
        const QString user_last = last_line(tab_1.tk_text_show);
        const QString collection_last = last_line(tab_2.tk_text_show);
        const std::string single = outcome(single_last, QStringLiteral("视频["), false);
        const std::string user = outcome(user_last, QStringLiteral("已下载了"), user_stop_pressed);
        const std::string collection =
            outcome(collection_last, QStringLiteral("下载任务已结束 :)"), collection_stop_pressed);
        for (const auto& [result, last] :
             {std::pair{single, single_last}, std::pair{user, user_last}, std::pair{collection, collection_last}}) {
            if (result != "ok")
                std::fprintf(stderr, "vidkeep-soak-window: round %d: %s\n", round, last.toStdString().c_str());
        }
        const int parts = part_files(settings.folder_name);
        std::printf("round %d single=%s user=%s collection=%s retries=%d part=%d refused_single=%d refused_user=%d "
                    "refused_collection=%d\n",
                    round, single.c_str(), user.c_str(), collection.c_str(), retries, parts, refused[0], refused[1],
                    refused[2]);
        std::fflush(stdout);
        tab_0.tk_text_text_show->clear();
        tab_1.tk_text_show->clear();
        tab_2.tk_text_show->clear();
        QCoreApplication::processEvents();
    }
    return 0;
}
