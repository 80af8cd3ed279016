#include "base/log.hpp"
#include "shell/gtk/bridge.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/oneshot.hpp"
#include "shell/core/bridge/inbound.hpp"
#include "shell/core/bridge/message.hpp"
#include "shell/core/builtins/builtins.hpp"
#include "shell/core/bridge/ordered_jobs.hpp"
#include "shell/gtk/gobject_ptr.hpp"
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

  // Lets the reply go without an answer, as a message without the key always did.
  void release() {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    if (reply == nullptr) return;
    JSCContext* context = context_;
    run_on_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool ok;
    std::string text;  // the value as JSON, or the rejection
  };

  void finish(bool ok, Json value, std::string error) {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    if (reply == nullptr) return;  // answered before
    // Written out on the answering thread; the main thread only hands the text to WebKit,
    // whose objects may be touched there only.
    std::string text = ok ? value.dump(-1, ' ', false, Json::error_handler_t::replace) : std::move(error);
    auto answer = std::make_shared<Answer>(Answer{reply, context_, ok, std::move(text)});
    run_on_main([answer] { deliver(answer.get()); });
  }

  static void deliver(Answer* a) {
    if (a->ok) {
      JSCValue* value = jsc_value_new_from_json(a->context, a->text.c_str());
      if (value != nullptr) {
        webkit_script_message_reply_return_value(a->reply, value);
        g_object_unref(value);
      } else {
        jsc_context_clear_exception(a->context);
        webkit_script_message_reply_return_error_message(a->reply, "the answer could not be handed to the page");
      }
    } else {
      webkit_script_message_reply_return_error_message(a->reply, a->text.c_str());
    }
    webkit_script_message_reply_unref(a->reply);
    g_object_unref(a->context);
  }

  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* context_;  // handed on with the reply
};

void drop(const std::string& reason) { std::fprintf(stderr, "page bridge: dropped a page message: %s\n", reason.c_str()); }

// A string's or an array's length read from its property, so that nothing of it is copied;
// the largest size when it cannot be read, so that such a message is never taken whole.
std::size_t length_of(JSCValue* text) {
  JSCValue* length = jsc_value_object_get_property(text, "length");
  double n = length != nullptr && jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
  if (length != nullptr) g_object_unref(length);
  if (n >= 0) return static_cast<std::size_t>(n);
  jsc_context_clear_exception(jsc_value_get_context(text));
  return std::numeric_limits<std::size_t>::max();
}

// The first `n` characters of a string. The value lives in the shell's own script context,
// whose String.prototype no page can reach.
std::string text_start(JSCValue* text, std::size_t n) {
  JSCValue* start = jsc_value_object_invoke_method(text, "slice", G_TYPE_INT, 0, G_TYPE_INT, static_cast<int>(n),
                                                   G_TYPE_NONE);
  std::string out;
  if (start != nullptr && jsc_value_is_string(start)) {
    char* chars = jsc_value_to_string(start);
    if (chars != nullptr) out = chars;
    g_free(chars);
  } else {
    jsc_context_clear_exception(jsc_value_get_context(text));
  }
  if (start != nullptr) g_object_unref(start);
  return out;
}

using GText = std::unique_ptr<char, decltype(&g_free)>;

// Bounds the values one message may carry beside its text.
constexpr std::size_t kMaxBuffers = 256;

// A message as the page posted it: its text, and the texts of one character per byte that
// core.js sends beside it ([text, ...byte texts]) when the arguments held bytes.
struct PostedValues {
  JSCValue* text = nullptr;  // the message itself, or held by `text_item`
  GObjectPtr<JSCValue> text_item;
  std::vector<GObjectPtr<JSCValue>> buffers;
  std::size_t buffer_bytes = 0;  // one a character
};

// Main thread. Nothing when the message is not what core.js sends; a byte text is only
// measured here.
std::optional<PostedValues> posted_values(JSCValue* message) {
  if (jsc_value_is_string(message)) return PostedValues{message, nullptr, {}, 0};
  if (!jsc_value_is_array(message)) return std::nullopt;
  std::size_t length = length_of(message);
  if (length < 2 || length > kMaxBuffers + 1) return std::nullopt;
  PostedValues posted;
  posted.text_item = adopt(jsc_value_object_get_property_at_index(message, 0));
  if (!posted.text_item || !jsc_value_is_string(posted.text_item.get())) return std::nullopt;
  posted.text = posted.text_item.get();
  for (std::size_t i = 1; i < length; ++i) {
    auto item = adopt(jsc_value_object_get_property_at_index(message, static_cast<guint>(i)));
    if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
    std::size_t n = length_of(item.get());
    posted.buffer_bytes = n > std::numeric_limits<std::size_t>::max() - posted.buffer_bytes
                              ? std::numeric_limits<std::size_t>::max()
                              : posted.buffer_bytes + n;
    posted.buffers.push_back(std::move(item));
  }
  return posted;
}

