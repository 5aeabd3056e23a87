// What a bridge plugs into the window layer: a named group of operations and an optional page script.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"
#include "shell/result.h"

namespace tolv::webhost {

using shell::Json;

// One call of a bridge operation, e.g. "plugin:sql|execute" arrives as bridge "sql", op "execute".
struct BridgeCall {
  std::string bridge;
  std::string op;
  Json args;             // always an object
  std::string window;    // the calling window's label ("main")
  std::string page_url;  // the calling page's address
  shell::AppHandle app;
  shell::Responder responder;  // answer exactly once, from any thread
};

inline constexpr const char* kScheme = "tolv";
inline constexpr const char* kOrigin = "tolv://localhost";

// Bodies a bridge hands the page as bytes rather than inside call answers: the page reads
// kOrigin + kBytesPath + "<bridge>/<op>?<query>" with fetch(). The permission list admits such a read as it
// admits the call "plugin:<bridge>|<op>"; the query's fields become the call's text arguments.
inline constexpr const char* kBytesPath = "/.bridge/";

// One body being read; the window layer pulls its pieces as the page takes them.
class ByteSource {
 public:
  struct Piece {
    std::string bytes;
    bool end = false;                  // no more bytes: the body is complete
    std::optional<std::string> error;  // the body failed; the page's read fails rather than ending short
    ErrorKind error_kind = ErrorKind::plain;
  };
  virtual ~ByteSource() = default;
  // Asks for the next piece; `done` runs once, on any thread, maybe before read returns. One read at a time.
  virtual void read(std::function<void(Piece)> done) = 0;
  // The page let go of the body before its end.
  virtual void cancel() = 0;
};

struct Bridge {
  std::string name;                              // "http", "sql", "opener", "notification", "updater", "process"
  std::function<void(BridgeCall&)> handle;       // runs on the GTK main thread; long work must move off it
  std::string page_script;                       // injected into the app's top frame at document start, may be empty
  // Opens a body for the page (main thread) once the permission list has admitted the read; may be empty.
  // The call carries no responder: the answer is the source or the refusal.
  std::function<Result<std::shared_ptr<ByteSource>>(const BridgeCall&)> open_bytes = nullptr;
};

// The window layer's own groups ("app", "event", "window", "path", ...) use the same shape.
using CoreHandler = std::function<void(BridgeCall&)>;

// Decides, before any bridge sees it, whether a window may call an operation (the permission list).
// Answers the refusal text to hand back, or nothing when the call is allowed.
using AccessCheck = std::function<std::optional<std::string>(const BridgeCall&)>;

}  // namespace tolv::webhost
