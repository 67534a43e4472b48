// Conversions between the two JSON value types: a generic value (keys sorted) handed out where a
// record is expected, and a record turned into a generic value (its keys then sort).
#pragma once

#include "common/json.hpp"

namespace tessaverdin {

// Same value; object keys keep the generic value's ascending order.
OrderedJson to_ordered(const Json& v);
// Same value; object keys come out in ascending byte order.
Json to_sorted(const OrderedJson& v);

}  // namespace tessaverdin
