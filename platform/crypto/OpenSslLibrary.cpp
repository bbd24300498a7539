/*
 * Fills two tables of function pointers from OpenSSL's shared libraries at run time. Each loader
 * opens one library and looks up its table's entries by exported name; the accessors run their
 * loader once, keep the table in a static and hand out a reference. Each library has its own flag,
 * table and error text, so a failure to load libssl does not mark libcrypto as failed.
 */
#include "platform/crypto/OpenSslLibrary.h"

#include <mutex>
#include <string>

#include "platform/core/DynamicLibrary.h"
#include "platform/core/Exceptions.h"

namespace zenta {

// Returns the table only after the last lookup has succeeded; a failure throws, so no caller sees
// a half-filled one. The handle is not closed here: closing it could unmap the code the pointers
// lead to.
TCryptoLibrary LoadCryptoLibrary(const std::string& soname) {
  void* handle = OpenDynamicLibrary(soname);
  TCryptoLibrary l{};
  ResolveSymbol(handle, soname, "EVP_CIPHER_CTX_new", l.CipherCtxNew);
  ResolveSymbol(handle, soname, "EVP_CIPHER_CTX_free", l.CipherCtxFree);
  ResolveSymbol(handle, soname, "EVP_CIPHER_CTX_set_padding", l.CipherCtxSetPadding);
  ResolveSymbol(handle, soname, "EVP_CipherInit_ex", l.CipherInitEx);
  ResolveSymbol(handle, soname, "EVP_CipherUpdate", l.CipherUpdate);
  ResolveSymbol(handle, soname, "EVP_CipherFinal_ex", l.CipherFinalEx);
  ResolveSymbol(handle, soname, "EVP_aes_128_ecb", l.Aes128Ecb);
  ResolveSymbol(handle, soname, "EVP_Digest", l.Digest);
  ResolveSymbol(handle, soname, "EVP_sha256", l.Sha256);
  ResolveSymbol(handle, soname, "EVP_EncodeBlock", l.EncodeBlock);
  ResolveSymbol(handle, soname, "EVP_DecodeBlock", l.DecodeBlock);
  ResolveSymbol(handle, soname, "CRYPTO_free", l.Free);
  ResolveSymbol(handle, soname, "CRYPTO_get_ex_new_index", l.GetExNewIndex);
  ResolveSymbol(handle, soname, "BIO_s_mem", l.BioSMem);
  ResolveSymbol(handle, soname, "BIO_new", l.BioNew);
  ResolveSymbol(handle, soname, "BIO_ctrl", l.BioCtrl);
  ResolveSymbol(handle, soname, "BIO_free", l.BioFree);
  ResolveSymbol(handle, soname, "BN_bn2hex", l.BnBn2Hex);
  ResolveSymbol(handle, soname, "BN_free", l.BnFree);
  ResolveSymbol(handle, soname, "ASN1_INTEGER_to_BN", l.Asn1IntegerToBn);
  ResolveSymbol(handle, soname, "ASN1_TIME_print", l.Asn1TimePrint);
  ResolveSymbol(handle, soname, "X509_NAME_oneline", l.X509NameOneline);
  // This entry and the next have the same function type, so swapping their names would compile and
  // load, and then give the issuer as the subject.
  ResolveSymbol(handle, soname, "X509_get_subject_name", l.X509GetSubjectName);
  ResolveSymbol(handle, soname, "X509_get_issuer_name", l.X509GetIssuerName);
  ResolveSymbol(handle, soname, "X509_get0_notBefore", l.X509Get0NotBefore);
  ResolveSymbol(handle, soname, "X509_get0_notAfter", l.X509Get0NotAfter);
  ResolveSymbol(handle, soname, "X509_get0_serialNumber", l.X509Get0SerialNumber);
  ResolveSymbol(handle, soname, "X509_verify_cert_error_string", l.X509VerifyCertErrorString);
  ResolveSymbol(handle, soname, "X509_STORE_CTX_get_current_cert", l.X509StoreCtxGetCurrentCert);
  ResolveSymbol(handle, soname, "X509_STORE_CTX_get_error", l.X509StoreCtxGetError);
  ResolveSymbol(handle, soname, "X509_STORE_CTX_set_error", l.X509StoreCtxSetError);
  ResolveSymbol(handle, soname, "X509_STORE_CTX_get_error_depth", l.X509StoreCtxGetErrorDepth);
  ResolveSymbol(handle, soname, "X509_STORE_CTX_get_ex_data", l.X509StoreCtxGetExData);
  return l;
}

// libssl depends on libcrypto, so opening it brings libcrypto into the process as well, but the
// table behind Crypto() stays unfilled until that is called.
TSslLibrary LoadSslLibrary(const std::string& soname) {
  void* handle = OpenDynamicLibrary(soname);
  TSslLibrary l{};
  ResolveSymbol(handle, soname, "SSL_CTX_get_ex_data", l.CtxGetExData);
  ResolveSymbol(handle, soname, "SSL_CTX_set_ex_data", l.CtxSetExData);
  ResolveSymbol(handle, soname, "SSL_CTX_get_verify_mode", l.CtxGetVerifyMode);
  ResolveSymbol(handle, soname, "SSL_CTX_set_verify", l.CtxSetVerify);
  ResolveSymbol(handle, soname, "SSL_get_SSL_CTX", l.GetSslCtx);
  // The index under which libssl stores the SSL object in a verification context. A verify
  // callback can pass it to X509StoreCtxGetExData to reach the connection, and from there
  // GetSslCtx gives the context.
  ResolveSymbol(handle, soname, "SSL_get_ex_data_X509_STORE_CTX_idx", l.GetExDataX509StoreCtxIdx);
  return l;
}

// The table is plain pointers without a destructor, so the reference stays good to the end of the
// process.
const TCryptoLibrary& Crypto() {
  static std::once_flag once;
  static TCryptoLibrary library{};
  static std::string error;  // set once, read only afterwards
  return LoadOnce(once, library, error, [] { return LoadCryptoLibrary(CryptoLibraryName); });
}

const TSslLibrary& Ssl() {
  static std::once_flag once;
  static TSslLibrary library{};
  static std::string error;  // set once, read only afterwards
  return LoadOnce(once, library, error, [] { return LoadSslLibrary(SslLibraryName); });
}

}  // namespace zenta
