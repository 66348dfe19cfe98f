/*
 * Turns the numbers a remote calculation can end with into one client status, and that status into
 * text. A server's failure status first goes through client_status_from_server, which shifts it
 * past the client's own codes; the result then selects a console name in net_status_name or a user
 * message in net_status_message. The case labels of both switches are the shifted numbers, so they
 * rely on kNetServerFailed being 3 and have to change together with it and with the server
 * statuses.
 */
#include "remote/net_status.h"

#include <limits>

namespace korvane {

// A server's kNetStatusUnknown (0) becomes 3 and kNetStatusBusy (14) becomes 17, which keeps 0 to
// 2 free for the client's own outcomes.
int32_t client_status_from_server(uint32_t server_status) {
  constexpr uint32_t kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  // The limit is 2147483647 - 3 = 2147483644, tested before the addition because a signed sum past
  // the maximum would be undefined. Larger statuses give 2147483647, which lands in the default
  // branch of both switches.
  if (server_status > kMax - static_cast<uint32_t>(kNetServerFailed))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(server_status) + kNetServerFailed;
}

// The returned pointers are string literals, so the caller must not free them.
const char* net_status_name(int32_t status) {
  switch (status) {
    case kNetErrStalled:
      return "NET_ERR_STALLED\n";
    case 0:
      return "NET_NO_ERROR\n";
    case 1:
      return "NET_ERR_CONNECT\n";
    case 2:
      return "NET_ERR_SOCKET\n";
    case 3:
      return "NET_SERVER_FAILED with NET_STATUS_UNKNOWN\n";
    case 4:
      return "NET_SERVER_FAILED with NET_STATUS_INV_METHOD\n";
    case 5:
      return "NET_SERVER_FAILED with NET_STATUS_INV_DEPTH\n";
    case 6:
      return "NET_SERVER_FAILED with NET_STATUS_INV_XML\n";
    case 7:
      return "NET_SERVER_FAILED with NET_STATUS_INV_ID\n";
    case 8:
      return "NET_SERVER_FAILED with NET_STATUS_INV_RESUME\n";
    case 9:
      return "NET_SERVER_FAILED with NET_STATUS_INV_MATERIAL\n";
    case 10:
      return "NET_SERVER_FAILED with NET_STATUS_LIMIT_REQUEST\n";
    case 11:
      return "NET_SERVER_FAILED with NET_STATUS_LIMIT_OBJECTS\n";
    case 12:
      return "NET_SERVER_FAILED with NET_STATUS_LIMIT_TRIANGLES\n";
    case 13:
      return "NET_SERVER_FAILED with NET_STATUS_LIMIT_POINTS\n";
    case 14:
      return "NET_SERVER_FAILED with NET_STATUS_LIMIT_RAY_STEPS\n";
    case 15:
      return "NET_SERVER_FAILED with NET_STATUS_LIMIT_RESULT\n";
    case 16:
      return "NET_SERVER_FAILED with NET_STATUS_LIMIT_MEMORY\n";
    case 17:
      return "NET_SERVER_FAILED with NET_STATUS_BUSY\n";
    default:
      return "UNKNOWN\n";
  }
}

const char* net_status_message(int32_t status) {
  switch (status) {
    case kNetErrStalled:
      return "Server stopped answering";
    case 0:
      return "";
    case 1:
      return "Connection to server failed";
    case 2:
      return "IP socket failed for unknown reasons";
    case 3:
      return "Server failed for unknown reasons";
    case 4:
    case 5:
    case 6:
    case 7:
      return "Server refused invalid request";
    case 8:
      return "Task cannot be resumed";
    case 9:
      return "Server's material catalogue does not match this one";
    // One line of the window's message dialog each, naming the server's option.
    case 10:
      return "Server limit: request size (--max-request)";
    case 11:
      return "Server limit: objects (--max-objects)";
    case 12:
      return "Server limit: triangles (--max-triangles)";
    case 13:
      return "Server limit: grid points (--max-points)";
    case 14:
      return "Server limit: rays (--max-ray-steps)";
    case 15:
      return "Server limit: result size (--max-result-mb)";
    case 16:
      return "Server limit: memory (--memory-mb)";
    case 17:
      return "Server busy: queue full (--max-queue)";
    default:
      return "Signal prediction failed for unknown reasons";
  }
}

}  // namespace korvane
