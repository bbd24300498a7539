/*
 * Turns failure numbers into text and exceptions. An errno is first mapped to a Win32 code, the
 * code is looked up in a fixed table of English sentences, and the result is thrown as an EOSError
 * that carries both text and code. Callers can enter at any stage: with errno, with a code they
 * already have, or for the text alone. The functions keep no state of their own.
 */
#include "platform/core/Win32Error.h"

#include <cerrno>
#include <cstdio>

#include "platform/core/Exceptions.h"

namespace zenta {

// The texts are fixed, so they do not vary with the locale. None ends in a line break, so a caller
// can place one inside a longer message, as RaiseLastOSError does.
std::string SysErrorMessage(uint32_t code) {
  using namespace win32;
  switch (code) {
    case ERROR_SUCCESS:
      return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION:
      return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case ERROR_WRITE_FAULT:
      return "The system cannot write to the specified device.";
    case ERROR_READ_FAULT:
      return "The system cannot read from the specified device.";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.";
    case ERROR_LOCK_VIOLATION:
      return "The process cannot access the file because another process has locked a portion of "
             "the file.";
    case ERROR_NOT_SUPPORTED:
      return "The request is not supported.";
    case ERROR_BAD_NETPATH:
      return "The network path was not found.";
    case ERROR_FILE_EXISTS:
      return "The file exists.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk.";
    case ERROR_INVALID_NAME:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_DIR_NOT_EMPTY:
      return "The directory is not empty.";
    case ERROR_ALREADY_EXISTS:
      return "Cannot create a file when that file already exists.";
    case ERROR_BAD_EXE_FORMAT:
      return "%1 is not a valid Win32 application.";
    case ERROR_MORE_DATA:
      return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
      return "No more data is available.";
    case ERROR_BADKEY:
      return "The configuration registry key is invalid.";
    case ERROR_CANTOPEN:
      return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD:
      return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE:
      return "The configuration registry key could not be written.";
    case ERROR_REGISTRY_CORRUPT:
      return "The registry is corrupted. The structure of one of the files containing registry "
             "data is corrupted, or the system's memory image of the file is corrupted, or the "
             "file could not be recovered because the alternate copy or log was absent or "
             "corrupted.";
    case ERROR_EVENTLOG_FILE_CORRUPT:
      return "The event log file is corrupted.";
    case ERROR_KEY_DELETED:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_INVALID_SERVICE_CONTROL:
      return "The requested control is not valid for this service.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_NO_THREAD:
      return "A thread could not be created for the service.";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "An instance of the service is already running.";
    case ERROR_INVALID_SERVICE_ACCOUNT:
      return "The account name is invalid or does not exist, or the password is invalid for the "
             "account name specified.";
    case ERROR_SERVICE_DISABLED:
      return "The service cannot be started, either because it is disabled or because it has no "
             "enabled devices associated with it.";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE:
      return "The service has not been started.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      return "The service process could not connect to the service controller.";
    case ERROR_EXCEPTION_IN_SERVICE:
      return "An exception occurred in the service when handling the control request.";
    case ERROR_SERVICE_SPECIFIC_ERROR:
      return "The service has returned a service-specific error code.";
    case ERROR_PROCESS_ABORTED:
      return "The process terminated unexpectedly.";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS:
      return "The specified service already exists.";
    case ERROR_CANCELLED:
      return "The operation was canceled by the user.";
    case ERROR_TIMEOUT:
      return "This operation returned because the timeout period expired.";
    default: {
      char buf[64];
      // The longest result, for 4294967295, is 32 characters and a terminator, so 64 bytes are
      // enough.
      std::snprintf(buf, sizeof buf, "System Error.  Code: %u.", code);
      return buf;
    }
  }
}

uint32_t Win32ErrorFromErrno(int err) {
  using namespace win32;
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    // Missing permission, a forbidden operation and a read-only file system all become code 5, so
    // they cannot be told apart afterwards.
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    // On Linux EWOULDBLOCK and EAGAIN are the same number, so this case serves both and a separate
    // EAGAIN label would not compile. A non-blocking flock reports it when another holder has the
    // lock.
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    // Gives 183, not 80 (ERROR_FILE_EXISTS); code that tests for an existing file after this
    // mapping must compare with 183.
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    // EIO does not tell reads from writes; both come out as the write fault, code 29.
    case EIO:
      return ERROR_WRITE_FAULT;
    default:
      // The bit keeps raw errno values apart from the codes above. EPIPE is 32 on Linux: without
      // the bit it would read as ERROR_SHARING_VIOLATION, with it the result is 0x20000020, for
      // which SysErrorMessage falls back to the number, 536870944.
      return 0x20000000u | static_cast<uint32_t>(err);  // customer bit: an errno with no Win32 twin
  }
}

// Throws whatever the code, ERROR_SUCCESS included, so the caller must have established the
// failure first.
void RaiseLastOSError(uint32_t code) {
  // Code 5 gives "System Error.  Code: 5.", a line break, then "Access is denied." A code without
  // a text of its own shows its number twice, since the fallback text repeats it.
  throw EOSError("System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessage(code),
                 code);
}

// Call it directly after the failed call: a library call in between, even a successful one, may
// change errno.
void RaiseLastOSErrorFromErrno() { RaiseLastOSError(Win32ErrorFromErrno(errno)); }

}  // namespace zenta
