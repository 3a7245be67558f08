/*
 * Forwards browsing and discovery to the client object. Both calls go through attached(), so
 * either may be the one that first attaches, and a failed attach fails it.
 */
#include "opcua/com/easy_ua_client.h"
#include "opcua/com/easy_ua_client_object.h"

namespace opcua::com {

BrowseListing TEasyUAClient::Browse(std::u16string_view endpointDescriptorString,
                                    std::u16string_view nodeDescriptorString, int depth) {
  return attached().browse(endpointDescriptorString, nodeDescriptorString, depth);
}

std::vector<client::OfferingServer> TEasyUAClient::Discover(
    std::u16string_view endpointDescriptorString) {
  return attached().discover(endpointDescriptorString);
}

}  // namespace opcua::com
