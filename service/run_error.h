#pragma once

#include <stdexcept>
#include <string>

// What the user can do about a failure, as the front end words it (RunSink::advice_text names its
// own buttons, tabs or flags): the failure line ends in it.
enum class Advice {
    none,
    create_base_folder,  // the base folder is missing
    choose_base_folder,  // the base folder is a file, or cannot be written
    free_disk,  // the disk is full
    use_single_tab,  // the link is of a single video
    use_user_tab,  // the link is of a user's page
    use_collection_tab,  // the link is of a collection
    paste_share_message,  // there is no link in the text
    link_not_resolved,  // the link led nowhere ('location')
    account_gone,  // no such user ('user_info')
    collection_gone,  // no such collection ('mix_info')
    check_network,  // no network, or the server is not there
    check_proxy,  // the proxy failed
    check_clock,  // a certificate was refused
    try_later,  // the server is slow or went away
};

// The one way a run fails. The message is the description that follows "下载失败：" in the
// run's last log line, so it must say plainly what went wrong (host, status, file name).
struct RunError : std::runtime_error {
    explicit RunError(const std::string& description, bool transient_fault = false)
        : std::runtime_error(description),
          transient(transient_fault)
    {
    }

    // A network fault that may well pass (a refused or reset connection, a stall, a body cut
    // short): worth trying again when the user asked for retries.
    bool transient = false;
    // A fault that every later video of the run would meet too (a full disk, an archive that
    // cannot be written): it ends the run even where a run goes on after a failed video.
    bool whole_run = false;
    // What the user can do about it, said after the description.
    Advice advice = Advice::none;
    // errno's value for a file or folder that failed, where the system gave one; else 0.
    int system_error = 0;
};

// error, with advice.
inline RunError advised(RunError error, Advice advice)
{
    error.advice = advice;
    return error;
}
