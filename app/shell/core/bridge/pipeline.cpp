#include "base/log.hpp"
#include "shell/core/bridge/pipeline.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

namespace qb::shell::core {
namespace {

// A job's failure is logged as the bridge's own.
std::function<void()> logged(std::function<void()> job, const char* what) {
  return [job = std::move(job), what] {
    try {
      job();
    } catch (const std::exception& e) {
      log::get(targets::shell)->warn("[bridge] {} failed: {}", what, e.what());
    } catch (...) {
      log::get(targets::shell)->warn("[bridge] {} failed", what);
    }
  };
}

void run_apart(std::function<void()> job) { rt::post_to_workers(logged(std::move(job), "a job")); }
void run_in_order(rt::Strand& strand, std::function<void()> job) {
  strand.post(logged(std::move(job), "an ordered job"));
}

constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
// ',"part":<id>,"last":false}' with room to spare.
constexpr std::size_t kPartHead = 96;
// The copies are UTF-8 while the page measures UTF-16: one unit is at most three bytes.
constexpr std::size_t kBytesPerUnit = 3;

std::size_t utf8_at_most(std::size_t units) { return units > kMost / kBytesPerUnit ? kMost : units * kBytesPerUnit; }

struct GiveBack {
  TextBudget& budget;
  std::size_t bytes;
  ~GiveBack() { budget.give_back(bytes); }
};

}  // namespace

// Holds the room of the bytes a message took until it is answered, however it is answered:
// the command holds them as long.
class InboundPipeline::RoomsReply final : public PageReply {
 public:
  RoomsReply(std::shared_ptr<PageReply> reply, std::weak_ptr<InboundPipeline> pipeline, std::vector<std::uint64_t> rooms)
      : reply_(std::move(reply)), pipeline_(std::move(pipeline)), rooms_(std::move(rooms)) {}
  ~RoomsReply() override { give_back(); }

  void resolve(Json value) override {
    give_back();
    reply_->resolve(std::move(value));
  }
  void resolve_text(JsonText value) override {
    give_back();
    reply_->resolve_text(std::move(value));
  }
  void reject(std::string message) override {
    give_back();
    reply_->reject(std::move(message));
  }
  void release() override {
    give_back();
    reply_->release();
  }

 private:
  void give_back() {
    std::vector<std::uint64_t> rooms;
    {
      std::lock_guard lock(mutex_);
      rooms.swap(rooms_);
    }
    if (auto pipeline = pipeline_.lock())
      for (auto room : rooms) pipeline->streams_.give_back(room);
  }

