#include "shell/gtk/bridge.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <fmt/format.h>
#include <utility>

#include "runtime/oneshot.hpp"
#include "shell/core/bridge_message.hpp"
#include "shell/core/builtin.hpp"
#include "shell/gtk/main_thread.hpp"

namespace qb::shell::gtk {
using core::kMessageHandlerName;
using core::launch_page_key;
using core::PageMessage;

namespace {

// Answers one page message, once. resolve and reject may come from any thread; a responder
// dropped without an answer rejects with "channel closed".
class ReplyResponder final : public Responder {
 public:
  // Takes a reference to both.
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplyResponder() override { finish(false, Json(), rt::kChannelClosed); }

  void resolve(Json value) override { finish(true, std::move(value), {}); }
  void reject(std::string message) override { finish(false, Json(), std::move(message)); }

 private:
  struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool ok;
    Json value;
    std::string error;
  };

  void finish(bool ok, Json value, std::string error) {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    if (reply == nullptr) return;  // answered before
    // WebKit objects may be touched on the main thread only.
    auto answer = std::make_shared<Answer>(Answer{reply, context_, ok, std::move(value), std::move(error)});
    run_on_main([answer] { deliver(answer.get()); });
  }

  static void deliver(Answer* a) {
    if (a->ok) {
      std::string text = a->value.dump(-1, ' ', false, Json::error_handler_t::replace);
      JSCValue* value = jsc_value_new_from_json(a->context, text.c_str());
      if (value != nullptr) {
        webkit_script_message_reply_return_value(a->reply, value);
        g_object_unref(value);
      } else {
        jsc_context_clear_exception(a->context);
        webkit_script_message_reply_return_error_message(a->reply, "the answer could not be handed to the page");
      }
    } else {
      webkit_script_message_reply_return_error_message(a->reply, a->error.c_str());
    }
    webkit_script_message_reply_unref(a->reply);
    g_object_unref(a->context);
  }

  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* context_;  // handed on with the reply
};

void drop(const std::string& reason) { std::fprintf(stderr, "page bridge: dropped a page message: %s\n", reason.c_str()); }

// Whether the message carries this launch's key. Read before anything else of the message,
// so a forged one costs no conversion.
bool carries_key(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return false;
  JSCValue* key = jsc_value_object_get_property(message, "key");
  bool ok = false;
  if (key != nullptr && jsc_value_is_string(key)) {
    char* text = jsc_value_to_string(key);
    ok = text != nullptr && core::key_matches(text, launch_page_key());
    g_free(text);
  }
  if (key != nullptr) g_object_unref(key);
  return ok;
}

std::expected<Json, std::string> message_json(JSCValue* message) {
  char* text = jsc_value_to_json(message, 0);
  if (text == nullptr) {
    // Values JSON cannot hold (cycles, big integers) leave an exception behind.
    jsc_context_clear_exception(jsc_value_get_context(message));
    return std::unexpected(std::string("message cannot be read as JSON"));
  }
  auto parsed = core::parse_message_json(text);
  g_free(text);
  return parsed;
}

}  // namespace

struct PageBridge::Impl {
  const context::AppContext* context = nullptr;
  CommandHandler commands;
  core::BridgeHost host;
  WebKitWebView* view = nullptr;  // weak: the window owns the view
  WebKitUserContentManager* manager = nullptr;
  gulong message_signal = 0;
  std::string window_label;
  std::unique_ptr<core::Builtins> builtins;

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
    static_cast<Impl*>(self)->receive(message, reply);
    return TRUE;  // handled; a dropped message's reply is released unanswered
  }

  void receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    if (!carries_key(message)) return drop("no valid key");
    auto responder = std::make_shared<ReplyResponder>(reply, jsc_value_get_context(message));
    auto json = message_json(message);
    if (!json) return responder->reject(json.error());
    auto parsed = core::parse_page_message(*json);
    if (!parsed) return responder->reject(parsed.error());
    if (parsed->kind == PageMessage::Kind::Command) return run_command(std::move(*parsed), responder);
    std::string uri = view_uri();
    context::Caller caller{core::classify_page(uri, parsed->page), uri, window_label, window_label};
    builtins->handle(parsed->name, parsed->args, caller, responder);
  }

  void run_command(PageMessage message, const std::shared_ptr<Responder>& responder) {
    Call call{message.name, std::move(message.args), responder};
    bool handled = false;
    try {
      handled = commands && commands(call);
    } catch (const std::exception& e) {
      spdlog::warn("page bridge: command {} failed: {}", message.name, e.what());
      return responder->reject(fmt::format("Command {} failed", message.name));
    }
    if (!handled) responder->reject(fmt::format("Command {} not found", message.name));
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
    : impl_(std::make_unique<Impl>()) {
  impl_->context = &context;
  impl_->commands = std::move(commands);
  impl_->host = std::move(host);
}

PageBridge::~PageBridge() {
  if (impl_->manager != nullptr) {
    g_signal_handler_disconnect(impl_->manager, impl_->message_signal);
    webkit_user_content_manager_unregister_script_message_handler(impl_->manager, kMessageHandlerName, nullptr);
    g_object_unref(impl_->manager);
  }
  if (impl_->view != nullptr) g_object_remove_weak_pointer(G_OBJECT(impl_->view), reinterpret_cast<gpointer*>(&impl_->view));
}

namespace {
void add_script(WebKitUserContentManager* manager, const std::string& text) {
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}
}  // namespace

void PageBridge::attach(WebKitWebView* view, const std::string& window_label, const std::string& init_script) {
  if (impl_->view != nullptr || impl_->manager != nullptr) {
    spdlog::warn("page bridge: already attached to a web view");
    return;
  }
  impl_->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&impl_->view));
  impl_->window_label = window_label;
  Impl* impl = impl_.get();
  impl_->builtins = std::make_unique<core::Builtins>(core::BuiltinEnv{
      impl_->context, impl_->host, window_label, [impl](const std::string& script) { impl->run_script(script); }});

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  impl_->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
  // The shell's scripts first (the start-up script relies on them), then the start-up script.
  if (impl_->context->settings.global_page_object)
    for (const auto& script : impl_->context->page_scripts) add_script(manager, core::with_page_key(script, launch_page_key()));
  if (!init_script.empty()) add_script(manager, init_script);
  std::string detailed = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  impl_->message_signal = g_signal_connect(manager, detailed.c_str(), G_CALLBACK(Impl::on_message), impl);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr))
    spdlog::warn("page bridge: the message handler {} was already registered", kMessageHandlerName);
}

void PageBridge::emit(const std::string& event, const Json& payload) {
  if (impl_->builtins) impl_->builtins->emit(event, payload);
}

}  // namespace qb::shell::gtk
