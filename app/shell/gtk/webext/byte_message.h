#pragma once
// What the page's byte channel and the window shell exchange.

// Sent to the view for each piece of a large buffer: "(sttbay)", the page key, the buffer's
// id, its size in all, whether this is its last piece, and the piece's bytes. The reply has
// no parameters when the piece was taken, else "s", why not. A piece of no bytes asks for
// room first, or gives it back (byte_streams.hpp); its reply may wait until there is room.
#define QB_BYTES_MESSAGE "quillbox-bytes"
#define QB_BYTES_MESSAGE_TYPE "(sttbay)"

// The most one piece may carry; the page's script sends less.
#define QB_BYTES_PIECE_MOST (16u << 20)

// The name under which the main world finds the channel until the shell's page script takes
// it away, before any script of the page runs.
#define QB_BYTES_CHANNEL_NAME "__shell_byte_channel__"