  std::shared_ptr<PageReply> reply_;
  std::weak_ptr<InboundPipeline> pipeline_;
  std::mutex mutex_;
  std::vector<std::uint64_t> rooms_;
};

void report_dropped(std::string_view reason) {
  std::fprintf(stderr, "page bridge: dropped a page message: %.*s\n", static_cast<int>(reason.size()), reason.data());
}

InboundPipeline::InboundPipeline(PipelineRules rules)
    : rules_(std::move(rules)),
      budget_(2 * rules_.limits.max_bytes),
      parts_(rules_.limits.max_bytes, 2 * rules_.limits.max_bytes),
      // As much as the parts of messages may hold while they arrive.
      streams_(2 * rules_.limits.max_bytes) {}

std::size_t InboundPipeline::head_size() const { return keyed_start(rules_.key).size() + kPartHead; }

InboundPipeline::Admission InboundPipeline::admit(std::size_t text_units) {
  const auto& limits = rules_.limits;
  if (text_units > limits.max_bytes) return {too_large_text(limits), 0};
  std::size_t most = utf8_at_most(text_units);
  if (!budget_.take_or_alone(most)) return {std::string(kTooManyLargeMessages), 0};
  return {{}, most};
}

void InboundPipeline::settle(Inbound& in) {
  if (!in.refusal.empty()) return;
  std::size_t held = in.text.data.size();
  if (held <= in.reserved) {
    budget_.give_back(in.reserved - held);
    in.reserved = held;
    return;
  }
  // More than a page's own measure allows: read no further than the key.
  budget_.give_back(in.reserved);
  in.reserved = 0;
  in.refusal = too_large_text(rules_.limits);
}

void InboundPipeline::accept(Inbound in, std::shared_ptr<PageReply> reply) {
  settle(in);
  // A part is told by its head alone, so this thread never measures a long text.
  std::string_view text = in.text.data;
  std::string_view head = text.substr(0, std::min(text.size(), head_size()));
  bool part = read_message_part(head, rules_.key).has_value();
  auto message = std::make_shared<Inbound>(std::move(in));
  auto job = [self = shared_from_this(), message, reply, part] {
    // Given back however the reading ends, a failed allocation included.
    GiveBack give_back{self->budget_, message->reserved};
    if (part) return self->add_part(std::move(*message), reply);
    self->route(message->text.data, std::move(*message), reply);
  };
  if (part) run_in_order(part_jobs_, std::move(job));
  else run_apart(std::move(job));
}

void InboundPipeline::accept_bytes(std::string_view key, BytePiece piece, std::shared_ptr<const void> keeper,
                                   std::shared_ptr<PageReply> reply) {
  if (!key_matches(key, rules_.key)) {
    report_dropped("no valid key");
    return reply->release();
  }
  std::size_t held = piece.bytes.size();
  if (!budget_.take_or_alone(held)) return reply->reject(std::string(kTooManyLargeMessages));
  auto job = [self = shared_from_this(), piece, keeper = std::move(keeper), reply, held] {
    GiveBack give_back{self->budget_, held};
    bool bytes = kind_of(piece) == PieceKind::Bytes;
    if (self->store_piece(piece, reply) && bytes && piece.last)
      log::get(targets::shell)->debug("[bridge] {} bytes came through the byte channel", piece.size);
  };
  run_in_order(part_jobs_, std::move(job));
}

void InboundPipeline::new_document() {
  run_in_order(part_jobs_, [self = shared_from_this()] { self->streams_.new_document(); });
}

bool InboundPipeline::store_piece(const BytePiece& piece, const std::shared_ptr<PageReply>& reply) {
  switch (kind_of(piece)) {
    case PieceKind::AsksRoom:
      // Answered once the room is there: until then the page sends none of the bytes.
      streams_.ask_room(piece.id, piece.size, [reply](std::optional<std::string> refusal) {
        if (refusal) reply->reject(std::move(*refusal));
        else reply->resolve(Json());
      });
      return true;
    case PieceKind::GivesRoomBack:
      streams_.page_gives_back(piece.id);
      reply->resolve(Json());
      return true;
    case PieceKind::Bytes:
      break;
  }
  if (auto refused = streams_.add(piece)) {
    reply->reject(std::move(*refused));
    return false;
  }
  reply->resolve(Json());
  return true;
}

// In the order of the parts. A part is answered here, unless it completes its message,
// which is then read apart, so that the next message's parts need not wait.
void InboundPipeline::add_part(Inbound in, const std::shared_ptr<PageReply>& reply) {
  auto part = read_message_part(in.text.data, rules_.key);
  if (!in.refusal.empty()) {
    parts_.abandon(part->id);
    return reply->reject(std::move(in.refusal));
  }
  part->keeper = std::move(in.text.keeper);
  in.text = {};  // the piece is the assembler's now
  auto added = parts_.add(*part, rules_.limits);
  switch (added.state) {
    case PartAssembler::State::More:
      return reply->resolve(Json());
    case PartAssembler::State::Refused:
      return reply->reject(std::move(added.text));
    case PartAssembler::State::Whole:
      break;
  }
  // The whole message waits to be read again; this part's own share is given back when
  // the part's job ends.
  std::size_t queued = added.text.size();
  if (!budget_.take(queued)) return reply->reject(std::string(kTooManyLargeMessages));
  auto whole = std::make_shared<std::string>(std::move(added.text));
  auto rest = std::make_shared<Inbound>(std::move(in));
  run_apart([self = shared_from_this(), whole, rest, reply, queued] {
    GiveBack give_back{self->budget_, queued};
    self->route(*whole, std::move(*rest), reply);
  });
}

void InboundPipeline::route(std::string_view text, Inbound in, std::shared_ptr<PageReply> reply) {
  PageText page{text, std::move(in.view_uri), std::move(in.refusal)};
  SentBytes sent{&streams_, {}};
  RouteRules rules{rules_.key, &rules_.permissions, rules_.window_label, rules_.limits, &sent};
  Route route = route_page_message(std::move(page), rules);
  if (!sent.rooms.empty()) reply = std::make_shared<RoomsReply>(std::move(reply), weak_from_this(), std::move(sent.rooms));
  if (auto* d = std::get_if<Dropped>(&route)) {
    report_dropped(d->reason);
    return reply->release();
  }
  if (auto* r = std::get_if<Refused>(&route)) return reply->reject(std::move(r->reason));
  if (auto* c = std::get_if<ToCommand>(&route)) return run_command(std::move(c->message), reply);
  auto& builtin = std::get<ToBuiltin>(route);
  if (rules_.run_builtin) rules_.run_builtin(std::move(builtin.message), reply);
}

void InboundPipeline::run_command(PageMessage message, const std::shared_ptr<Responder>& reply) const {
  std::string name = message.name;
  Call call{std::move(message.name), std::move(message.args), reply};
  bool handled = false;
  try {
    handled = rules_.commands && rules_.commands(call);
  } catch (const std::exception& e) {
    log::get(targets::shell)->warn("[bridge] command {} failed: {}", name, e.what());
    return reply->reject(fmt::format("Command {} failed", name));
  }
  if (!handled) reply->reject(fmt::format("Command {} not found", name));
}

}  // namespace qb::shell::core
