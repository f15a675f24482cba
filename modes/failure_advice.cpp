/*
 * Turns the exception that ended a run into log lines. current_failure takes the description and
 * the advice code from the exception, the sink's advice_text puts the code into words, and
 * failure_lines joins the two. throw_not_this_tab is a source of such errors, for links that lead
 * to another kind of page.
 */
#include "modes/failure_advice.h"

#include <exception>

#include "modes/modes.h"
#include "modes/run_sink.h"
#include "service/share_link.h"

std::string window_advice(Advice advice)
{
    switch (advice) {
    case Advice::none:
        return {};
    case Advice::create_base_folder:
        return "请按「视频保存路径」创建它，或在「设置」里另选保存位置";
    case Advice::choose_base_folder:
        return "请在「设置」里另选保存位置";
    case Advice::free_disk:
        return "请清理磁盘空间，或在「设置」里另选保存位置";
    case Advice::use_single_tab:
        return "请在「单视频下载」里下载";
    case Advice::use_user_tab:
        return "请在「用户全部视频下载」里下载";
    case Advice::use_collection_tab:
        return "请在「合集视频下载」里下载";
    case Advice::paste_share_message:
        return "请粘贴从抖音复制的整段分享内容";
    case Advice::link_not_resolved:
        return "这个链接没有跳转到抖音的页面：它可能不是抖音的分享链接，或已失效，请重新复制分享内容";
    case Advice::account_gone:
        return "没有找到这个用户：帐号可能已注销，或设为私密";
    case Advice::collection_gone:
        return "没有找到这个合集：合集可能已删除，或设为私密";
    case Advice::check_network:
        return "请检查网络连接";
    case Advice::check_proxy:
        return "请检查「设置」里的代理，或系统的代理设置";
    case Advice::check_clock:
        return "请检查电脑的日期和时间；在单位或学校的网络里，安全连接也可能被拦截";
    case Advice::try_later:
        return "请稍后再试，或在「设置」里设置失败重试";
    }
    // The switch has no default, so a value without a case ends up here and gives no advice.
    return {};
}

std::string RunSink::advice_text(Advice advice) const
{
    return window_advice(advice);
}

std::vector<std::string> failure_lines(std::string_view description, const std::string& advice)
{
    const std::string line = std::string(failure_prefix) + std::string(description);
    if (advice.empty())
        return {line};
    // The size test keeps a lone quote from counting as both ends. "'location'" with advice gives
    // two lines, the advice first; "abc" with advice gives the one line "下载失败：abc，" and the
    // advice.
    const bool fixed_form = description.size() >= 2 && description.front() == '\'' && description.back() == '\'';
    if (fixed_form)
        return {advice, line};
    return {line + "，" + advice};
}

FailureReport current_failure()
{
    try {
        // Throws the current exception again to sort it by type. Outside a catch block this would
        // end the program.
        throw;
    } catch (const RunError& error) {
        // Stands before std::exception because only a RunError carries advice, which the general
        // handler would drop.
        return {error.what(), error.advice};
    } catch (const std::exception& error) {
        return {error.what(), Advice::none};
    } catch (...) {
        return {"未知错误", Advice::none};
    }
}

void throw_not_this_tab(std::string_view address, const std::string& description)
{
    switch (page_kind(address)) {
    case PageKind::video:
        throw advised(RunError("这是单个视频的分享链接"), Advice::use_single_tab);
    case PageKind::user:
        throw advised(RunError("这是用户主页的分享链接"), Advice::use_user_tab);
    case PageKind::collection:
        throw advised(RunError("这是合集的分享链接"), Advice::use_collection_tab);
    // Leaves the switch for the caller's own description.
    case PageKind::none:
        break;
    }
    throw advised(RunError(description), Advice::paste_share_message);
}
