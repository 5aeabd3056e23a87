// Builds an outgoing message (headers, text/HTML alternative, attachments) as MIME bytes, after checking
// every header value and address it receives.
#pragma once
#include <string>

#include "mail/address.h"
#include "shell/records.h"
#include "shell/result.h"

namespace tolv::mail {

struct BuiltMessage {
  Mailbox from;
  Mailbox to;
  std::string bytes;  // the whole message, CRLF line endings
};

// "fromName <fromEmail>" as one mailbox, or "Sender address looks wrong: " and the reason.
Result<Mailbox> sender_mailbox(const shell::SmtpConfig& config);

// The message of smtp_send, or the first problem found as one sentence. Nothing is sent here.
Result<BuiltMessage> build_message(const shell::SmtpConfig& config, const shell::OutgoingEmail& email);

}  // namespace tolv::mail
