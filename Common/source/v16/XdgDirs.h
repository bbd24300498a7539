// The user's folders as the XDG base-directory and user-directory
// specifications define them: the Linux form of the known folders.
//
// Thread-safety: safe from any thread while no thread changes the
// environment; every call reads the environment and files afresh.
#pragma once

#include <string>
#include <string_view>

namespace zenta {

// $HOME, else the home folder of the process's user; "" when neither exists.
std::string HomeDirectory();
// $XDG_DATA_HOME when set to an absolute path, else ~/.local/share.
std::string XdgDataHome();
// $XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
std::string XdgConfigHome();
// The first folder of $XDG_CONFIG_DIRS (absolute entries only), else /etc/xdg.
std::string XdgConfigDir();
// XDG_<name>_DIR of <XdgConfigHome()>/user-dirs.dirs ("DOCUMENTS",
// "DESKTOP", "TEMPLATES", "DOWNLOAD", ...), with "$HOME" replaced; "" when the
// file or the entry is missing. Without a trailing delimiter.
std::string XdgUserDir(std::string_view name);

}  // namespace zenta
