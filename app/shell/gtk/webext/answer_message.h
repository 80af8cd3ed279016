#pragma once
// What the web process's answer channel and the window shell exchange.

// Sent to the page for an answer too large for the script message's reply: "(s)", the
// answer's id, with one descriptor: a sealed memory file holding the answer's JSON text.
// The reply has no parameters once the page's script holds the text, else "(s)", why not.
// The script message's reply then names the id (QB_ANSWER_MARK and the id).
#define QB_ANSWER_MESSAGE "quillbox-answer"
#define QB_ANSWER_MESSAGE_TYPE "(s)"
#define QB_ANSWER_MARK "#answer:"

// The name under which the main world finds the function that registers the shell's
// receiver of such texts, until the shell's page script takes it away.
#define QB_ANSWER_CHANNEL_NAME "__shell_answer_channel__"
