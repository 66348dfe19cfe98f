// The program's folders: the per-user data folder (configuration, catalogues,
// projects) and the resources folder (pictures, default catalogues).
#pragma once

#include <string>

namespace korvane {

// $XDG_DATA_HOME/Korvane/, or $HOME/.local/share/Korvane/ when XDG_DATA_HOME is
// unset, empty or not absolute. Both values are passed in (null = unset).
// Empty when neither gives an absolute folder.
std::string user_folder_for(const char* xdg_data_home, const char* home);

// Creates the folder and any missing parents; the folders it creates get mode
// 0700. True when the folder exists afterwards.
bool make_private_folder(const std::string& path);

// The running executable's path (/proc/self/exe); empty when unknown.
std::string executable_path();

// The resources folder for an executable: "<exe folder>/resources/" when that
// exists (the build tree), else "<exe folder>/../share/korvane/resources/" when
// that exists (an installation), else the first. Ends with '/'.
std::string resources_folder_for(const std::string& executable);

// Whether a name is a plain file name inside a folder: not empty, no '/',
// not "." or "..". Names read from files are checked before they are joined
// to a folder for copying or deleting.
bool is_plain_file_name(const std::string& name);

}  // namespace korvane
