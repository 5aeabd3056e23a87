/*
 * Speaks SMTP over a plain or TLS connection, from the greeting to QUIT. SmtpClient::open
 * connects, reads the greeting, sends EHLO, upgrades with STARTTLS where the settings ask for it
 * and logs in, so its caller receives a client ready for send_mail, noop and quit. Commands go
 * through command, which writes one line and hands over to read_reply. Two pieces of state tie the
 * methods together: ext_, taken from the latest EHLO answer and consulted by login and send_mail,
 * and shut_down_, set when the stream is closed, after which commands fail at once.
 */
#include "mail/smtp_client.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "mail/address.h"
#include "shell/base64.h"

namespace tolv::mail {

namespace {

// Bounds what one reply can take up, since a server could keep sending continuation lines; a 513th
// line ends the connection.
constexpr size_t kMaxReplyLines = 512;


// Sorts by the hundreds: 451 is transient, 550 is permanent, and a code outside 400 to 599, such
// as 250 where 354 was due, is an unexpected reply.
Error reply_error(const SmtpReply& r) {
  std::string code = std::to_string(r.code);
  std::string detail = r.text();
  if (r.code >= 400 && r.code < 500)
    return fail("transient error (" + code + ")" + (detail.empty() ? "" : ": " + detail));
  if (r.code >= 500 && r.code < 600)
    return fail("permanent error (" + code + ")" + (detail.empty() ? "" : ": " + detail));
  return fail("response error: unexpected reply " + code + (detail.empty() ? "" : " " + detail));
}

bool is_host_label_text(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  // unsigned char is needed because isalnum is undefined for negative values.
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
  return s.front() != '-' && s.front() != '.';
}

}  // namespace

std::string default_ehlo_name() {
  char buf[256] = {};
  // One byte less than the zeroed buffer, so a name that was cut off still ends in NUL.
  if (::gethostname(buf, sizeof buf - 1) == 0) {
    std::string name(buf);
    if (is_host_label_text(name)) return name;
  }
  // An address literal, which EHLO allows in place of a host name; "my_pc" ends up here because of
  // its underscore.
  return "[127.0.0.1]";
}

SmtpClient::SmtpClient(TlsStream stream, SmtpSettings settings)
    : stream_(std::move(stream)), settings_(std::move(settings)) {}

SmtpClient::~SmtpClient() {
  // A plain fill just before the memory is freed may be optimised away; OPENSSL_cleanse is not.
  if (!settings_.password.empty()) OPENSSL_cleanse(settings_.password.data(), settings_.password.size());
}

Error SmtpClient::stream_error(const std::string& detail) {
  shut_down_ = true;
  // Read before close, so the wording rests on the failure that ended the stream. Kinds without a
  // case of their own, such as a timeout, come out as network errors.
  StreamFailure f = stream_.failure();
  stream_.close();
  switch (f) {
    case StreamFailure::resolve:
    case StreamFailure::connect:
      return fail("Connection error: " + detail);
    case StreamFailure::tls:
    case StreamFailure::certificate:
      return fail("tls error: " + detail);
    default:
      return fail("network error: " + detail);
  }
}

// Collects one whole answer: "250-SIZE" and then "250 HELP" give code 250 with two lines. Replies
// of 4xx and 5xx are returned as successes too, so callers must check the code; an error here
// means the connection can't be used any more.
Result<SmtpReply> SmtpClient::read_reply(std::optional<std::string> first_line) {
  if (shut_down_) return fail("transport has been shut down");
  SmtpReply reply;
  for (;;) {
    // A greeting line already taken from the stream serves as the first line; the reset makes the
    // next round read from the stream.
    auto line = first_line ? Result<std::string>(std::move(*first_line)) : stream_.read_line();
    first_line.reset();
    if (!line) return stream_error(line.error());
    auto parsed = parse_reply_line(*line);
    const char* problem = nullptr;
    // reply.code is 0 until the first line is in, so that line can't count as a mix of codes.
    if (!parsed) problem = "response error: the server's answer could not be read";
    else if (reply.code != 0 && parsed->code != reply.code) problem = "response error: the server's answer mixes reply codes";
    else if (reply.lines.size() >= kMaxReplyLines) problem = "response error: the server's answer is too long";
    // Leftover lines of a bad answer could be taken for the reply to the next command, so the
    // connection is given up.
    if (problem) {
      shut_down_ = true;
      stream_.close();
      return fail(problem);
    }
    reply.code = parsed->code;
    reply.lines.push_back(std::move(parsed->text));
    if (parsed->last) return reply;
  }
}

Result<SmtpReply> SmtpClient::command(std::string_view line) {
  if (shut_down_) return fail("transport has been shut down");
  // The caller passes the line without its ending; text and CRLF go out in one write.
  std::string out(line);
  out += "\r\n";
  if (auto w = stream_.write_all(out); !w) return stream_error(w.error());
  return read_reply();
}

Result<void> SmtpClient::ehlo() {
  TOLV_TRY(r, command("EHLO " + settings_.ehlo_name));
  if (r.code != 250) return reply_error(r);
  // Replaces the earlier result whole, so what was offered before STARTTLS doesn't linger.
  ext_ = parse_ehlo(r);
  return {};
}

Result<void> SmtpClient::login() {
  auto offered = [&](const char* m) { return std::find(ext_.auth.begin(), ext_.auth.end(), m) != ext_.auth.end(); };
  // PLAIN is preferred when both are offered: it takes one command where LOGIN takes three.
  if (offered("PLAIN")) {
    // The length of 1 is needed, since a bare "\0" literal would read as an empty string. User "u"
    // with password "p" gives the bytes 0, u, 0, p, sent as "AHUAcA==".
    std::string token = shell::base64_encode(std::string("\0", 1) + settings_.username + std::string("\0", 1) + settings_.password);
    TOLV_TRY(r, command("AUTH PLAIN " + token));
    if (r.code == 235) return {};
    // The whole login was in the command already, so there is nothing left to answer a challenge
    // with.
    if (r.code == 334) return fail("internal client error: Unexpected number of challenges");
    return reply_error(r);
  }
  if (offered("LOGIN")) {
    TOLV_TRY(r, command("AUTH LOGIN"));
    const std::string answers[] = {shell::base64_encode(settings_.username), shell::base64_encode(settings_.password)};
    size_t i = 0;
    // The first 334 gets the user name and the second the password; the text of the prompts isn't
    // looked at. A third 334 finds i at 2 and fails.
    while (r.code == 334) {
      if (i == 2) return fail("internal client error: Unexpected number of challenges");
      auto next = command(answers[i++]);
      if (!next) return next.failure();
      r = std::move(next).value();
    }
    if (r.code == 235 && i == 2) return {};
    if (r.code == 235) return fail("internal client error: Unexpected number of challenges");
    return reply_error(r);
  }
  return fail("internal client error: No compatible authentication mechanism was found");
}

// The first line of the greeting on a plain connection. A server that says nothing for a while may be
// waiting for a TLS handshake: asked on a second connection, that is named at once instead of after the
// whole command time limit.
Result<std::string> SmtpClient::read_greeting_line() {
  auto probe = settings_.security_probe;
  // A probe as long as the full limit would leave no time to wait afterwards, so the greeting then
  // gets one ordinary read.
  bool probing = probe < settings_.command_timeout;
  if (probing) stream_.set_io_timeout(probe);
  auto line = stream_.read_line();
  stream_.set_io_timeout(settings_.command_timeout);
  if (probing && !line && stream_.failure() == StreamFailure::timeout) {
    if (TlsStream::answers_tls(settings_.host, settings_.port, probe)) {
      shut_down_ = true;
      stream_.close();
      return fail("tls error: port " + std::to_string(settings_.port) +
                  " began a TLS handshake instead of an SMTP greeting (it expects SSL/TLS, not STARTTLS)");
    }
    // The rest of the limit: with 60 seconds in all and a probe of 5, another 55. The time spent
    // on the second connection comes on top.
    stream_.set_io_timeout(settings_.command_timeout - probe);
    line = stream_.read_line();
    stream_.set_io_timeout(settings_.command_timeout);
  }
  if (!line) return stream_error(line.error());
  return line;
}

namespace {

// After a failed handshake on implicit TLS: true when the port greets in plain SMTP (a STARTTLS port).
bool greets_in_plain_text(const SmtpSettings& s) {
  StreamOptions opts;
  // Connecting and reading are each held to the shorter time, as this check runs after a failure
  // and just settles its wording.
  opts.connect_timeout = std::min(s.security_probe, s.connect_timeout);
  opts.io_timeout = opts.connect_timeout;
  auto plain = TlsStream::connect_plain(s.host, s.port, opts);
  if (!plain) return false;
  auto line = plain->read_line();
  // Matches "220-" as well, the first line of a longer greeting. Without a connection or a line
  // the answer is false, and the handshake error is reported by itself.
  return line && line->rfind("220", 0) == 0;
}

}  // namespace

Result<SmtpClient> SmtpClient::open(const SmtpSettings& in) {
  SmtpSettings settings = in;
  if (settings.ehlo_name.empty()) settings.ehlo_name = default_ehlo_name();
  StreamOptions opts;
  opts.connect_timeout = settings.connect_timeout;
  opts.io_timeout = settings.command_timeout;
  opts.max_line = 64 * 1024;
  StreamFailure why = StreamFailure::none;
  auto stream = settings.security == SmtpSecurity::implicit_tls
                    ? TlsStream::connect_tls(settings.host, settings.port, opts, &why)
                    : TlsStream::connect_plain(settings.host, settings.port, opts, &why);
  if (!stream) {
    if (why != StreamFailure::tls && why != StreamFailure::certificate)
      return fail("Connection error: " + stream.error());
    // A certificate problem means the port did speak TLS, so the plain check is made for handshake
    // failures alone.
    if (why == StreamFailure::tls && greets_in_plain_text(settings))
      return fail("tls error: port " + std::to_string(settings.port) + " greeted in plain text instead of starting TLS"
                  " (it expects STARTTLS, not SSL/TLS): " + stream.error());
    return fail("tls error: " + stream.error());
  }
  // settings has been moved from after this line; use c.settings_ below.
  SmtpClient c(std::move(stream).value(), std::move(settings));
  // Stays empty with implicit TLS, and read_reply then takes the greeting from the stream itself.
  std::optional<std::string> first;
  if (c.settings_.security == SmtpSecurity::starttls) {
    TOLV_TRY(line, c.read_greeting_line());
    first = std::move(line);
  }
  TOLV_TRY(greeting, c.read_reply(std::move(first)));
  if (greeting.code != 220) return reply_error(greeting);
  if (auto r = c.ehlo(); !r) return r.failure();
  if (c.settings_.security == SmtpSecurity::starttls) {
    // Nothing is sent in the clear instead: an answer without STARTTLS may have had it removed on the way.
    if (!c.ext_.starttls) return fail("tls error: STARTTLS was not offered in the server's answer to EHLO");
    // A refusal, or a "220" followed by plain text instead of a handshake, is what removing STARTTLS on the
    // way looks like too, so both are worded as its absence, with what came after.
    TOLV_TRY(r, c.command("STARTTLS"));
    if (r.code != 220)
      return fail("tls error: STARTTLS was not offered: the server refused it (" + std::to_string(r.code) + ")" +
                  (r.text().empty() ? "" : ": " + r.text()));
    if (auto t = c.stream_.start_tls(); !t) {
      // Network and certificate failures keep their own wording, since they don't suggest that
      // STARTTLS was missing.
      if (c.stream_.failure() != StreamFailure::tls) return c.stream_error(t.error());
      (void)c.stream_error(t.error());  // closes the connection
      return fail("tls error: STARTTLS was not offered: the server agreed to it but didn't start TLS (" +
                  t.error() + ")");
    }
    // What the server said before the handshake no longer counts.
    if (auto e = c.ehlo(); !e) return e.failure();
  }
  // With STARTTLS this has to follow the handshake and the second EHLO, so that the password goes
  // out encrypted and the mechanisms come from the encrypted answer.
  if (auto l = c.login(); !l) return l.failure();
  return c;
}

namespace {

// "12.4 MB", "800 KB": decimal units, as providers state their limits. Beside `other`, with as many more
// digits as it takes for two different sizes not to read the same.
std::string size_text(uint64_t bytes, uint64_t other) {
  // Kilobytes are rounded up, so 800,001 bytes reads "801 KB". From one extra digit on, sizes
  // below a megabyte are given in exact bytes.
  auto text = [](uint64_t b, int digits) {
    char buf[48];
    if (b >= 1'000'000)
      std::snprintf(buf, sizeof buf, "%.*f MB", digits + 1, static_cast<double>(b) / 1e6);
    else if (digits == 0)
      std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>((b + 999) / 1000));
    else
      std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(b));
    return std::string(buf);
  };
  // 12,440,000 beside 12,400,000 reads "12.4 MB" for both in the first round; the second gives
  // "12.44 MB" and "12.40 MB", so "12.44 MB" is returned.
  for (int digits = 0; digits < 5; ++digits)
    if (bytes == other || text(bytes, digits) != text(other, digits)) return text(bytes, digits);
  // Reached when five decimals still look alike, as for 12,000,001 and 12,000,002.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  return buf;
}

}  // namespace

