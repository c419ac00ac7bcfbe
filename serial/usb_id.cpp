/*
 * Joins the two ids as "vendor:product"; the result is empty when either is missing.
 */
#include "serial/port_details.h"

namespace k4 {

std::string UsbId(const PortDetails& details) {
    if (details.vendorId.empty() || details.productId.empty())
        return {};
    return details.vendorId + ":" + details.productId;
}

}  // namespace k4
