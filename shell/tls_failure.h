// What went wrong in a TLS connection that failed, told apart by the certificate check's own result, so that
// each case gets its own advice (an expired certificate is not a wrong host name).
#pragma once
#include <string>
#include <string_view>

namespace tolv::shell {

enum class TlsFailure {
  expired,        // the certificate's end date has passed
  not_yet_valid,  // its start date is still to come (often this computer's clock)
  wrong_name,     // it is for another name than the one connected to
  untrusted,      // no trusted authority signed it (self-signed, unknown issuer)
  handshake,      // the handshake itself broke off: not TLS, cut, or no common protocol
};

// From whether the peer's verification was what failed and its result as OpenSSL numbers it (X509_V_ERR_*).
// A chain that verified (0) or the 1 libcurl records when its own host-name check fails is a wrong name.
inline TlsFailure tls_failure_of(bool verification_failed, long verify_result) {
  if (!verification_failed) return TlsFailure::handshake;
  switch (verify_result) {
    case 9: return TlsFailure::not_yet_valid;  // X509_V_ERR_CERT_NOT_YET_VALID
    case 10: return TlsFailure::expired;       // X509_V_ERR_CERT_HAS_EXPIRED
    case 0:
    case 1:
    case 62: return TlsFailure::wrong_name;    // X509_V_ERR_HOSTNAME_MISMATCH
    default: return TlsFailure::untrusted;
  }
}

// The part of the sentence that says what is wrong with the certificate ("its certificate has expired").
inline std::string_view certificate_problem(TlsFailure f) {
  switch (f) {
    case TlsFailure::expired: return "its certificate has expired";
    case TlsFailure::not_yet_valid: return "its certificate is not valid yet";
    case TlsFailure::wrong_name: return "its certificate is for another name";
    case TlsFailure::untrusted: return "its certificate isn't signed by an authority this computer trusts";
    case TlsFailure::handshake: break;
  }
  return "the TLS handshake broke off";
}

}  // namespace tolv::shell
