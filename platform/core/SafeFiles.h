// Opening files and folders where another account might have planted
// something: no symbolic link is followed at the last step, new files are
// created exclusively, and a folder or file owned by another user (root
// excepted) is refused. What privileged code (root, the controller, the log
// facility) creates or writes goes through these.
// Functions are thread-safe (they touch only the paths they are given).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zenta {

// True when uid may be trusted by this process: root or the effective user.
bool TrustedOwner(uid_t uid);

// Makes path a folder of this process: every missing folder on the way is
// created with mode (the umask left out of it); the last one must then be a
// real folder (no link) owned by the effective user or root, and so must
// every folder above it (lstat: a link on the way must be theirs too).
// tighten: a folder owned by the effective user that group or others may
// write loses those bits (a sticky one, such as /tmp, is left alone). Root
// refuses a folder that every account may write (files in a group's folder
// are safe through OpenFileForWriting). ERROR_SUCCESS, or
// ERROR_ACCESS_DENIED for a folder refused so, or the system's code.
uint32_t EnsureOwnedDirectory(const std::string& path, mode_t mode, bool tighten = false);

// Opens path for writing (O_NOFOLLOW | O_CLOEXEC): an existing regular file
// with one link (or a character device) owned by the effective user or root,
// else a new one made exclusively with mode. append: O_APPEND, else a
// regular file is truncated. Returns the descriptor, or -1 with error set
// (ERROR_ACCESS_DENIED for a link, a FIFO or socket, a hard-linked file or
// another user's file).
int OpenFileForWriting(const std::string& path, bool append, mode_t mode, uint32_t& error);

}  // namespace zenta
