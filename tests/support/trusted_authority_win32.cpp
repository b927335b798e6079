/*
 * Decodes a PEM certificate to DER, adds it to the current user's Root store and takes it out
 * again on destruction. The DER bytes stay in der_ because the destructor finds the stored
 * certificate by them. added_ becomes true only when the store accepts the certificate, so after
 * an early return there is nothing to undo.
 */
#include "support/trusted_authority_win32.hpp"

// wincrypt.h after windows.h.
#include <windows.h>

#include <wincrypt.h>

namespace xhs::test {

TrustedAuthority::TrustedAuthority(std::string_view pem) {
  DWORD size = 0;
  // With a null buffer the call only reports the decoded size; the second call fills der_.
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return;
  }
  der_.resize(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der_.data()), &size, nullptr, nullptr)) {
    return;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return;
  added_ = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                            reinterpret_cast<const BYTE*>(der_.data()), size,
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
}

TrustedAuthority::~TrustedAuthority() {
  if (!added_) return;
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return;
  // This context belongs to no store; it serves as the search key for CERT_FIND_EXISTING, and is
  // freed separately from the match.
  PCCERT_CONTEXT wanted =
      CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                   static_cast<DWORD>(der_.size()));
  if (wanted) {
    if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, wanted, nullptr)) {
      CertDeleteCertificateFromStore(found);  // frees found
    }
    CertFreeCertificateContext(wanted);
  }
  CertCloseStore(store, 0);
}

}  // namespace xhs::test
