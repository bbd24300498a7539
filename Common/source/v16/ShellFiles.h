// File deletion, renaming and size, as the shell's file operations offer them.
//
// Files, From and To may name several paths separated by the locale's list
// separator (GetFormatSettings().ListSeparator); the last path component may
// hold the wildcards '*' and '?' ("*.*" matches every name). There is no
// screen, so the silent, confirm, confirm-folders and no-error-display bits
// change nothing: operations never ask and never show anything. Allow-undo
// moves deleted files and folders into the freedesktop.org trash of the user
// ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash: files/ with an
// info/<name>.trashinfo beside it); when there is no usable trash (no home,
// trash not creatable, or the file lies on another file system than the
// trash) the file is deleted instead. Renaming is rename(2), which replaces
// an existing target file, with copy-and-delete across file systems; missing
// folders of the target are created.
//
// The result is true only when every path was dealt with; on failure errno
// holds the reason of the first failure and the paths after it are not
// touched. None of these functions raises.
//
// Thread-safety: the functions are thread-safe; concurrent operations on the
// same files race as the file system lets them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zenta {

constexpr uint32_t sfoSilent = 1;
constexpr uint32_t sfoConfirm = 2;
constexpr uint32_t sfoConfirmFolders = 4;
constexpr uint32_t sfoNoErrorDisplay = 8;
constexpr uint32_t sfoAllowUndo = 16;

bool ShellDeleteFiles(std::string_view Files, std::string_view ProgressTitle, uint32_t Options);
// From and To hold the same number of paths; each From path is renamed to
// the To path at the same place.
bool ShellRenameFile(std::string_view From, std::string_view To, std::string_view ProgressTitle,
                     uint32_t Options);

// Size in bytes of the first file (in name order) matching Path, 0 for a
// folder; -1 when nothing matches.
int64_t FileSizeOf(std::string_view Path);

// The trash folder that allow-undo uses ("" when the user has none).
std::string TrashDirectory();

}  // namespace zenta
