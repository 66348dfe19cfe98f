#include "remote/net_status.h"

#include <limits>

namespace korvane {

int32_t client_status_from_server(uint32_t server_status) {
  constexpr uint32_t kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (server_status > kMax - static_cast<uint32_t>(kNetServerFailed))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(server_status) + kNetServerFailed;
}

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
    default:
      return "Signal prediction failed for unknown reasons";
  }
}

}  // namespace korvane
