// Edits of the network's access points in the window. Access point 1 is the
// transmitter (scene object 0); the further ones stand in the scene as
// antennas at objects 2 onwards, so the gizmo moves and turns them and the
// value input places them like the transmitter. Adding (a copy of an access
// point), deleting and turning one on or off are each one undo step, as every
// edit of the building is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvane {
struct AccessPoint;
}

namespace korvane::app {

struct Shell;

// The access point (0 for the transmitter, k for network.others[k - 1]) that scene object
// `object` stands for; none when it is no access point.
std::optional<size_t> access_point_of_object(const Shell& s, uint32_t object);
// The scene object of access point `index`.
uint32_t object_of_access_point(size_t index);
// The selected access point, or none.
std::optional<size_t> selected_access_point(const Shell& s);

// A copy of access point `index` 2 m east of it on the next channel of its band, named
// "AP <n>"; it becomes the selection. False (with a console line) when no edit may be made now
// or the network is full.
bool copy_access_point(Shell& s, size_t index);
// Deletes further access point `index` (1 or more; the transmitter stays).
bool delete_access_point(Shell& s, size_t index);
// Puts `ap` in place of access point `index` (turned on or off, another channel, another power).
bool change_access_point(Shell& s, size_t index, const AccessPoint& ap);

}  // namespace korvane::app
