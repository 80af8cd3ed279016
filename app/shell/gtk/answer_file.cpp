/*
 * Hands a large answer to the page as a file instead of as a script value. sealed_text_file writes
 * the text into a memory file and seals it. On the main thread, answer_with_file sends the file's
 * descriptor to the page in a user message under a freshly drawn id, with a Handing that keeps the
 * reply and the context alive. on_taken then answers the script reply with the marker followed by
 * the id, or with an error when the page refused the file or could not be reached.
 */
#include "shell/gtk/answer_file.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "runtime/oneshot.hpp"
#include "shell/core/bridge/message.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/webext/answer_message.h"

namespace qb::shell::gtk {
namespace {

// What the page hears when its answer's file did not reach its script.
constexpr const char* kNotHanded = "the answer could not be handed to the page";

// Main thread only, from the send to its reply.
struct Handing {
  GLibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GObjectPtr<JSCContext> context;
  std::string id;
};

// The page's refusal, or nullopt when it took the text.
std::optional<std::string> refusal_of(WebKitWebView* view, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) answer = webkit_web_view_send_message_to_page_finish(view, result, &error);
  // A failed send yields its GError's message, or "no reply" when no error was set.
  if (answer == nullptr) return error != nullptr ? error->message : "no reply";
  GVariant* params = webkit_user_message_get_parameters(answer);
  // A reply with no parameters means the page took the text.
  if (params == nullptr) return std::nullopt;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE(QB_ANSWER_MESSAGE_TYPE))) return "an unreadable reply";
  const char* why = nullptr;
  g_variant_get(params, "(&s)", &why);
  return why;
}

void on_taken(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the Handing allocated in answer_with_file, so it is freed on every
  // return path.
  std::unique_ptr<Handing> handing(static_cast<Handing*>(data));
  if (auto refusal = refusal_of(WEBKIT_WEB_VIEW(source), result)) {
    log::get(targets::shell)->warn("[bridge] an answer's file was not taken: {}", *refusal);
    webkit_script_message_reply_return_error_message(handing->reply.get(), kNotHanded);
    return;
  }
  log::get(targets::shell)->debug("[bridge] an answer went to the page as a file");
  std::string marker = QB_ANSWER_MARK + handing->id;
  auto value = adopt(jsc_value_new_string(handing->context.get(), marker.c_str()));
  webkit_script_message_reply_return_value(handing->reply.get(), value.get());
}

}  // namespace

files::Fd sealed_text_file(std::string_view text) {
  files::Fd fd(memfd_create("quillbox-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // The first failure wins: errno from memfd_create, or else the write's error code. Sealing is
  // tried only when both of these succeeded.
  int error = fd ? 0 : errno;
  if (auto written = fd ? files::write_all(fd.get(), text) : std::expected<void, int>{}; !written) error = written.error();
  if (error == 0 && fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    error = errno;
  if (error == 0) return fd;
  log::get(targets::shell)->warn("[bridge] no memory file for an answer: {}", files::os_error(error));
  return {};
}

void answer_with_file(WebKitWebView* view, WebKitScriptMessageReply* reply, JSCContext* context, files::Fd file) {
  // Without a view the reply is rejected with the closed-channel message and the file is never
  // sent.
  if (view == nullptr) return webkit_script_message_reply_return_error_message(reply, rt::kChannelClosed);
  // Drawn fresh for each answer, so no script of another frame can name one.
  auto handing = new Handing{decltype(Handing::reply)(webkit_script_message_reply_ref(reply)),
                             adopt(JSC_CONTEXT(g_object_ref(context))), core::make_page_key()};
  int fd = file.release();
  g_autoptr(GUnixFDList) fds = g_unix_fd_list_new_from_array(&fd, 1);  // owns the descriptor now
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      QB_ANSWER_MESSAGE, g_variant_new(QB_ANSWER_MESSAGE_TYPE, handing->id.c_str()), fds);
  // The Handing travels to on_taken as user data, and that callback owns and frees it.
  webkit_web_view_send_message_to_page(view, message, nullptr, on_taken, handing);
}

}  // namespace qb::shell::gtk
