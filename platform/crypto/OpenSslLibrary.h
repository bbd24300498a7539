// OpenSSL, opened with dlopen at the first call to Crypto() or Ssl() rather
// than linked: only the client check-in, the machine identifier and the
// downloader's certificate check use it, and linking it maps libcrypto
// (some 1.5 MB resident) into every process at start.
// libcrypto and libssl are opened separately, each once and thread-safely;
// the check-in never opens libssl. A program or test that links OpenSSL
// itself, or libcurl that loads it for TLS, gets the same libraries (same
// sonames), loaded once. The headers give the types and constants; the
// members are the exported functions, not the headers' macros
// (OPENSSL_free is Free with a file and line, BIO_get_mem_data is BioCtrl).
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace zenta {

// libcrypto's functions: CipherCtxNew is EVP_CIPHER_CTX_new, BioNew
// BIO_new, X509GetSubjectName X509_get_subject_name, and so on.
struct TCryptoLibrary {
  // Ciphers, digests and Base64.
  decltype(&::EVP_CIPHER_CTX_new) CipherCtxNew;
  decltype(&::EVP_CIPHER_CTX_free) CipherCtxFree;
  decltype(&::EVP_CIPHER_CTX_set_padding) CipherCtxSetPadding;
  decltype(&::EVP_CipherInit_ex) CipherInitEx;
  decltype(&::EVP_CipherUpdate) CipherUpdate;
  decltype(&::EVP_CipherFinal_ex) CipherFinalEx;
  decltype(&::EVP_aes_128_ecb) Aes128Ecb;
  decltype(&::EVP_Digest) Digest;
  decltype(&::EVP_sha256) Sha256;
  decltype(&::EVP_EncodeBlock) EncodeBlock;
  decltype(&::EVP_DecodeBlock) DecodeBlock;
  // Memory, BIOs, numbers and ex_data indexes.
  decltype(&::CRYPTO_free) Free;
  decltype(&::CRYPTO_get_ex_new_index) GetExNewIndex;
  decltype(&::BIO_s_mem) BioSMem;
  decltype(&::BIO_new) BioNew;
  decltype(&::BIO_ctrl) BioCtrl;
  decltype(&::BIO_free) BioFree;
  decltype(&::BN_bn2hex) BnBn2Hex;
  decltype(&::BN_free) BnFree;
  decltype(&::ASN1_INTEGER_to_BN) Asn1IntegerToBn;
  decltype(&::ASN1_TIME_print) Asn1TimePrint;
  // Certificates and their verification.
  decltype(&::X509_NAME_oneline) X509NameOneline;
  decltype(&::X509_get_subject_name) X509GetSubjectName;
  decltype(&::X509_get_issuer_name) X509GetIssuerName;
  decltype(&::X509_get0_notBefore) X509Get0NotBefore;
  decltype(&::X509_get0_notAfter) X509Get0NotAfter;
  decltype(&::X509_get0_serialNumber) X509Get0SerialNumber;
  decltype(&::X509_verify_cert_error_string) X509VerifyCertErrorString;
  decltype(&::X509_STORE_CTX_get_current_cert) X509StoreCtxGetCurrentCert;
  decltype(&::X509_STORE_CTX_get_error) X509StoreCtxGetError;
  decltype(&::X509_STORE_CTX_set_error) X509StoreCtxSetError;
  decltype(&::X509_STORE_CTX_get_error_depth) X509StoreCtxGetErrorDepth;
  decltype(&::X509_STORE_CTX_get_ex_data) X509StoreCtxGetExData;
};

// libssl's functions, the few a certificate check on a connection needs:
// CtxGetExData is SSL_CTX_get_ex_data, GetSslCtx SSL_get_SSL_CTX, and so on.
struct TSslLibrary {
  decltype(&::SSL_CTX_get_ex_data) CtxGetExData;
  decltype(&::SSL_CTX_set_ex_data) CtxSetExData;
  decltype(&::SSL_CTX_get_verify_mode) CtxGetVerifyMode;
  decltype(&::SSL_CTX_set_verify) CtxSetVerify;
  decltype(&::SSL_get_SSL_CTX) GetSslCtx;
  decltype(&::SSL_get_ex_data_X509_STORE_CTX_idx) GetExDataX509StoreCtxIdx;
};

// The sonames opened.
inline constexpr const char* CryptoLibraryName = "libcrypto.so.3";
inline constexpr const char* SslLibraryName = "libssl.so.3";

// Open the library SONAME and resolve the functions; throw EZentaException
// naming the library and the loader's error when any of it fails. Crypto()
// and Ssl() do this once.
TCryptoLibrary LoadCryptoLibrary(const std::string& soname);
TSslLibrary LoadSslLibrary(const std::string& soname);

// The loaded libraries. Throw EZentaException naming the library and the
// loader's error when it or one of its functions cannot be loaded; the next
// call tries no more and throws the same. Once one has returned, it never
// throws again, so a callback called from C may use it.
const TCryptoLibrary& Crypto();
const TSslLibrary& Ssl();

}  // namespace zenta
