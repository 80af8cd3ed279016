#pragma once
#include <webkit/webkit-web-process-extension.h>

// Gives each main frame's new document a way to register the one function that receives the
// shell's large answers, and hands each such answer to it as a buffer read from its file.
void qb_answer_channel_install(WebKitWebProcessExtension* extension);
