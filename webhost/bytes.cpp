#include "webhost/bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "webhost/app.h"

namespace tolv::webhost {

namespace {

std::string bytes_prefix() { return std::string(kOrigin) + kBytesPath; }

bool plain_name(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// ---- the stream WebKit reads ----

// Kept apart from the GObject so that a piece arriving after the stream is gone finds out and is dropped.
struct StreamState {
  std::shared_ptr<ByteSource> source;
  std::string piece;  // the piece being handed out, from `at`
  size_t at = 0;
  bool asking = false;   // a read of the source is under way
  bool ended = false;    // the source said the body is complete
  bool dropped = false;  // the page let go: nothing more is asked
  std::optional<std::string> error;
  GTask* pending = nullptr;  // the read waiting for bytes, and where they go
  void* buffer = nullptr;
  size_t count = 0;
  GSource* cancel_watch = nullptr;
};

struct BytesStream {
  GInputStream parent;
  std::shared_ptr<StreamState>* state;
};
struct BytesStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BytesStream, bytes_stream, G_TYPE_INPUT_STREAM)

std::shared_ptr<StreamState>& state_of(GInputStream* s) { return *reinterpret_cast<BytesStream*>(s)->state; }

void stop_watch(StreamState& s) {
  if (!s.cancel_watch) return;
  g_source_destroy(s.cancel_watch);
  g_source_unref(s.cancel_watch);
  s.cancel_watch = nullptr;
}

void answer(StreamState& s, gssize n) {
  GTask* task = std::exchange(s.pending, nullptr);
  stop_watch(s);
  g_task_return_int(task, n);
  g_object_unref(task);
}

void answer_error(StreamState& s, GIOErrorEnum code, const std::string& message) {
  GTask* task = std::exchange(s.pending, nullptr);
  stop_watch(s);
  g_task_return_new_error(task, G_IO_ERROR, code, "%s", message.c_str());
  g_object_unref(task);
}

void drop(StreamState& s) {
  if (s.dropped || s.ended || s.error) return;
  s.dropped = true;
  s.source->cancel();
}

void pump(const std::shared_ptr<StreamState>& s);

// Asks the source for the next piece unless one is on its way or none will come.
void ask(const std::shared_ptr<StreamState>& s) {
  if (s->asking || s->ended || s->error || s->dropped) return;
  s->asking = true;
  std::weak_ptr<StreamState> weak = s;
  s->source->read([weak](ByteSource::Piece p) {
    shell::post_to_main([weak, p = std::move(p)]() mutable {
      auto s = weak.lock();
      if (!s) return;
      s->asking = false;
      if (p.error)
        s->error = std::move(p.error);
      else if (p.end)
        s->ended = true;
      else {
        s->piece = std::move(p.bytes);
        s->at = 0;
      }
      pump(s);
    });
  });
}

void pump(const std::shared_ptr<StreamState>& s) {
  if (!s->pending) return;
  if (s->at < s->piece.size()) {
    const size_t n = std::min(s->count, s->piece.size() - s->at);
    std::memcpy(s->buffer, s->piece.data() + s->at, n);
    s->at += n;
    if (s->at == s->piece.size()) {
      s->piece = std::string();
      s->at = 0;
      ask(s);  // the next piece comes while WebKit passes this one on
    }
    return answer(*s, static_cast<gssize>(n));
  }
  if (s->error) return answer_error(*s, G_IO_ERROR_FAILED, *s->error);
  if (s->ended) return answer(*s, 0);
  if (s->dropped) return answer_error(*s, G_IO_ERROR_CANCELLED, "The body was let go.");
  ask(s);
}

gboolean on_cancelled(GCancellable*, gpointer data) {
  if (auto s = static_cast<std::weak_ptr<StreamState>*>(data)->lock(); s && s->pending) {
    drop(*s);
    answer_error(*s, G_IO_ERROR_CANCELLED, "The page let go of the body.");
  }
  return G_SOURCE_REMOVE;
}

void bytes_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority,
                             GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  auto& s = state_of(stream);
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_set_priority(task, priority);
  if (g_task_return_error_if_cancelled(task)) {
    drop(*s);
    g_object_unref(task);
    return;
  }
  s->pending = task;
  s->buffer = buffer;
  s->count = count;
  if (cancellable) {
    s->cancel_watch = g_cancellable_source_new(cancellable);
    // The cancellable's source calls a GCancellableSourceFunc, passed through GLib's own cast.
    g_source_set_callback(s->cancel_watch, G_SOURCE_FUNC(on_cancelled),
                          new std::weak_ptr<StreamState>(s),
                          [](gpointer p) { delete static_cast<std::weak_ptr<StreamState>*>(p); });
    g_source_attach(s->cancel_watch, g_main_context_get_thread_default());
  }
  pump(s);
}

gssize bytes_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gssize bytes_stream_read(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "This body is only read asynchronously.");
  return -1;
}

