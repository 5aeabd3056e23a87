// A call as the page's message carries it: the command's name, its arguments and whether it holds this
// launch's token.
#pragma once
#include <string>
#include <string_view>

#include "shell/command.h"

namespace tolv::webhost {

struct PageCall {
  std::string cmd;   // empty when the message names none
  shell::Json args;  // always an object ({} when the message has none, or not an object)
  bool token_ok = false;
  // Why a message that names its command and holds the token can't be taken (its arguments are no JSON
  // text); empty when it can.
  std::string error;
};

// Reads one message text. The page script writes {"token":"…","cmd":"…","args":…} in that order, which is read
// where it lies, the arguments parsed once; any other text is parsed whole and answers the same.
PageCall read_page_call(std::string_view text, std::string_view token);

}  // namespace tolv::webhost
