// The page's byte channel. The view's script message handler carries only texts, which the
// UI process reads into a script engine of its own; a buffer of a few MiB costs it tens of
// milliseconds that way, and as base64 a third more bytes both sides must write and read.
// Here a piece of a typed array is read where it lies and sent to the view as bytes.
//
// The channel is a function in the main world, left under a name the shell's page script
// removes at document start, before any script of the page can reach it. Each piece carries
// the page key, which the view checks, so a page that finds the channel some other way can
// still send nothing the shell takes.
#include "byte_channel.h"

#include <math.h>

#include "byte_message.h"

static WebKitWebProcessExtension* extension_of_process;

// A page's numbers as ids and sizes: whole, not negative, exact in a double.
static gboolean read_count(double value, guint64* out) {
  if (!isfinite(value) || value < 0 || value > 9007199254740992.0 || value != floor(value)) return FALSE;
  *out = (guint64)value;
  return TRUE;
}

static void tell_page(JSCValue* done, const char* refusal) {
  g_autoptr(JSCValue) result = refusal ? jsc_value_function_call(done, G_TYPE_STRING, refusal, G_TYPE_NONE)
                                       : jsc_value_function_call(done, G_TYPE_NONE);
}

static void on_piece_reply(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(JSCValue) done = data;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, NULL);
  if (!reply) return tell_page(done, "the shell did not take the message's bytes");
  GVariant* params = webkit_user_message_get_parameters(reply);
  const char* refusal = NULL;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) g_variant_get(params, "(&s)", &refusal);
  tell_page(done, refusal);
}

// send(key, id, size, last, bytes, done): false, sending nothing, unless `bytes` is a
// Uint8Array of at most one piece's size and `done` a function; else done(why) or done()
// once the view has the piece.
static gboolean send_piece(const char* key, double id, double size, gboolean last, JSCValue* bytes, JSCValue* done,
                           gpointer data) {
  guint64 page_id = GPOINTER_TO_SIZE(data), buffer_id = 0, buffer_size = 0;
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension_of_process, page_id);
  if (!page || !key || !read_count(id, &buffer_id) || !read_count(size, &buffer_size)) return FALSE;
  if (!jsc_value_is_typed_array(bytes) || jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8 ||
      !jsc_value_is_function(done))
    return FALSE;
  gsize length = 0;
  const void* start = jsc_value_typed_array_get_data(bytes, &length);
  if (length > QB_BYTES_PIECE_MOST) return FALSE;
  GVariant* piece = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, start, length, 1);
  GVariant* params = g_variant_new("(sttb@ay)", key, buffer_id, buffer_size, last, piece);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(QB_BYTES_MESSAGE, params), NULL, on_piece_reply,
                                       g_object_ref(done));
  return TRUE;
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                     gpointer data) {
  (void)data;
  if (!webkit_frame_is_main_frame(frame)) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) channel = jsc_value_new_function(context, NULL, G_CALLBACK(send_piece),
                                             GSIZE_TO_POINTER(webkit_web_page_get_id(page)), NULL, G_TYPE_BOOLEAN, 6,
                                             G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_DOUBLE, G_TYPE_BOOLEAN,
                                             JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  // Not enumerable, so no page lists it; configurable, so the shell's script can remove it.
  jsc_value_object_define_property_data(global, QB_BYTES_CHANNEL_NAME, JSC_VALUE_PROPERTY_CONFIGURABLE, channel);
}

void qb_byte_channel_install(WebKitWebProcessExtension* extension) {
  extension_of_process = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   NULL);
}