gboolean bytes_stream_close(GInputStream* stream, GCancellable*, GError**) {
  drop(*state_of(stream));  // closed before its end: the page no longer wants the rest
  return TRUE;
}

// On the calling thread, not in a worker as GIO's default would: the state belongs to the main thread.
void bytes_stream_close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                              gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  bytes_stream_close(stream, cancellable, nullptr);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean bytes_stream_close_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void bytes_stream_finalize(GObject* object) {
  delete reinterpret_cast<BytesStream*>(object)->state;
  G_OBJECT_CLASS(bytes_stream_parent_class)->finalize(object);
}

void bytes_stream_class_init(BytesStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bytes_stream_finalize;
  auto* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = bytes_stream_read;
  in->read_async = bytes_stream_read_async;
  in->read_finish = bytes_stream_read_finish;
  in->close_fn = bytes_stream_close;
  in->close_async = bytes_stream_close_async;
  in->close_finish = bytes_stream_close_finish;
}

void bytes_stream_init(BytesStream* self) { self->state = new std::shared_ptr<StreamState>(std::make_shared<StreamState>()); }

}  // namespace

bool is_bytes_address(std::string_view uri) { return uri.starts_with(bytes_prefix()); }

Result<BytesTarget> parse_bytes_address(std::string_view uri) {
  const std::string prefix = bytes_prefix();
  if (!uri.starts_with(prefix)) return fail("This is not the address of a body.");
  std::string_view rest = uri.substr(prefix.size());
  rest = rest.substr(0, rest.find('#'));
  const auto q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  const std::string query(q == std::string_view::npos ? std::string_view() : rest.substr(q + 1));
  const auto slash = path.find('/');
  BytesTarget t;
  if (slash != std::string_view::npos) {
    t.bridge = path.substr(0, slash);
    t.op = path.substr(slash + 1);
  }
  if (!plain_name(t.bridge) || !plain_name(t.op)) return fail("This is not the address of a body.");
  GError* err = nullptr;
  GHashTable* params = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_NONE, &err);
  if (!params) {
    g_clear_error(&err);
    return fail("This is not the address of a body.");
  }
  GHashTableIter it;
  gpointer k, v;
  g_hash_table_iter_init(&it, params);
  while (g_hash_table_iter_next(&it, &k, &v)) t.args[static_cast<const char*>(k)] = static_cast<const char*>(v);
  g_hash_table_unref(params);
  return t;
}

std::optional<std::string> bytes_request_refusal(const BytesRequest& r) {
  if (!r.from_own_view) return "Only the program's own window reads its bodies.";
  if (!is_app_address(r.page_url)) return "Only the app's own pages read its bodies.";
  // A page of another origin (a sandboxed frame's is "null") says so; the app's own fetch sends none or its own.
  if (r.origin && *r.origin != kOrigin) return "Only the app's own pages read its bodies.";
  if (r.method != "GET") return "A body is only read, with GET.";
  return std::nullopt;
}

GInputStream* byte_stream_new(std::shared_ptr<ByteSource> source) {
  auto* stream = G_INPUT_STREAM(g_object_new(bytes_stream_get_type(), nullptr));
  state_of(stream)->source = std::move(source);
  return stream;
}

}  // namespace tolv::webhost
