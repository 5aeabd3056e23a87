#include "mail/smtp_client.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "mail/address.h"

namespace tolv::mail {

namespace {

constexpr size_t kMaxReplyLines = 512;

std::string base64(std::string_view in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += a[n >> 18], out += a[(n >> 12) & 63], out += a[(n >> 6) & 63], out += a[n & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    out += a[n >> 18], out += a[(n >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += a[n >> 18], out += a[(n >> 12) & 63], out += a[(n >> 6) & 63], out += '=';
  }
  return out;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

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
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
  return s.front() != '-' && s.front() != '.';
}

}  // namespace

std::string SmtpReply::text() const {
  std::string out;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    if (!out.empty()) out += ' ';
    out += l;
  }
  return out;
}

std::string default_ehlo_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0) {
    std::string name(buf);
    if (is_host_label_text(name)) return name;
  }
  return "[127.0.0.1]";
}

std::string smtp_data_block(std::string_view m) {
  std::string out;
  out.reserve(m.size() + m.size() / 50 + 8);
  bool line_start = true;
  for (size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < m.size() && m[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

SmtpClient::SmtpClient(TlsStream stream, SmtpSettings settings)
    : stream_(std::move(stream)), settings_(std::move(settings)) {}

SmtpClient::~SmtpClient() {
  if (!settings_.password.empty()) OPENSSL_cleanse(settings_.password.data(), settings_.password.size());
}

Error SmtpClient::stream_error(const std::string& detail) {
  shut_down_ = true;
  StreamFailure f = stream_.failure();
  stream_.close();
  switch (f) {
    case StreamFailure::resolve:
    case StreamFailure::connect:
      return fail("Connection error: " + detail);
    case StreamFailure::tls:
      return fail("tls error: " + detail);
    default:
      return fail("network error: " + detail);
  }
}

Result<SmtpReply> SmtpClient::read_reply() {
  if (shut_down_) return fail("transport has been shut down");
  SmtpReply reply;
  for (;;) {
    auto line = stream_.read_line();
    if (!line) return stream_error(line.error());
    const std::string& l = *line;
    bool digits = l.size() >= 3 && std::isdigit(static_cast<unsigned char>(l[0])) &&
                  std::isdigit(static_cast<unsigned char>(l[1])) && std::isdigit(static_cast<unsigned char>(l[2]));
    if (!digits || l[0] < '2' || l[0] > '5' || (l.size() > 3 && l[3] != ' ' && l[3] != '-')) {
      shut_down_ = true;
      stream_.close();
      return fail("response error: the server's answer could not be read");
    }
    int code = std::stoi(l.substr(0, 3));
    if (reply.code != 0 && code != reply.code) {
      shut_down_ = true;
      stream_.close();
      return fail("response error: the server's answer mixes reply codes");
    }
    reply.code = code;
    reply.lines.push_back(l.size() > 4 ? l.substr(4) : std::string());
    if (l.size() <= 3 || l[3] == ' ') return reply;
    if (reply.lines.size() > kMaxReplyLines) {
      shut_down_ = true;
      stream_.close();
      return fail("response error: the server's answer is too long");
    }
  }
}

Result<SmtpReply> SmtpClient::command(std::string_view line) {
  if (shut_down_) return fail("transport has been shut down");
  std::string out(line);
  out += "\r\n";
  if (auto w = stream_.write_all(out); !w) return stream_error(w.error());
  return read_reply();
}

Result<void> SmtpClient::ehlo() {
  TOLV_TRY(r, command("EHLO " + settings_.ehlo_name));
  if (r.code != 250) return reply_error(r);
  starttls_ = smtputf8_ = eightbit_ = false;
  auth_.clear();
  for (size_t i = 1; i < r.lines.size(); ++i) {
    std::string l = upper(r.lines[i]);
    // Keyword, then parameters separated by spaces ("AUTH PLAIN LOGIN"; old servers write "AUTH=PLAIN").
    std::string kw = l.substr(0, l.find_first_of(" ="));
    if (kw == "STARTTLS") starttls_ = true;
    else if (kw == "SMTPUTF8") smtputf8_ = true;
    else if (kw == "8BITMIME") eightbit_ = true;
    else if (kw == "AUTH" && l.size() > 5) {
      size_t p = 5;
      while (p < l.size()) {
        size_t e = l.find(' ', p);
        if (e == std::string::npos) e = l.size();
        if (e > p) auth_.push_back(l.substr(p, e - p));
        p = e + 1;
      }
    }
  }
  return {};
}

Result<void> SmtpClient::login() {
  auto offered = [&](const char* m) { return std::find(auth_.begin(), auth_.end(), m) != auth_.end(); };
  if (offered("PLAIN")) {
    std::string token = base64(std::string("\0", 1) + settings_.username + std::string("\0", 1) + settings_.password);
    TOLV_TRY(r, command("AUTH PLAIN " + token));
    if (r.code == 235) return {};
    if (r.code == 334) return fail("internal client error: Unexpected number of challenges");
    return reply_error(r);
  }
  if (offered("LOGIN")) {
    TOLV_TRY(r, command("AUTH LOGIN"));
    const std::string answers[] = {base64(settings_.username), base64(settings_.password)};
    size_t i = 0;
    while (r.code == 334) {
      if (i == 2) return fail("internal client error: Unexpected number of challenges");
      auto next = command(answers[i++]);
      if (!next) return fail(next.error());
      r = std::move(next).value();
    }
    if (r.code == 235 && i == 2) return {};
    if (r.code == 235) return fail("internal client error: Unexpected number of challenges");
    return reply_error(r);
  }
  return fail("internal client error: No compatible authentication mechanism was found");
}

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
    if (why == StreamFailure::tls) return fail("tls error: " + stream.error());
    return fail("Connection error: " + stream.error());
  }
  SmtpClient c(std::move(stream).value(), std::move(settings));
  TOLV_TRY(greeting, c.read_reply());
  if (greeting.code != 220) return reply_error(greeting);
  if (auto r = c.ehlo(); !r) return fail(r.error());
  if (c.settings_.security == SmtpSecurity::starttls) {
    if (!c.starttls_) return fail("internal client error: STARTTLS is not supported on this server");
    TOLV_TRY(r, c.command("STARTTLS"));
    if (r.code != 220) return reply_error(r);
    if (auto t = c.stream_.start_tls(); !t) return c.stream_error(t.error());
    // What the server said before the handshake no longer counts.
    if (auto e = c.ehlo(); !e) return fail(e.error());
  }
  if (auto l = c.login(); !l) return fail(l.error());
  return c;
}

Result<std::string> SmtpClient::send_mail(const std::string& from, const std::string& to, std::string_view message) {
  std::string params;
  if (has_non_ascii(from) || has_non_ascii(to)) {
    if (!smtputf8_)
      return fail("internal client error: Envelope contains non-ascii chars but server does not support SMTPUTF8");
    params += " SMTPUTF8";
  }
  if (has_non_ascii(message)) {
    if (!eightbit_)
      return fail("internal client error: Message contains non-ascii chars but server does not support 8BITMIME");
    params += " BODY=8BITMIME";
  }
  TOLV_TRY(mail, command("MAIL FROM:<" + from + ">" + params));
  if (mail.code / 100 != 2) return reply_error(mail);
  TOLV_TRY(rcpt, command("RCPT TO:<" + to + ">"));
  if (rcpt.code / 100 != 2) return reply_error(rcpt);
  TOLV_TRY(data, command("DATA"));
  if (data.code != 354) return reply_error(data);
  if (auto w = stream_.write_all(smtp_data_block(message)); !w) return stream_error(w.error());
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
  return r.code >= 200 && r.code < 300;
}

Result<void> SmtpClient::quit() {
  if (!shut_down_) stream_.set_io_timeout(settings_.quit_timeout);
  TOLV_TRY(r, command("QUIT"));
  shut_down_ = true;
  stream_.close();
  if (r.code / 100 != 2) return reply_error(r);
  return {};
}

}  // namespace tolv::mail
