#pragma once
// One web view's page messages from the moment the main thread has taken them out of the
// page to their answer: the budget of what waits to be read, the parts put back together in
// order, the key, the parse, the judgement and the route to a command or a built-in service.
// The toolkit side only turns script values into `Inbound` and answers back into them.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "context/permissions.hpp"
#include "runtime/strand.hpp"
#include "shell/core/bridge/byte_streams.hpp"
#include "shell/core/bridge/keyed_start.hpp"
#include "shell/core/bridge/message.hpp"
#include "shell/core/bridge/message_parts.hpp"
#include "shell/core/bridge/page_route.hpp"
#include "shell/core/bridge/text_budget.hpp"
#include "shell/shell.hpp"

namespace qb::shell::core {

// The page's side of one call: answered once, from any thread.
class PageReply : public Responder {
 public:
  // Lets the call go unanswered, as a message without the key always did.
  virtual void release() = 0;
};

// Bytes the toolkit copied out of a script value, left in its own allocation until read.
struct TakenBytes {
  std::string_view data;
  std::shared_ptr<const void> keeper;  // frees `data` when the last holder lets go
};

// A message as the main thread took it.
struct Inbound {
  TakenBytes text;           // the whole message, or only its head when `refusal` is set
  std::string view_uri;      // the web view's address when the message arrived
  std::string refusal;       // why the message was not taken whole
  std::size_t reserved = 0;  // what `admit` set aside for it
};

// One line on stderr for a message that lacks the key: nobody is answered.
void report_dropped(std::string_view reason);

struct PipelineRules {
  std::string key = launch_page_key();
  context::PermissionSet permissions;
  std::string window_label;
  CommandHandler commands;
  MessageLimits limits;
  // A worker hands a judged built-in call on; it runs on the main thread.
  std::function<void(PageMessage, std::shared_ptr<Responder>)> run_builtin;
};

class InboundPipeline : public std::enable_shared_from_this<InboundPipeline> {
 public:
  explicit InboundPipeline(PipelineRules rules);

  // How much of a refused message the main thread takes: its key and a part's head.
  std::size_t head_size() const;

  // Main thread, before anything is copied: a message of `text_units` characters. Either
  // room is set aside for its copy (`reserved`), or it is refused and only its head is to be
  // taken.
  struct Admission {
    std::string refusal;
    std::size_t reserved = 0;
  };
  Admission admit(std::size_t text_units);

  // Any thread: keeps of the reservation what the copies hold, then reads the message on
  // the runtime's workers and answers it through `reply`. Only the parts of messages keep
  // their order, with the pieces of bytes sent before them; a complete message runs on its own.
  void accept(Inbound in, std::shared_ptr<PageReply> reply);
  // Main thread: a piece of bytes from the page's byte channel, with the key it carried, kept
  // alive by `keeper` until it is copied into its buffer, and answered once it is, so that the
  // message, sent after the last answer, finds its bytes whole. Taken in order with the parts
  // above; one without the key is released unanswered.
  void accept_bytes(std::string_view key, BytePiece piece, std::shared_ptr<const void> keeper,
                    std::shared_ptr<PageReply> reply);

  // Any thread: the page's document was replaced; what its buffers held that no message took
  // is given back, in order with its pieces.
  void new_document();

  // What is set aside for messages not yet read.
  std::size_t queued_bytes() const { return budget_.used(); }
  // The room held by bytes sent before their messages.
  std::size_t held_bytes() const { return streams_.held(); }

 private:
  class RoomsReply;
  void settle(Inbound& in);
  void add_part(Inbound in, const std::shared_ptr<PageReply>& reply);
  // Into its buffer, answered either way; true when taken.
  bool store_piece(const BytePiece& piece, const std::shared_ptr<PageReply>& reply);
  void route(std::string_view text, Inbound in, std::shared_ptr<PageReply> reply);
  void run_command(PageMessage message, const std::shared_ptr<Responder>& reply) const;

  PipelineRules rules_;
  // Room for two messages of the largest size waiting to be read, and as much for the parts
  // of messages still arriving.
  TextBudget budget_;
  PartAssembler parts_;
  ByteStreams streams_;
  // The parts and the pieces of bytes, in the order the page sent them.
  rt::Strand part_jobs_;
};

}  // namespace qb::shell::core
