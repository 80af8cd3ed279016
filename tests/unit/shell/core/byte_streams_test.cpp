// The bytes sent before their messages: room asked for first and given in the order asked,
// buffers written within their room, taken once, and room held until it is given back;
// nothing held is ever dropped to make room for another.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/bridge/byte_streams.hpp"

namespace qb::shell::core {
namespace {

// What each request for room was told, by its id: nothing yet, granted (""), or why not.
class Asked {
 public:
  explicit Asked(ByteStreams& streams) : streams_(streams) {}
  void ask(std::uint64_t id, std::size_t size) {
    told_.erase(id);
    streams_.ask_room(id, size, [this, id](std::optional<std::string> refusal) { told_[id] = refusal.value_or(""); });
  }
  std::optional<std::string> told(std::uint64_t id) const {
    auto it = told_.find(id);
    return it == told_.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  ByteStreams& streams_;
  std::map<std::uint64_t, std::string> told_;
};

const std::optional<std::string> kGranted{""};
const std::optional<std::string> kLost{std::string(kBytesLost)};

std::optional<std::string> add_raw(ByteStreams& streams, std::uint64_t id, std::size_t size, bool last,
                                   std::string_view bytes) {
  return streams.add({id, size, last, bytes});
}

ByteBuffer buffer(std::string_view text) { return ByteBuffer(text.begin(), text.end()); }

TEST(BytePieceKinds, no_bytes_ask_for_room_or_give_it_back) {
  EXPECT_EQ(kind_of({1, 9, false, ""}), PieceKind::AsksRoom);
  EXPECT_EQ(kind_of({1, 0, true, ""}), PieceKind::GivesRoomBack);
  EXPECT_EQ(kind_of({1, 9, true, ""}), PieceKind::Bytes);  // the end of an empty buffer
  EXPECT_EQ(kind_of({1, 9, false, "AAAA"}), PieceKind::Bytes);
}

TEST(ByteStreams, a_messages_buffers_come_in_a_row_within_its_room_and_are_taken_once) {
  ByteStreams streams(20);
  Asked asked(streams);
  EXPECT_EQ(add_raw(streams, 10, 3, true, "abc"), kLost) << "no room was asked for";
  asked.ask(10, 9);
  EXPECT_EQ(asked.told(10), kGranted);
  EXPECT_EQ(add_raw(streams, 11, 3, true, "abc"), kLost) << "not the buffer the room awaits next";
  EXPECT_EQ(add_raw(streams, 10, 6, false, "abc"), std::nullopt);
  EXPECT_EQ(add_raw(streams, 10, 6, true, "def"), std::nullopt);
  EXPECT_EQ(add_raw(streams, 11, 3, true, std::string_view("\x00\x7f\xff", 3)), std::nullopt);
  std::vector<std::uint64_t> rooms;
  EXPECT_EQ(streams.take(11, rooms), ByteBuffer({0, 0x7f, 0xff}));
  EXPECT_EQ(streams.take(10, rooms), buffer("abcdef"));
  EXPECT_EQ(streams.take(10, rooms), std::nullopt);
  EXPECT_EQ(rooms, std::vector<std::uint64_t>{10});
  // The room stays held while the message that took its bytes still holds them, whatever
  // the page says.
  EXPECT_EQ(streams.held(), 9u);
  streams.page_gives_back(10);
  EXPECT_EQ(streams.held(), 9u);
  streams.give_back(10);
  EXPECT_EQ(streams.held(), 0u);
}

TEST(ByteStreams, rooms_asked_one_after_another_each_get_their_own_buffers) {
  ByteStreams streams(20);
  Asked asked(streams);
  // Ids in a row: a message of two buffers (1, 2), then two of one each (3, 4).
  asked.ask(1, 5);
  asked.ask(3, 2);
  asked.ask(4, 3);
  EXPECT_EQ(add_raw(streams, 1, 3, true, "abc"), std::nullopt);
  EXPECT_EQ(add_raw(streams, 3, 2, true, "de"), std::nullopt);
  EXPECT_EQ(add_raw(streams, 2, 2, true, "fg"), std::nullopt);
  EXPECT_EQ(add_raw(streams, 4, 3, true, "hij"), std::nullopt);
  std::vector<std::uint64_t> first, second, third;
  EXPECT_EQ(streams.take(2, first), buffer("fg"));
  EXPECT_EQ(streams.take(1, first), buffer("abc"));
  EXPECT_EQ(streams.take(3, second), buffer("de"));
  EXPECT_EQ(streams.take(4, third), buffer("hij"));
  EXPECT_EQ(first, std::vector<std::uint64_t>{1});
  EXPECT_EQ(second, std::vector<std::uint64_t>{3});
  EXPECT_EQ(third, std::vector<std::uint64_t>{4});
  EXPECT_EQ(streams.held(), 10u);
  // A message's room awaits no buffer past those it came with.
  asked.ask(7, 3);
  EXPECT_EQ(add_raw(streams, 5, 1, true, "k"), kLost);
}

TEST(ByteStreams, a_piece_it_cannot_take_gives_its_messages_room_back) {
  struct Case {
    const char* name;
    BytePiece piece;
    std::optional<std::string> said;
  };
  const Case cases[] = {
      {"past_the_room", {1, 7, false, "abc"}, kLost},
      {"more_than_announced", {1, 2, false, "abc"}, kLost},
      {"fewer_than_announced", {1, 4, true, "abc"}, kLost},
  };
  for (const auto& c : cases) {
    ByteStreams streams(6);
    Asked asked(streams);
    asked.ask(1, 6);
    asked.ask(2, 6);
    EXPECT_EQ(asked.told(2), std::nullopt) << c.name;
    EXPECT_EQ(streams.add(c.piece), c.said) << c.name;
    // The message can no longer be sent whole: its room goes to the one that waited.
    EXPECT_EQ(asked.told(2), kGranted) << c.name;
    std::vector<std::uint64_t> rooms;
    EXPECT_EQ(streams.take(1, rooms), std::nullopt) << c.name;
  }
  // A piece after the last, or of another size than the first said.
  ByteStreams streams(6);
  Asked asked(streams);
  asked.ask(1, 6);
  EXPECT_EQ(add_raw(streams, 1, 3, false, "ab"), std::nullopt);
  EXPECT_EQ(add_raw(streams, 1, 4, true, "c"), kLost);
  asked.ask(3, 6);
  EXPECT_EQ(add_raw(streams, 3, 1, true, "a"), std::nullopt);
  EXPECT_EQ(add_raw(streams, 3, 1, true, "a"), kLost);
}

TEST(ByteStreams, room_is_given_in_the_order_asked_and_what_never_fits_is_refused_at_once) {
  ByteStreams streams(10, /*max_rooms=*/2, /*max_waiting=*/2);
  Asked asked(streams);
  asked.ask(1, 6);
  asked.ask(20, 6);
  asked.ask(30, 1);  // would fit, but waits behind the one asked before it
  asked.ask(40, 1);
  asked.ask(50, 11);
  EXPECT_EQ(asked.told(1), kGranted);
  EXPECT_EQ(asked.told(20), std::nullopt);
  EXPECT_EQ(asked.told(30), std::nullopt);
  EXPECT_EQ(asked.told(40), std::string(kTooManyWaitingForRoom));
  EXPECT_EQ(asked.told(50), "the message's bytes are larger than the limit of 10 bytes");
  EXPECT_EQ(bytes_too_large_text(std::size_t{512} << 20), "the message's bytes are larger than the limit of 512 MiB");
  asked.ask(1, 1);
  EXPECT_EQ(asked.told(1), kLost) << "an id that holds room already";
  // What holds room goes on arriving while others wait.
  EXPECT_EQ(add_raw(streams, 1, 6, true, "abcdef"), std::nullopt);
  streams.give_back(1);
  EXPECT_EQ(asked.told(20), kGranted);
  EXPECT_EQ(asked.told(30), kGranted);
  // Two messages hold room: a third waits for one of them, however small.
  asked.ask(60, 1);
  EXPECT_EQ(asked.told(60), std::nullopt);
  streams.give_back(30);
  EXPECT_EQ(asked.told(60), kGranted);
  EXPECT_EQ(streams.held(), 7u);
}

TEST(ByteStreams, a_hundred_buffers_at_once_all_arrive_whole_within_the_room) {
  constexpr std::size_t kRoom = 50, kSize = 10, kCount = 100;
  ByteStreams streams(kRoom);
  Asked asked(streams);
  for (std::uint64_t id = 0; id < kCount; ++id) asked.ask(id, kSize);
  std::vector<bool> done(kCount);
  std::size_t landed = 0;
  // As a page and its commands would: each granted buffer sent in two pieces, taken by its
  // message, and its room given back once that message is answered.
  for (bool progress = true; progress;) {
    progress = false;
    for (std::uint64_t id = 0; id < kCount; ++id) {
      if (done[id] || asked.told(id) != kGranted) continue;
      std::string bytes(kSize, static_cast<char>('a' + id % 26));
      ASSERT_EQ(add_raw(streams, id, kSize, false, std::string_view(bytes).substr(0, 4)), std::nullopt);
      ASSERT_EQ(add_raw(streams, id, kSize, true, std::string_view(bytes).substr(4)), std::nullopt);
      EXPECT_LE(streams.held(), kRoom);
      std::vector<std::uint64_t> rooms;
      EXPECT_EQ(streams.take(id, rooms), buffer(bytes)) << id;
      streams.give_back(id);
      done[id] = progress = true;
      ++landed;
    }
  }
  EXPECT_EQ(landed, kCount);
}

TEST(ByteStreams, a_new_document_forgets_what_no_message_took_and_refuses_what_waits) {
  ByteStreams streams(10);
  Asked asked(streams);
  asked.ask(1, 4);
  asked.ask(2, 4);
  asked.ask(3, 4);
  ASSERT_EQ(add_raw(streams, 1, 4, true, "abcd"), std::nullopt);
  std::vector<std::uint64_t> rooms;
  ASSERT_TRUE(streams.take(1, rooms));
  ASSERT_EQ(add_raw(streams, 2, 4, true, "abcd"), std::nullopt);  // whole, but never named
  streams.new_document();
  EXPECT_EQ(asked.told(3), kLost);
  EXPECT_EQ(streams.held(), 4u) << "the room of the bytes a message took is kept";
  EXPECT_EQ(streams.take(2, rooms), std::nullopt);
  streams.give_back(1);
  EXPECT_EQ(streams.held(), 0u);
}

TEST(ByteStreams, abandoning_a_buffer_gives_back_the_room_that_holds_or_awaits_it) {
  ByteStreams streams(10);
  Asked asked(streams);
  asked.ask(1, 6);
  asked.ask(5, 6);
  streams.abandon(1);  // its first piece never came
  EXPECT_EQ(asked.told(5), kGranted);
  ASSERT_EQ(add_raw(streams, 5, 6, false, "ab"), std::nullopt);
  streams.abandon(5);
  EXPECT_EQ(streams.held(), 0u);
}

}  // namespace
}  // namespace qb::shell::core
