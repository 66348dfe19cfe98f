// The network view of the window: the open project's access points predicted
// on the receiver grid through the calculation library (as korvane-cli plan
// predicts them: with the server's methods as requests all sent at once, with
// the local method through its multi-wall model so that the view follows at
// once),
// combined into the network maps and drawn on the receiver plane in the 3D
// scene as the signal map is: the map chosen with the selector below the
// toolbar (or the map key), its legend with title, unit and requirement marks
// at the bottom, and the floor's requirement shares above it. With V the map
// is also drawn as a plan picture over the right of the window, with the
// access points by name and each one's served share in its caption. Over the
// plane or the plan the probe lists every access point's received power under
// the pointer, strongest first.
//
// Keys: N computes the network and shows it (again: hides it); M steps to the
// next map (best server, best signal, secondary, SINR, data rate, access-point
// count, received power, path loss); V shows or hides the plan picture; + adds an access point, a
// copy of the selected one (else the last) 2 m east of it on the next channel of its band; D turns
// the selected access point (else the last added) off or on, X deletes it. These edits are undo
// steps (app/access_points.h).
#pragma once

namespace korvane::app {

struct Shell;
struct NetworkView;

// Made at start-up, with the GL context current.
void install_network_view(Shell& s);
// Character keys of the view; true when taken.
bool network_view_key(Shell& s, unsigned char key);
// The chosen map on the receiver plane, drawn in the scene pass (after the opaque objects).
void draw_network_map(Shell& s);
// The selector, the legend and (with V) the plan picture and its probe over the frame.
void draw_network_view(Shell& s);
// The pointer moved (window pixels from the top left); true when the probe changed.
bool network_view_pointer(Shell& s, int x, int y);
// Drops the computed maps (the project closes).
void close_network_view(Shell& s);
// The network's keys in the start-up key help.
void print_network_keys();

}  // namespace korvane::app
