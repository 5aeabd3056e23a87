// Writing answers straight as JSON text: bulk rows and body chunks skip building a JSON tree.
#pragma once
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/json_string.h"

namespace tolv::bridges {

// Appends s as a JSON string; bytes that are not UTF-8 become U+FFFD, as the JSON writer does elsewhere.
using shell::append_json_string;

// Appends a number the way the page reads it back exactly (non-finite values as null).
void append_json_number(std::string& out, double v);

// Answers with JSON text already written.
template <class R>
void resolve_with_text(R& responder, std::string text) {
  if constexpr (requires { responder.resolve_json(std::move(text)); })
    responder.resolve_json(std::move(text));
  else
    responder.resolve(shell::Json::parse(text));
}

}  // namespace tolv::bridges
