/*
 * Tests how a page reads binary bodies through .bridge addresses: taking the address apart,
 * deciding which requests may read, and streaming the pieces through a GInputStream. FakeSource
 * answers each read from a thread of its own, byte_stream_new wraps it, and read_like_webkit
 * drains the stream on a main loop and returns a PageRead. The tests keep their own shared_ptr to
 * the source, so its cancelled flag can still be read once the stream is released.
 */
#include "webhost/bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using tolv::webhost::ByteSource;
using Piece = ByteSource::Piece;

TEST(BytesAddress, NamesTheBridgeTheOperationAndTheQueryFields) {
  auto t = tolv::webhost::parse_bytes_address("tolv://localhost/.bridge/http/fetch_read_body?rid=12&key=a%2Fb");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->bridge, "http");
  EXPECT_EQ(t->op, "fetch_read_body");
  // Values stay text, so rid is "12" and not a number, and the %2F in key is decoded to a slash.
  EXPECT_EQ(t->args, (tolv::shell::Json{{"rid", "12"}, {"key", "a/b"}}));
  // Among the refused are a missing operation, an empty bridge name, a part too many, a capital
  // letter, a host that only begins with localhost and another scheme.
  for (const char* bad : {"tolv://localhost/index.html", "tolv://localhost/.bridge/http", "tolv://localhost/.bridge//x",
                          "tolv://localhost/.bridge/http/a/b", "tolv://localhost/.bridge/Http/x",
                          "tolv://localhost.evil/.bridge/http/fetch_read_body", "https://localhost/.bridge/http/x"})
    EXPECT_FALSE(tolv::webhost::parse_bytes_address(bad)) << bad;
}

TEST(BytesAddress, OnlyTheAppsOwnPagesInItsOwnViewReadBodies) {
  struct Case {
    tolv::webhost::BytesRequest request;
    bool allowed;
  };
  const std::string page = "tolv://localhost/index.html";
  // A request has to meet four conditions at once: the GET method, no origin or the app's own, the
  // app's own view and one of its pages. Each refused row breaks just one of them.
  const Case cases[] = {
      {{"GET", std::nullopt, true, page}, true},
      {{"GET", "tolv://localhost", true, page}, true},
      {{"GET", "null", true, page}, false},  // a sandboxed frame
      {{"GET", "https://evil.example", true, page}, false},
      {{"GET", std::nullopt, false, page}, false},  // another view
      {{"GET", std::nullopt, true, "about:blank"}, false},
      {{"GET", std::nullopt, true, "https://evil.example/"}, false},
      {{"POST", std::nullopt, true, page}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.origin.value_or("(no origin)") + " " + c.request.page_url +
                 (c.request.from_own_view ? "" : " other view"));
    // A refusal that is empty means the request may go ahead, hence the negation.
    EXPECT_EQ(!tolv::webhost::bytes_request_refusal(c.request), c.allowed);
  }
}

// Pieces handed over from threads of their own, as the HTTP bridge's transfers do.
class FakeSource : public ByteSource {
 public:
  explicit FakeSource(std::vector<Piece> pieces, bool hold_after = false)
      : pieces_(std::move(pieces)), hold_after_(hold_after) {}
  // Hands out one prepared piece per call. Past the last one it answers with an empty piece marked
  // as the end or, with hold_after, not at all, which leaves the reader waiting.
  void read(std::function<void(Piece)> done) override {
    if (next_ == pieces_.size() && hold_after_) return;  // never answers
    Piece p = next_ < pieces_.size() ? pieces_[next_++] : Piece{"", true, std::nullopt};
    // The thread owns the callback and the piece and does not touch this object, so the source may
    // be gone before it runs.
    std::thread([done = std::move(done), p = std::move(p)] { done(p); }).detach();
  }
  void cancel() override { cancelled = true; }
  std::atomic<bool> cancelled{false};

 private:
  std::vector<Piece> pieces_;
  size_t next_ = 0;
  bool hold_after_;
};

// Reads a stream the way WebKit does: 8 KiB at a time, asynchronously on the main loop, until 0 or a failure.
struct PageRead {
  std::string bytes;
  std::optional<std::string> error;  // the failed read's message
  bool cancelled = false;            // it failed as cancelled
};

// Returns only once the stream has ended or failed. after_each gets the total number of bytes so
// far, not the size of the last read.
PageRead read_like_webkit(GInputStream* stream, GCancellable* cancellable = nullptr,
                          std::function<void(size_t)> after_each = {}) {
  // Lives on this stack frame and reaches the callbacks as a raw pointer. That holds because the
  // loop below runs until the last read has finished.
  struct Ctx {
    GInputStream* stream;
    GCancellable* cancellable;
    GMainLoop* loop;
    PageRead out;
    char buffer[8192];
    std::function<void(size_t)> after_each;
  } ctx{stream, cancellable, g_main_loop_new(nullptr, FALSE), {}, {}, std::move(after_each)};
  struct Chain {
    // A static member can name itself as the callback of the next read, which a lambda without
    // captures could not.
    static void on_read(GObject* s, GAsyncResult* res, gpointer data) {
      auto* c = static_cast<Ctx*>(data);
      GError* error = nullptr;
      gssize n = g_input_stream_read_finish(G_INPUT_STREAM(s), res, &error);
      if (error) {
        c->out.error = error->message;
        c->out.cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
      }
      // Covers the end, 0, and a failure, -1. No further read is started, so nothing uses the
      // context after the loop quits.
      if (n <= 0) return g_main_loop_quit(c->loop);
      c->out.bytes.append(c->buffer, static_cast<size_t>(n));
      if (c->after_each) c->after_each(c->out.bytes.size());
      g_input_stream_read_async(G_INPUT_STREAM(s), c->buffer, sizeof c->buffer, G_PRIORITY_DEFAULT, c->cancellable,
                                on_read, c);
    }
  };
  g_input_stream_read_async(stream, ctx.buffer, sizeof ctx.buffer, G_PRIORITY_DEFAULT, cancellable, Chain::on_read,
                            &ctx);
  g_main_loop_run(ctx.loop);
  g_main_loop_unref(ctx.loop);
  return std::move(ctx.out);
}

