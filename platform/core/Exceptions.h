// Exception classes of the platform and of the library. Every error the
// system raises derives from zenta::Exception, which carries the message text
// that event-log entries and error answers show.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace zenta {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }
  // The class name as the platform shows it in reports ("EZentaException").
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string FMessage;
};

#define ZENTA_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// The library's exception: one extra 32-bit code, 0 unless given.
class EZentaException : public Exception {
 public:
  explicit EZentaException(std::string message, uint32_t errorCode = 0)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  uint32_t ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "EZentaException"; }

 private:
  uint32_t FErrorCode;
};

// An operating-system error with its Win32 error code (see Win32Error.h).
class EOSError : public Exception {
 public:
  EOSError(std::string message, uint32_t errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  uint32_t ErrorCode() const noexcept { return FErrorCode; }
  const char* ClassName() const noexcept override { return "EOSError"; }

 private:
  uint32_t FErrorCode;
};

ZENTA_EXCEPTION(EAbort, Exception);  // the silent exception: never reported
ZENTA_EXCEPTION(EParserError, Exception);
ZENTA_EXCEPTION(EConvertError, Exception);
ZENTA_EXCEPTION(EInvalidOperation, Exception);
ZENTA_EXCEPTION(EInvalidCast, Exception);
ZENTA_EXCEPTION(EAssertionFailed, Exception);
ZENTA_EXCEPTION(EListError, Exception);
ZENTA_EXCEPTION(EComponentError, Exception);
ZENTA_EXCEPTION(EClassNotFound, Exception);
ZENTA_EXCEPTION(EFilerError, Exception);
ZENTA_EXCEPTION(EClassFiler, Exception);
ZENTA_EXCEPTION(EIniFileException, Exception);
ZENTA_EXCEPTION(EFOpenError, EFilerError);
ZENTA_EXCEPTION(ERegistryException, Exception);
ZENTA_EXCEPTION(ERegisteredConst, Exception);
ZENTA_EXCEPTION(ERedeclaredConst, ERegisteredConst);
ZENTA_EXCEPTION(EUndefinedConst, ERegisteredConst);

// Raises EOSError for a Win32 error code with the system's text for it.
[[noreturn]] void RaiseLastOSError(uint32_t win32Code);
// Raises EOSError for the calling thread's errno, mapped to a Win32 code.
[[noreturn]] void RaiseLastOSErrorFromErrno();

}  // namespace zenta
