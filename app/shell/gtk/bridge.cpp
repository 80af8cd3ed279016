#include "base/log.hpp"
#include "shell/gtk/bridge.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/oneshot.hpp"
#include "shell/gtk/answer_file.hpp"
#include "shell/core/bridge/message.hpp"
#include "shell/core/builtins/builtins.hpp"
#include "shell/core/bridge/pipeline.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/webext/byte_message.h"

namespace qb::shell::gtk {
using core::kMessageHandlerName;
using core::launch_page_key;
using core::PageMessage;

namespace {

using ReplyRef = MainThreadPtr<WebKitScriptMessageReply,
                               ReleaseWith<WebKitScriptMessageReply, webkit_script_message_reply_unref>>;

// Answers one page message, once. resolve and reject may come from any thread; a responder
// dropped without an answer rejects with "channel closed".
class ReplyResponder final : public core::PageReply {
 public:
  // Takes a reference to both.
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context, ViewOfReply view)
      : context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)),
        view_(std::move(view)) {}
  ~ReplyResponder() override { finish(false, rt::kChannelClosed); }

  // Written out on the answering thread; the main thread only hands the text to WebKit,
  // whose objects may be touched there only.
  void resolve(Json value) override { finish(true, value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  void resolve_text(JsonText value) override { finish(true, std::move(value.text)); }
  void reject(std::string message) override { finish(false, std::move(message)); }

  void release() override {
    if (answered_.exchange(true)) return;
    reply_.reset();
    context_.reset();
  }

 private:
  struct Answer {
    MainThreadPtr<JSCContext> context;  // outlives the reply it was handed with
    ReplyRef reply;
    bool ok;
    std::string text;  // the value as JSON, or the rejection
    files::Fd file;    // or the value's JSON text in a file, for a large one
  };

  // `text`: the value as JSON, or the rejection.
  void finish(bool ok, std::string text) {
    if (answered_.exchange(true)) return;  // answered before
    auto answer = std::make_shared<Answer>(Answer{std::move(context_), std::move(reply_), ok, std::move(text), {}});
    if (ok && answer->text.size() >= kAnswerFileFrom) {
      answer->file = sealed_text_file(answer->text);
      if (answer->file) std::string().swap(answer->text);  // freed here, off the main thread
    }
    run_on_main([answer, view = view_] { deliver(*answer, view); });
  }

  static void deliver(Answer& a, const ViewOfReply& view) {
    if (a.file) {
      answer_with_file(view(), a.reply.get(), a.context.get(), std::move(a.file));
    } else if (a.ok) {
      // The page gets the text and parses it itself: a value crossing to the web process
      // comes out with its objects' keys in no fixed order. The dump escapes every control
      // character, so the text holds no byte 0.
      auto value = adopt(jsc_value_new_string(a.context.get(), a.text.c_str()));
      webkit_script_message_reply_return_value(a.reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(a.reply.get(), a.text.c_str());
    }
  }

  // Only the thread that sets answered_ touches the two references after construction.
  std::atomic<bool> answered_{false};
  MainThreadPtr<JSCContext> context_;  // handed on with the reply
  ReplyRef reply_;
  ViewOfReply view_;
};

// Answers one piece that came through the page's byte channel, once, on the main thread.
class BytesReply final : public core::PageReply {
 public:
  explicit BytesReply(WebKitUserMessage* message) : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
  ~BytesReply() override { finish(std::string(rt::kChannelClosed)); }

  void resolve(Json) override { finish(std::nullopt); }
  void reject(std::string message) override { finish(std::move(message)); }
  // Unanswered: the page's call never hears back, as with any message without the key.
  void release() override {
    if (!answered_.exchange(true)) message_.reset();
  }

 private:
  void finish(std::optional<std::string> refusal) {
    if (answered_.exchange(true)) return;
    std::shared_ptr<WebKitUserMessage> message = std::move(message_);
    run_on_main([message, refusal = std::move(refusal)] {
      GVariant* params = refusal ? g_variant_new("(s)", refusal->c_str()) : nullptr;
      webkit_user_message_send_reply(message.get(), webkit_user_message_new(QB_BYTES_MESSAGE, params));
    });
  }

  std::atomic<bool> answered_{false};
  MainThreadPtr<WebKitUserMessage> message_;
};

// A string's length read from its property, so that nothing of it is copied;
// the largest size when it cannot be read, so that such a message is never taken whole.
std::size_t length_of(JSCValue* text) {
  auto length = adopt(jsc_value_object_get_property(text, "length"));
  if (length && jsc_value_is_number(length.get())) {
    double n = jsc_value_to_double(length.get());
    if (n >= 0) return static_cast<std::size_t>(n);
  }
  jsc_context_clear_exception(jsc_value_get_context(text));
  return std::numeric_limits<std::size_t>::max();
}

// The first `n` characters of a string. The value lives in the shell's own script context,
// whose String.prototype no page can reach.
std::string text_start(JSCValue* text, std::size_t n) {
  auto start = adopt(jsc_value_object_invoke_method(text, "slice", G_TYPE_INT, 0, G_TYPE_INT, static_cast<int>(n),
                                                    G_TYPE_NONE));
  if (!start || !jsc_value_is_string(start.get())) {
    jsc_context_clear_exception(jsc_value_get_context(text));
    return {};
  }
  g_autofree char* chars = jsc_value_to_string(start.get());
  return chars != nullptr ? chars : "";
}

// Main thread: the one copy of a string, as GLib writes it (UTF-8) with its length, so that
// byte 0 is a character like any other; kept in GLib's allocation until a worker reads it.
core::TakenBytes take_string(JSCValue* value) {
  std::shared_ptr<GBytes> bytes = GLibPtr<GBytes, g_bytes_unref>(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
  if (data == nullptr) return {};
  return {{data, size}, std::move(bytes)};
}

core::TakenBytes own_text(std::string text) {
  auto held = std::make_shared<const std::string>(std::move(text));
  return {*held, held};
}

// Main thread. The one copy of the text made here; a message past the limit, or one that
// finds no room, is taken only as far as its head.
core::Inbound take_message(JSCValue* text, core::InboundPipeline& pipeline) {
  auto admission = pipeline.admit(length_of(text));
  core::Inbound in;
  in.reserved = admission.reserved;
  if (!admission.refusal.empty()) {
    in.text = own_text(text_start(text, pipeline.head_size()));
    in.refusal = std::move(admission.refusal);
    return in;
  }
  in.text = take_string(text);
  return in;
}

}  // namespace

struct PageBridge::Impl : std::enable_shared_from_this<PageBridge::Impl> {
  const context::AppContext* context = nullptr;
  CommandHandler commands;
  core::BridgeHost host;
  WebKitWebView* view = nullptr;  // weak: the window owns the view
  GObjectPtr<WebKitUserContentManager> manager;
  gulong message_signal = 0;
  gulong bytes_signal = 0;  // on the view
  gulong load_signal = 0;   // on the view
  std::string window_label;
  std::unique_ptr<core::Builtins> builtins;
  std::shared_ptr<core::InboundPipeline> pipeline;

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
    static_cast<Impl*>(self)->receive(message, reply);
    return TRUE;  // handled; a dropped message's reply is released unanswered
  }

  // Main thread: takes the text and bytes out of the message; the pipeline does the rest.
  void receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    // core.js sends a JSON text; any other value did not come from it.
    if (!jsc_value_is_string(message)) return core::report_dropped("no valid key");
    auto responder = std::make_shared<ReplyResponder>(reply, jsc_value_get_context(message), view_of_replies());
    core::Inbound in = take_message(message, *pipeline);
    in.view_uri = view_uri();
    pipeline->accept(std::move(in), std::move(responder));
  }

  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    if (g_strcmp0(webkit_user_message_get_name(message), QB_BYTES_MESSAGE) != 0) return FALSE;
    static_cast<Impl*>(self)->receive_bytes(message);
    return TRUE;
  }

  // Main thread: the piece is left in the message's own copy until a worker copies it into
  // its buffer.
  void receive_bytes(WebKitUserMessage* message) {
    auto reply = std::make_shared<BytesReply>(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(QB_BYTES_MESSAGE_TYPE)))
      return reply->reject(std::string(core::kNotByteText));
    const char* key = nullptr;
    guint64 id = 0, size = 0;
    gboolean last = FALSE;
    GVariant* bytes = nullptr;
    g_variant_get(params, "(&sttb@ay)", &key, &id, &size, &last, &bytes);
    std::shared_ptr<GVariant> keeper = GLibPtr<GVariant, g_variant_unref>(bytes);
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
    core::BytePiece piece{id, static_cast<std::size_t>(size), last != FALSE, {data, length}};
    pipeline->accept_bytes(key, piece, std::move(keeper), std::move(reply));
  }

  // A new document: the buffers the one before left unfinished will never be named.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (event == WEBKIT_LOAD_COMMITTED && impl->pipeline) impl->pipeline->new_document();
  }

  // Main thread only, as the view is.
  ViewOfReply view_of_replies() {
    return [self = weak_from_this()]() -> WebKitWebView* {
      auto impl = self.lock();
      return impl ? impl->view : nullptr;
    };
  }

  std::string view_uri() const {
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    return uri != nullptr ? uri : "";
  }

  void run_script(const std::string& script) {
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

PageBridge::PageBridge(const context::AppContext& context, CommandHandler commands, core::BridgeHost host)
    : impl_(std::make_shared<Impl>()) {
  impl_->context = &context;
  impl_->commands = std::move(commands);
  impl_->host = std::move(host);
}

PageBridge::~PageBridge() {
  if (impl_->manager != nullptr) {
    g_signal_handler_disconnect(impl_->manager.get(), impl_->message_signal);
    webkit_user_content_manager_unregister_script_message_handler(impl_->manager.get(), kMessageHandlerName, nullptr);
    impl_->manager.reset();
  }
  if (impl_->view != nullptr && impl_->bytes_signal != 0) g_signal_handler_disconnect(impl_->view, impl_->bytes_signal);
  if (impl_->view != nullptr && impl_->load_signal != 0) g_signal_handler_disconnect(impl_->view, impl_->load_signal);
  if (impl_->view != nullptr) g_object_remove_weak_pointer(G_OBJECT(impl_->view), reinterpret_cast<gpointer*>(&impl_->view));
}

namespace {
// Every page of the view gets the scripts, the first one included: its menus must work too.
void add_script(WebKitUserContentManager* manager, const std::string& text) {
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
}
}  // namespace

void PageBridge::attach(WebKitWebView* view, const std::string& window_label, const std::string& init_script) {
  if (impl_->view != nullptr || impl_->manager != nullptr) {
    log::get(targets::shell)->warn("[bridge] already attached to a web view");
    return;
  }
  impl_->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&impl_->view));
  impl_->window_label = window_label;
  Impl* impl = impl_.get();
  impl_->builtins = std::make_unique<core::Builtins>(core::BuiltinEnv{
      impl_->context, impl_->host, window_label, [impl](const std::string& script) { impl->run_script(script); }});
  core::PipelineRules rules;
  rules.permissions = impl_->context->permissions;
  rules.window_label = window_label;
  rules.commands = impl_->commands;
  rules.run_builtin = [self = std::weak_ptr<Impl>(impl_)](PageMessage message, std::shared_ptr<Responder> responder) {
    queue_on_main([self, message = std::move(message), responder = std::move(responder)] {
      // A view that is gone answers through the responder's "channel closed".
      if (auto impl = self.lock(); impl && impl->builtins) impl->builtins->run(message.name, message.args, responder);
    });
  };
  impl_->pipeline = std::make_shared<core::InboundPipeline>(std::move(rules));

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  impl_->manager = retain(manager);
  // The shell's scripts first (the start-up script relies on them), then the start-up script.
  if (impl_->context->settings.global_page_object)
    for (const auto& script : impl_->context->page_scripts)
      add_script(manager, core::with_page_key(script, launch_page_key()));
  if (!init_script.empty()) add_script(manager, init_script);
  impl_->bytes_signal = g_signal_connect(view, "user-message-received", G_CALLBACK(Impl::on_user_message), impl);
  impl_->load_signal = g_signal_connect(view, "load-changed", G_CALLBACK(Impl::on_load_changed), impl);
  std::string detailed = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  impl_->message_signal = g_signal_connect(manager, detailed.c_str(), G_CALLBACK(Impl::on_message), impl);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr))
    log::get(targets::shell)->warn("[bridge] the message handler {} was already registered", kMessageHandlerName);
}

void PageBridge::emit(const std::string& event, const Json& payload) {
  if (impl_->builtins) impl_->builtins->emit(event, payload);
}

}  // namespace qb::shell::gtk