Result<std::string> SmtpClient::send_mail(const std::string& from, const std::string& to, std::string_view message) {
  uint64_t octets = 0;
  std::string block = smtp_data_block(message, &octets);
  // Refused before a byte of it goes out, rather than after the whole upload.
  if (ext_.size && ext_.size_limit != 0 && octets > ext_.size_limit)
    return fail("The message is " + size_text(octets, ext_.size_limit) + " and the mail server takes at most " +
                size_text(ext_.size_limit, octets) +
                ", so it was not sent. Make the attachments smaller or fewer and send it again.");
  std::string params;
  // Declares the same count that was held against the limit above.
  if (ext_.size) params += " SIZE=" + std::to_string(octets);
  if (has_non_ascii(from) || has_non_ascii(to)) {
    if (!ext_.smtputf8)
      return fail("The address " + (has_non_ascii(to) ? to : from) +
                  " has letters outside plain ASCII, and the mail server doesn't support SMTPUTF8, which such an "
                  "address needs, so the message was not sent. Use a plain ASCII address if there is one. "
                  "internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8");
    // Goes on MAIL FROM even when the recipient's address is the one outside ASCII.
    params += " SMTPUTF8";
  }
  if (has_non_ascii(message)) {
    if (!ext_.eightbitmime)
      return fail("internal client error: Message contains non-ascii chars but server does not support 8BITMIME");
    params += " BODY=8BITMIME";
  }
  // SMTP fixes the order MAIL, RCPT, DATA, and a refusal at one step returns before the next is
  // sent.
  TOLV_TRY(mail, command("MAIL FROM:<" + from + ">" + params));
  if (mail.code / 100 != 2) return reply_error(mail);
  TOLV_TRY(rcpt, command("RCPT TO:<" + to + ">"));
  if (rcpt.code / 100 != 2) return reply_error(rcpt);
  TOLV_TRY(data, command("DATA"));
  // 354 is the go-ahead for the message text; a 2xx here would not be one.
  if (data.code != 354) return reply_error(data);
  if (auto w = stream_.write_all(block); !w) return stream_error(w.error());
  // Waiting for the verdict has its own limit, while the upload above still runs under the command
  // limit. The command limit is put back before the result is examined, so later commands get it
  // on either path.
  stream_.set_io_timeout(settings_.data_timeout);
  auto verdict = read_reply();
  stream_.set_io_timeout(settings_.command_timeout);
  if (!verdict) {
    // The data went out; without the server's verdict nobody knows whether it was taken.
    return fail(verdict.error() + " (after the message was sent; it may or may not have been delivered)");
  }
  // Any 2xx means the server took it; anything else means it did not.
  if (verdict->code / 100 != 2) return reply_error(*verdict);
  return verdict->text();
}

Result<bool> SmtpClient::noop() {
  TOLV_TRY(r, command("NOOP"));
  // false means the server answered with a code other than 2xx; an error means there was no usable
  // answer.
  return r.code >= 200 && r.code < 300;
}

Result<void> SmtpClient::quit() {
  // On a closed stream there is no limit to set, and command below reports the shutdown.
  if (!shut_down_) stream_.set_io_timeout(settings_.quit_timeout);
  TOLV_TRY(r, command("QUIT"));
  // Closing comes before the code is examined, so a refused QUIT ends the connection too.
  shut_down_ = true;
  stream_.close();
  if (r.code / 100 != 2) return reply_error(r);
  return {};
}

}  // namespace tolv::mail