// Byte i is (i * 7 + salt) % 256, so salt 1 starts with 1, 8, 15. As 7 and 256 share no factor,
// all 256 values come before the pattern repeats, and a shifted or lost byte shows up.
std::string binary(size_t n, int salt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + salt) % 256);
  return s;
}

TEST(ByteStream, HandsOverEveryPieceByteForByte) {
  // Pieces larger and smaller than WebKit's reads, none a multiple of them, zero bytes included.
  const std::vector<std::string> parts = {binary((1u << 20) + 3, 0), binary(5, 1), binary(8192, 2), binary(100001, 3)};
  std::vector<Piece> pieces;
  std::string whole;
  for (const auto& p : parts) {
    pieces.push_back({p, false, std::nullopt});
    whole += p;
  }
  auto source = std::make_shared<FakeSource>(pieces);
  GInputStream* stream = tolv::webhost::byte_stream_new(source);
  auto got = read_like_webkit(stream);
  g_object_unref(stream);
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_EQ(got.bytes.size(), whole.size());
  // Compared as a bool so that a mismatch does not print more than a megabyte of binary.
  EXPECT_TRUE(got.bytes == whole) << "the bytes differ";
  EXPECT_FALSE(source->cancelled) << "a body read to its end is not cancelled";
}

TEST(ByteStream, AFailedPieceFailsTheReadAfterTheBytesBeforeIt) {
  // 20000 bytes need at least three reads of up to 8192. The failure sits in the piece after them,
  // so they all have to arrive before it is reported.
  auto source = std::make_shared<FakeSource>(std::vector<Piece>{
      {binary(20000, 0), false, std::nullopt},
      {"", false, "The request to example.com failed: transfer closed with 100 bytes remaining to read"}});
  GInputStream* stream = tolv::webhost::byte_stream_new(source);
  auto got = read_like_webkit(stream);
  g_object_unref(stream);
  ASSERT_TRUE(got.error) << "ended as a success after " << got.bytes.size() << " bytes";
  EXPECT_EQ(*got.error, "The request to example.com failed: transfer closed with 100 bytes remaining to read");
  EXPECT_EQ(got.bytes, binary(20000, 0));
}

TEST(ByteStream, APageThatLetsGoCancelsTheSource) {
  // Cancelled while a read waits for a piece that has not come.
  auto waiting = std::make_shared<FakeSource>(std::vector<Piece>{{binary(10000, 0), false, std::nullopt}}, true);
  GInputStream* stream = tolv::webhost::byte_stream_new(waiting);
  GCancellable* cancellable = g_cancellable_new();
  auto got = read_like_webkit(stream, cancellable, [&](size_t n) {
    // At 10000 bytes the only piece is used up. The idle callback can't run before this one
    // returns, and by then the next read has been started, so the cancel meets a read that is
    // waiting.
    if (n == 10000) g_idle_add([](gpointer c) {
      g_cancellable_cancel(G_CANCELLABLE(c));
      return G_SOURCE_REMOVE;
    }, cancellable);
  });
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.cancelled) << *got.error;
  EXPECT_TRUE(waiting->cancelled);
  g_object_unref(stream);

  // A read that comes already cancelled.
  auto late = std::make_shared<FakeSource>(std::vector<Piece>{{binary(10000, 0), false, std::nullopt}});
  stream = tolv::webhost::byte_stream_new(late);
  // The cancellable was never reset, so this read starts out cancelled; the source has to be told
  // even so.
  got = read_like_webkit(stream, cancellable);
  EXPECT_TRUE(got.cancelled);
  EXPECT_TRUE(late->cancelled);
  g_object_unref(stream);
  g_object_unref(cancellable);

  // Dropped after its first read, the rest unread.
  auto dropped = std::make_shared<FakeSource>(std::vector<Piece>{{binary(10000, 0), false, std::nullopt}}, true);
  stream = tolv::webhost::byte_stream_new(dropped);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  static char buffer[8192];
  g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
                            [](GObject* s, GAsyncResult* res, gpointer l) {
                              // The piece has 10000 bytes, so this read fills the buffer and 1808
                              // bytes remain in the stream.
                              EXPECT_EQ(g_input_stream_read_finish(G_INPUT_STREAM(s), res, nullptr), 8192);
                              g_main_loop_quit(static_cast<GMainLoop*>(l));
                            },
                            loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // Holding the stream with bytes unread cancels nothing; releasing the last reference does.
  EXPECT_FALSE(dropped->cancelled);
  g_object_unref(stream);
  EXPECT_TRUE(dropped->cancelled);
}

}  // namespace
