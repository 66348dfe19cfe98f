// Left-overs of saves that never finished: the temporary files the program
// writes beside a file before renaming them over it, and the import's scratch
// scene, which a killed process leaves behind in the user folder.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace korvane {

// Whether `name` is one of the program's own temporary names in the user
// folder: "<file>.tmp-XXXXXX" or "<file>.XXXXXX" (six letters or digits) of a
// file the program writes there ("config.xml", the catalogues, "in.xml",
// "out.xml", "scene_%i.xml", "scene_%i.png", "scene_%if.png",
// "snapshot_%i.png", "snapshot_%i.bin"), and ".import_scene_XXXXXX" with its
// own temporaries.
bool is_temporary_name(const std::string& name);

// Temporary files a save in progress still writes are never older than this.
inline constexpr std::time_t kTemporaryFileAge = 600;

// Removes the regular files of `folder` (ending in '/') with a temporary name
// that were last written more than kTemporaryFileAge seconds before `now`
// (younger ones may belong to another instance saving right now). Returns the
// names removed.
std::vector<std::string> sweep_temporary_files(const std::string& folder, std::time_t now);

// Project files ("scene_%i.xml", "scene_%i.png", "scene_%if.png", "snapshot_%i.png",
// "snapshot_%i.bin") in `folder` (ending in '/') that none of `listed` names and that were last
// written more than kTemporaryFileAge seconds before `now` (a younger one may be a save in
// progress) are moved, never deleted, into `folder` + kLostAndFound (made when needed); a name
// already there is kept and the newcomer gets ".1", ".2", ... Returns the names moved.
inline constexpr const char* kLostAndFound = "lost+found/";
std::vector<std::string> move_orphan_files(const std::string& folder,
                                           const std::vector<std::string>& listed, std::time_t now);

// The remote prediction's private work folders: "<temporary folder>/" +
// kWorkFolderPrefix + six random letters or digits, made by mkdtemp and
// locked (flock) by the run that uses them, which removes them at its end.
inline constexpr const char* kWorkFolderPrefix = "korvane-rtx-";

// Where those go: $TMPDIR when it is an absolute path, else "/tmp"; ends with '/'.
std::string temporary_folder();

// Removes the work folders in `parent` (ending in '/') that a killed run left:
// only real folders (never a link) with the work folder's name, owned by this
// user, last changed more than kTemporaryFileAge seconds before `now` and not
// locked by a run still going. Their contents go without following links.
// Returns the names removed.
std::vector<std::string> sweep_work_folders(const std::string& parent, std::time_t now);

}  // namespace korvane
