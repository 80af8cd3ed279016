#pragma once
// Answers too large for a script message's reply. WebKit builds a reply's value as a script
// value on the UI process's main thread and copies it between the processes more than once:
// a quarter of a second and several times the answer's size for a library of 200,000 files.
// Such an answer is written into a sealed memory file on the answering thread instead; the
// main thread only sends the file's descriptor to the page, and replies with a marker that
// names it (webext/answer_message.h).
#include <webkit/webkit.h>

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/files.hpp"

namespace qb::shell::gtk {

// From this many bytes of JSON text an answer crosses as a file.
inline constexpr std::size_t kAnswerFileFrom = std::size_t{1} << 20;

// Main thread: the view whose page the answer goes to; null once it is gone.
using ViewOfReply = std::function<WebKitWebView*()>;

// Any thread: `text` in a memory file sealed against every change; an empty Fd when none
// could be made (the answer then takes the reply after all).
files::Fd sealed_text_file(std::string_view text);

// Main thread: sends `file` to the page of `view` under an id drawn for it, then answers
// `reply` with the marker naming the id once the page's script holds the text, or with an
// error when it could not take it. Takes references to `reply` and `context` of its own.
void answer_with_file(WebKitWebView* view, WebKitScriptMessageReply* reply, JSCContext* context, files::Fd file);

}  // namespace qb::shell::gtk