// Main thread: the one copy of each byte text, as GLib writes it (UTF-8); a worker turns it
// into the bytes.
std::vector<core::ByteBuffer> copy_buffers(const PostedValues& posted) {
  std::vector<core::ByteBuffer> out;
  out.reserve(posted.buffers.size());
  for (const auto& buffer : posted.buffers) {
    // As bytes with their length: byte 0 is a character like any other.
    GBytes* text = jsc_value_to_string_as_bytes(buffer.get());
    gsize size = 0;
    const auto* data = text != nullptr ? static_cast<const std::uint8_t*>(g_bytes_get_data(text, &size)) : nullptr;
    if (data != nullptr) out.emplace_back(data, data + size);
    else out.emplace_back();
    if (text != nullptr) g_bytes_unref(text);
  }
  return out;
}

// What the workers use of a bridge. Shared with the messages in flight, so that one still
// being read when its window closes finds it whole; it holds nothing of GTK.
struct Inbox {
  context::PermissionSet permissions;
  std::string window_label;
  CommandHandler commands;
  core::MessageLimits limits;
  // Room for two messages of the largest size waiting to be read, and as much for the parts
  // of messages still arriving.
  core::TextBudget budget{2 * limits.max_bytes};
  core::PartAssembler parts{limits.max_bytes, 2 * limits.max_bytes};
  std::shared_ptr<core::OrderedJobs> jobs = std::make_shared<core::OrderedJobs>();
};

// A message's text as the main thread took it: the whole in GLib's copy (made into the
// worker's own string there), or only its start with the refusal.
struct TakenText {
  core::PageText page;
  GText whole{nullptr, g_free};
  std::size_t budgeted = 0;
};

// Main thread. The one copy of the text and the bytes made here; a message past the limit
// (text and bytes together), or one that finds no room in the budget, is taken only as far
// as its key and a part's head.
constexpr std::size_t kPartHead = 48;  // ',"part":<id>,"last":false}' with room to spare

TakenText take_message(const PostedValues& posted, Inbox& inbox) {
  TakenText taken;
  std::size_t length = length_of(posted.text);
  std::size_t head = core::keyed_start(launch_page_key()).size() + kPartHead;
  bool too_large = length > inbox.limits.max_bytes || posted.buffer_bytes > inbox.limits.max_bytes - length;
  if (too_large) {
    taken.page.text = text_start(posted.text, head);
    taken.page.refusal = core::too_large_text(inbox.limits);
  } else if (!inbox.budget.take(length + posted.buffer_bytes)) {
    taken.page.text = text_start(posted.text, head);
    taken.page.refusal = core::kTooManyLargeMessages;
  } else {
    taken.whole.reset(jsc_value_to_string(posted.text));
    taken.page.buffers = copy_buffers(posted);
    taken.budgeted = length + posted.buffer_bytes;
  }
  return taken;
}

std::size_t byte_count(const std::vector<core::ByteBuffer>& buffers) {
  std::size_t n = 0;
  for (const auto& b : buffers) n += b.size();
  return n;
}

struct GiveBack {
  core::TextBudget& budget;
  std::size_t bytes;
  ~GiveBack() { budget.give_back(bytes); }
};

void run_command(const CommandHandler& commands, PageMessage message, const std::shared_ptr<Responder>& responder) {
  std::string name = message.name;
  Call call{std::move(message.name), std::move(message.args), responder};
  bool handled = false;
  try {
    handled = commands && commands(call);
  } catch (const std::exception& e) {
    log::get(targets::shell)->warn("[bridge] command {} failed: {}", name, e.what());
    return responder->reject(fmt::format("Command {} failed", name));
  }
  if (!handled) responder->reject(fmt::format("Command {} not found", name));
}

}  // namespace

