// The calling thread's last refusal of a store file: which file, and for
// which account. A store records it where it turns a refusal into
// ERROR_ACCESS_DENIED, so that a message can name the fact, not only the code.
// Thread-local: each thread sees its own last refusal.
#pragma once

#include <cstdint>
#include <string>

namespace zenta {

struct TAccessDenial {
  std::string File;     // empty: no refusal recorded since the last clear
  std::string Account;  // the effective account of this process
  std::string Owner;    // the file's owner when it exists, else empty
};

// Records that file was refused to this process's account.
void NoteAccessDenied(const std::string& file);
void ClearAccessDenial();
const TAccessDenial& LastAccessDenial();

// "Access is denied." or, when a refusal was recorded, the account, the file
// and the file's owner: "Access is denied to the account zenta for
// /var/lib/zenta/registry.db (it belongs to root)."
std::string AccessDeniedText();

// message, followed by AccessDeniedText() when code is ERROR_ACCESS_DENIED.
std::string WithAccessDenial(std::string message, unsigned code);

// The name of an account, or its number when it has none.
std::string AccountName(unsigned uid);

}  // namespace zenta
