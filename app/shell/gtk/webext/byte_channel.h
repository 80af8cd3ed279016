#pragma once
#include <webkit/webkit-web-process-extension.h>

// Gives each main frame's new document the channel through which the shell's page script
// hands large byte buffers to the view as bytes, not as text.
void qb_byte_channel_install(WebKitWebProcessExtension* extension);