struct PageBridge::Impl : std::enable_shared_from_this<PageBridge::Impl> {
  const context::AppContext* context = nullptr;
  CommandHandler commands;
  core::BridgeHost host;
  WebKitWebView* view = nullptr;  // weak: the window owns the view
  WebKitUserContentManager* manager = nullptr;
  gulong message_signal = 0;
  std::string window_label;
  std::unique_ptr<core::Builtins> builtins;
  std::shared_ptr<Inbox> inbox;

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
    static_cast<Impl*>(self)->receive(message, reply);
    return TRUE;  // handled; a dropped message's reply is released unanswered
  }

  // Main thread: takes the text and bytes out of the message and hands them to a worker.
  // Only the parts of a long message keep their order; every other message runs apart.
  void receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    // core.js sends a JSON text, alone or before its byte buffers; any other value did not
    // come from it.
    auto posted = posted_values(message);
    if (!posted) return drop("no valid key");
    auto responder = std::make_shared<ReplyResponder>(reply, jsc_value_get_context(message));
    auto taken = std::make_shared<TakenText>(take_message(*posted, *inbox));
    taken->page.view_uri = view_uri();
    // A part is told by its head alone, so the main thread never measures a long text.
    const char* text = taken->whole ? taken->whole.get() : taken->page.text.c_str();
    std::string_view head(text, strnlen(text, core::keyed_start(launch_page_key()).size() + kPartHead));
    bool part = core::read_message_part(head, launch_page_key()).has_value();
    auto job = [inbox = inbox, self = weak_from_this(), taken, responder, part] {
      // Given back however the reading ends, a failed allocation included.
      GiveBack give_back{inbox->budget, taken->budgeted};
      if (taken->whole) taken->page.text = taken->whole.get();
      taken->whole.reset();
      if (!part) return read_on_worker(*inbox, self, std::move(taken->page), responder);
      add_part(inbox, self, std::move(taken->page), responder);
    };
    if (part) inbox->jobs->push(std::move(job));
    else core::run_apart(std::move(job));
  }

  // A worker, in the order of the parts. A part is answered here, unless it completes its
  // message, which is then read apart, so that the next message's parts need not wait.
  static void add_part(const std::shared_ptr<Inbox>& inbox, const std::weak_ptr<Impl>& self, core::PageText page,
                       const std::shared_ptr<ReplyResponder>& responder) {
    auto part = core::read_message_part(page.text, launch_page_key());
    if (!page.refusal.empty()) {
      inbox->parts.abandon(part->id);
      return responder->reject(std::move(page.refusal));
    }
    // Bytes go with the last part only, which completes the message.
    if (!part->last && !page.buffers.empty()) {
      inbox->parts.abandon(part->id);
      return responder->reject("only a message's last part carries bytes");
    }
    auto added = inbox->parts.add(*part, inbox->limits);
    switch (added.state) {
      case core::PartAssembler::State::More:
        return responder->resolve(Json());
      case core::PartAssembler::State::Refused:
        return responder->reject(std::move(added.text));
      case core::PartAssembler::State::Whole:
        break;
    }
    std::size_t bytes = byte_count(page.buffers);
    if (bytes > inbox->limits.max_bytes - added.text.size())
      return responder->reject(core::too_large_text(inbox->limits));
    // The whole message is queued again for reading; this part's own share is given back
    // when this job ends.
    std::size_t queued = added.text.size() + bytes;
    if (!inbox->budget.take(queued)) return responder->reject(std::string(core::kTooManyLargeMessages));
    auto whole = std::make_shared<core::PageText>(std::move(page));
    whole->text = std::move(added.text);
    core::run_apart([inbox, self, whole, responder, queued] {
      GiveBack give_back{inbox->budget, queued};
      read_on_worker(*inbox, self, std::move(*whole), responder);
    });
  }

  // A worker: checks the key, parses, and routes; only main-thread work goes back there.
  static void read_on_worker(const Inbox& inbox, const std::weak_ptr<Impl>& self, core::PageText page,
                             const std::shared_ptr<ReplyResponder>& responder) {
    core::RouteRules rules{launch_page_key(), &inbox.permissions, inbox.window_label, inbox.limits};
    core::Route route = core::route_page_message(std::move(page), rules);
    if (auto* d = std::get_if<core::Dropped>(&route)) {
      drop(d->reason);
      return responder->release();
    }
    if (auto* r = std::get_if<core::Refused>(&route)) return responder->reject(std::move(r->reason));
    if (auto* c = std::get_if<core::ToCommand>(&route)) return run_command(inbox.commands, std::move(c->message), responder);
    auto& builtin = std::get<core::ToBuiltin>(route);
    queue_on_main([self, message = std::move(builtin.message), responder] {
      // A view that is gone answers through the responder's "channel closed".
      if (auto impl = self.lock(); impl && impl->builtins) impl->builtins->run(message.name, message.args, responder);
    });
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
    log::get(targets::shell)->warn("[bridge] already attached to a web view");
    return;
  }
  impl_->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&impl_->view));
  impl_->window_label = window_label;
  Impl* impl = impl_.get();
  impl_->builtins = std::make_unique<core::Builtins>(core::BuiltinEnv{
      impl_->context, impl_->host, window_label, [impl](const std::string& script) { impl->run_script(script); }});
  impl_->inbox = std::make_shared<Inbox>();
  impl_->inbox->permissions = impl_->context->permissions;
  impl_->inbox->window_label = window_label;
  impl_->inbox->commands = impl_->commands;

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  impl_->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
  // The shell's scripts first (the start-up script relies on them), then the start-up script.
  if (impl_->context->settings.global_page_object)
    for (const auto& script : impl_->context->page_scripts) add_script(manager, core::with_page_key(script, launch_page_key()));
  if (!init_script.empty()) add_script(manager, init_script);
  std::string detailed = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  impl_->message_signal = g_signal_connect(manager, detailed.c_str(), G_CALLBACK(Impl::on_message), impl);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr))
    log::get(targets::shell)->warn("[bridge] the message handler {} was already registered", kMessageHandlerName);
}

void PageBridge::emit(const std::string& event, const Json& payload) {
  if (impl_->builtins) impl_->builtins->emit(event, payload);
}

}  // namespace qb::shell::gtk

