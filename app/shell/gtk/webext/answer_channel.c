// The page's answer channel. An answer of many MiB handed back as the script message's reply
// is built as a script value in the UI process, on its main thread, and copied between the
// processes more than once. The shell writes such an answer into a sealed memory file
// instead; here the file is read into an ArrayBuffer of the page's engine, off the UI
// process, and handed to the shell's page script, which decodes and parses it.
//
// The shell's page script registers its receiver once per document, at document start,
// through a function it then removes before any script of the page runs. Only that receiver
// ever sees a text, and only the top frame has one.
#define _GNU_SOURCE
#include "answer_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include "answer_message.h"

#define RECEIVER_KEY "qb-answer-receiver"

static WebKitWebProcessExtension* extension_of_process;

// register(receiver): true when `receiver` is now this document's receiver; false when it is
// not a function, or the document has one already.
static gboolean register_receiver(JSCValue* receiver, gpointer data) {
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension_of_process, GPOINTER_TO_SIZE(data));
  if (!page || !jsc_value_is_function(receiver) || g_object_get_data(G_OBJECT(page), RECEIVER_KEY)) return FALSE;
  g_object_set_data_full(G_OBJECT(page), RECEIVER_KEY, g_object_ref(receiver), g_object_unref);
  return TRUE;
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                     gpointer data) {
  (void)data;
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: the one before's receiver is never called again.
  g_object_set_data(G_OBJECT(page), RECEIVER_KEY, NULL);
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) channel = jsc_value_new_function(context, NULL, G_CALLBACK(register_receiver),
                                             GSIZE_TO_POINTER(webkit_web_page_get_id(page)), NULL, G_TYPE_BOOLEAN, 1,
                                             JSC_TYPE_VALUE);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  // Not enumerable, so no page lists it; configurable, so the shell's script can remove it.
  jsc_value_object_define_property_data(global, QB_ANSWER_CHANNEL_NAME, JSC_VALUE_PROPERTY_CONFIGURABLE, channel);
}

// The file's text in a new ArrayBuffer of the page's engine, or NULL with the reason. Only a
// file sealed against every change is read: no one can change the text under the read.
// (A buffer over a mapping of the file would save this one copy, but the engine keeps its
// buffers' memory in a cage of its own and ends the process when given memory from outside.)
static JSCValue* read_sealed(JSCContext* context, int fd, const char** why) {
  const int sealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  struct stat st;
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & sealed) != sealed) return *why = "the answer's file is not sealed", NULL;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return *why = "the answer's file is empty", NULL;
  g_autoptr(JSCValue) bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, (gsize)st.st_size);
  gsize size = 0;
  char* data = bytes ? jsc_value_typed_array_get_data(bytes, &size) : NULL;
  gsize got = 0;
  while (data && got < size) {
    ssize_t n = pread(fd, data + got, size - got, (off_t)got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (gsize)n;
  }
  if (!data || got != size) return *why = "the answer's file could not be read", NULL;
  return jsc_value_typed_array_get_buffer(bytes);
}

// Hands the text to the receiver; NULL once it has it, else why not.
static const char* hand_over(WebKitWebPage* page, WebKitUserMessage* message) {
  JSCValue* receiver = g_object_get_data(G_OBJECT(page), RECEIVER_KEY);
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!receiver) return "the page has no receiver of answers";
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(QB_ANSWER_MESSAGE_TYPE)) || !fds ||
      g_unix_fd_list_get_length(fds) != 1)
    return "not an answer";
  int fd = g_unix_fd_list_get(fds, 0, NULL);
  if (fd < 0) return "the answer's file did not come";
  const char* id = NULL;
  g_variant_get(params, "(&s)", &id);
  JSCContext* context = jsc_value_get_context(receiver);
  const char* why = NULL;
  g_autoptr(JSCValue) buffer = read_sealed(context, fd, &why);
  close(fd);  // our copy; the message holds the other until it goes
  if (!buffer) return why;
  g_autoptr(JSCValue) result = jsc_value_function_call(receiver, G_TYPE_STRING, id, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    return "the page's receiver failed";
  }
  return NULL;
}

static gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
  (void)data;
  if (g_strcmp0(webkit_user_message_get_name(message), QB_ANSWER_MESSAGE) != 0) return FALSE;
  const char* refusal = hand_over(page, message);
  GVariant* params = refusal ? g_variant_new("(s)", refusal) : NULL;
  webkit_user_message_send_reply(message, webkit_user_message_new(QB_ANSWER_MESSAGE, params));
  return TRUE;
}

static void on_page_created(WebKitWebProcessExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension, (void)data;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), NULL);
}

void qb_answer_channel_install(WebKitWebProcessExtension* extension) {
  extension_of_process = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   NULL);
}
