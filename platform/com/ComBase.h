// The basic types of our class-activation layer: result codes, class and
// interface identifiers, the base interface with reference counting, and a
// smart pointer. Result codes, activation contexts and identifiers keep the
// values Windows gives them, so that code and stored registrations read as
// they would there.
//
// Thread-safety: identifiers and result codes are plain values; the reference
// count of TComObject is atomic, the object behind it follows its own rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/core/Exceptions.h"

namespace zenta {

using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
// A Win32 error code carried as a result code (facility 7).
constexpr HRESULT HResultFromWin32(uint32_t code) {
  return code == 0 ? 0 : MakeHResult((code & 0xFFFF) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT CO_S_NOTALLINTERFACES = MakeHResult(0x00080012);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
// What an activation gets when no server process can be started.
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHResult(0x80080005);
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;

// Activation contexts.
constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr uint32_t CLSCTX_ACTIVATE_32_BIT_SERVER = 0x40000;
constexpr uint32_t CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0, Data3 = 0;
  uint8_t Data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
  friend auto operator<=>(const GUID&, const GUID&) = default;
};
using CLSID = GUID;
using IID = GUID;

// "{00000000-0000-0000-C000-000000000046}" (braces optional on input,
// hexadecimal digits in either case). False for anything else.
bool TryStringToGUID(std::string_view text, GUID& out);
// Upper-case hexadecimal with braces, as the registry keeps class ids.
std::string GUIDToString(const GUID& id);
// Raises EConvertError "'%s' is not a valid GUID value" for a malformed text.
GUID StringToGUID(std::string_view text);
// The system's parser: CO_E_CLASSSTRING for a text that is not a braced GUID.
HRESULT CLSIDFromString(std::string_view text, CLSID& out);

extern const IID IID_IUnknown;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// An interface type derives from IUnknown and names its identifier:
// static const IID& Iid().
template <typename I>
concept ComInterface = std::is_base_of_v<IUnknown, I> && requires {
  { I::Iid() } -> std::convertible_to<const IID&>;
};

// Holds one reference; Release on destruction.
template <typename I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already owns.
  static ComPtr Attach(I* p) {
    ComPtr r;
    r.FPtr = p;
    return r;
  }
  ComPtr(const ComPtr& o) : FPtr(o.FPtr) {
    if (FPtr) FPtr->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (I* p = std::exchange(FPtr, nullptr)) p->Release();
  }
  I* Get() const { return FPtr; }
  I* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  // For out-parameters: releases what is held and gives the slot.
  void** Receive() {
    Reset();
    return reinterpret_cast<void**>(&FPtr);
  }
  template <typename J>
  HRESULT As(ComPtr<J>& out) const {
    if (!FPtr) return E_POINTER;
    return FPtr->QueryInterface(J::Iid(), out.Receive());
  }

 private:
  I* FPtr = nullptr;
};

// A reference-counted object implementing the given interfaces (each derives
// from IUnknown without virtual inheritance, so that every interface pointer
// is also a valid IUnknown pointer, as callers of QueryInterface expect).
// IUnknown is answered with the first interface. Made with new; the last
// Release deletes it.
template <ComInterface First, ComInterface... More>
class TComObject : public First, public More... {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    void* p = nullptr;
    if (iid == IID_IUnknown || iid == First::Iid())
      p = static_cast<First*>(this);
    else
      ((p == nullptr && iid == More::Iid() ? (p = static_cast<More*>(this)) : nullptr), ...);
    *object = p;
    if (!p) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++FRefCount; }
  uint32_t Release() override {
    uint32_t left = --FRefCount;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~TComObject() = default;

 private:
  std::atomic<uint32_t> FRefCount{0};
};

// Makes an object and gives its IUnknown with one reference.
template <typename T, typename... Args>
ComPtr<IUnknown> MakeComObject(Args&&... args) {
  ComPtr<IUnknown> r;
  (new T(std::forward<Args>(args)...))->QueryInterface(IID_IUnknown, r.Receive());
  return r;
}

// A failed result code as an exception (the platform's OLE error).
class EOleSysError : public Exception {
 public:
  explicit EOleSysError(HRESULT code);
  HRESULT ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "EOleSysError"; }

 private:
  HRESULT FErrorCode;
};
// Raises EOleSysError for a failed code; returns a successful one.
HRESULT OleCheck(HRESULT hr);

}  // namespace zenta
