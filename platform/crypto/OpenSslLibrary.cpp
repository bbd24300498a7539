#include "platform/crypto/OpenSslLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/core/Exceptions.h"

namespace zenta {

namespace {

void* Open(const std::string& soname) {
  // Never closed: contexts and callbacks may outlive any owner here.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw EZentaException("Cannot load " + soname + ": " + (why ? why : "unknown error"));
  }
  return handle;
}

// Out of line, so that the forty resolutions stay small.
[[gnu::noinline]] void* Symbol(void* handle, const std::string& soname, const char* name) {
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    const char* why = ::dlerror();
    throw EZentaException("Cannot load " + std::string(name) + " from " + soname + ": " +
                          (why ? why : "symbol not found"));
  }
  return symbol;
}

template <typename F>
void Resolve(void* handle, const std::string& soname, const char* name, F& target) {
  target = reinterpret_cast<F>(Symbol(handle, soname, name));
}

// The library LOAD gives, loaded once; its error is kept and thrown again.
template <typename T, typename Load>
const T& Once(std::once_flag& once, T& library, std::string& error, Load load) {
  std::call_once(once, [&] {
    try {
      library = load();
    } catch (const EZentaException& e) {
      error = e.Message();
    }
  });
  if (!error.empty()) throw EZentaException(error);
  return library;
}

}  // namespace

TCryptoLibrary LoadCryptoLibrary(const std::string& soname) {
  void* handle = Open(soname);
  TCryptoLibrary l{};
  Resolve(handle, soname, "EVP_CIPHER_CTX_new", l.CipherCtxNew);
  Resolve(handle, soname, "EVP_CIPHER_CTX_free", l.CipherCtxFree);
  Resolve(handle, soname, "EVP_CIPHER_CTX_set_padding", l.CipherCtxSetPadding);
  Resolve(handle, soname, "EVP_CipherInit_ex", l.CipherInitEx);
  Resolve(handle, soname, "EVP_CipherUpdate", l.CipherUpdate);
  Resolve(handle, soname, "EVP_CipherFinal_ex", l.CipherFinalEx);
  Resolve(handle, soname, "EVP_aes_128_ecb", l.Aes128Ecb);
  Resolve(handle, soname, "EVP_Digest", l.Digest);
  Resolve(handle, soname, "EVP_sha256", l.Sha256);
  Resolve(handle, soname, "EVP_EncodeBlock", l.EncodeBlock);
  Resolve(handle, soname, "EVP_DecodeBlock", l.DecodeBlock);
  Resolve(handle, soname, "CRYPTO_free", l.Free);
  Resolve(handle, soname, "CRYPTO_get_ex_new_index", l.GetExNewIndex);
  Resolve(handle, soname, "BIO_s_mem", l.BioSMem);
  Resolve(handle, soname, "BIO_new", l.BioNew);
  Resolve(handle, soname, "BIO_ctrl", l.BioCtrl);
  Resolve(handle, soname, "BIO_free", l.BioFree);
  Resolve(handle, soname, "BN_bn2hex", l.BnBn2Hex);
  Resolve(handle, soname, "BN_free", l.BnFree);
  Resolve(handle, soname, "ASN1_INTEGER_to_BN", l.Asn1IntegerToBn);
  Resolve(handle, soname, "ASN1_TIME_print", l.Asn1TimePrint);
  Resolve(handle, soname, "X509_NAME_oneline", l.X509NameOneline);
  Resolve(handle, soname, "X509_get_subject_name", l.X509GetSubjectName);
  Resolve(handle, soname, "X509_get_issuer_name", l.X509GetIssuerName);
  Resolve(handle, soname, "X509_get0_notBefore", l.X509Get0NotBefore);
  Resolve(handle, soname, "X509_get0_notAfter", l.X509Get0NotAfter);
  Resolve(handle, soname, "X509_get0_serialNumber", l.X509Get0SerialNumber);
  Resolve(handle, soname, "X509_verify_cert_error_string", l.X509VerifyCertErrorString);
  Resolve(handle, soname, "X509_STORE_CTX_get_current_cert", l.X509StoreCtxGetCurrentCert);
  Resolve(handle, soname, "X509_STORE_CTX_get_error", l.X509StoreCtxGetError);
  Resolve(handle, soname, "X509_STORE_CTX_set_error", l.X509StoreCtxSetError);
  Resolve(handle, soname, "X509_STORE_CTX_get_error_depth", l.X509StoreCtxGetErrorDepth);
  Resolve(handle, soname, "X509_STORE_CTX_get_ex_data", l.X509StoreCtxGetExData);
  return l;
}

TSslLibrary LoadSslLibrary(const std::string& soname) {
  void* handle = Open(soname);
  TSslLibrary l{};
  Resolve(handle, soname, "SSL_CTX_get_ex_data", l.CtxGetExData);
  Resolve(handle, soname, "SSL_CTX_set_ex_data", l.CtxSetExData);
  Resolve(handle, soname, "SSL_CTX_get_verify_mode", l.CtxGetVerifyMode);
  Resolve(handle, soname, "SSL_CTX_set_verify", l.CtxSetVerify);
  Resolve(handle, soname, "SSL_get_SSL_CTX", l.GetSslCtx);
  Resolve(handle, soname, "SSL_get_ex_data_X509_STORE_CTX_idx", l.GetExDataX509StoreCtxIdx);
  return l;
}

const TCryptoLibrary& Crypto() {
  static std::once_flag once;
  static TCryptoLibrary library{};
  static std::string error;  // set once, read only afterwards
  return Once(once, library, error, [] { return LoadCryptoLibrary(CryptoLibraryName); });
}

const TSslLibrary& Ssl() {
  static std::once_flag once;
  static TSslLibrary library{};
  static std::string error;  // set once, read only afterwards
  return Once(once, library, error, [] { return LoadSslLibrary(SslLibraryName); });
}

}  // namespace zenta
