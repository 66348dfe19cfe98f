#pragma once

#include <cstdint>

namespace korvane {

// Client status of a remote calculation. Server failures are reported as the server's failure
// status + kNetServerFailed.
inline constexpr int32_t kNetNoError = 0;
inline constexpr int32_t kNetErrConnect = 1;
inline constexpr int32_t kNetErrSocket = 2;
inline constexpr int32_t kNetServerFailed = 3;
// No byte came from the server for the stall limit (outside the range of server failures).
inline constexpr int32_t kNetErrStalled = -1;

// Failure statuses a server sends in a FAILED message.
inline constexpr uint32_t kNetStatusUnknown = 0;
inline constexpr uint32_t kNetStatusInvMethod = 1;
inline constexpr uint32_t kNetStatusInvDepth = 2;
inline constexpr uint32_t kNetStatusInvXml = 3;
inline constexpr uint32_t kNetStatusInvId = 4;
inline constexpr uint32_t kNetStatusInvResume = 5;
// The request names a material code that the server's catalogue does not hold.
inline constexpr uint32_t kNetStatusInvMaterial = 6;
// The request is beyond one of the server's limits, each its own status so that the client
// can name it (the wire carries only the number; a client that does not know one shows it as
// unknown): the request document's size, the scene's objects and openings, its wall
// triangles, the receiver points, rays x (depth + 1), the result document's size, the memory
// budget of the requests running at once; and a full queue of waiting requests.
inline constexpr uint32_t kNetStatusLimitRequest = 7;
inline constexpr uint32_t kNetStatusLimitObjects = 8;
inline constexpr uint32_t kNetStatusLimitTriangles = 9;
inline constexpr uint32_t kNetStatusLimitPoints = 10;
inline constexpr uint32_t kNetStatusLimitRaySteps = 11;
inline constexpr uint32_t kNetStatusLimitResult = 12;
inline constexpr uint32_t kNetStatusLimitMemory = 13;
inline constexpr uint32_t kNetStatusBusy = 14;

// The client status for a server failure status. Statuses too large to be shifted saturate,
// which keeps them "unknown".
int32_t client_status_from_server(uint32_t server_status);

// The console name of a client status, newline included ("NET_ERR_CONNECT\n", ..., "UNKNOWN\n").
const char* net_status_name(int32_t status);

// The message shown to the user for a client status; empty for success.
const char* net_status_message(int32_t status);

}  // namespace korvane
