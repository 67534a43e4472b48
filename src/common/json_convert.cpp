/*
 * Copies a JSON value from one of the two value types into the other. The `convert` template
 * recurses through the value, rebuilding objects member by member and arrays element by element.
 * Each scalar is read out as its C++ type and wrapped again. `to_ordered` and `to_sorted` are its
 * two instantiations.
 */
#include "common/json_convert.hpp"

namespace tessaverdin {

namespace {

template <typename To, typename From>
To convert(const From& v) {
  switch (v.type()) {
    case From::value_t::object: {
      To out = To::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = convert<To>(it.value());
      return out;
    }
    case From::value_t::array: {
      To out = To::array();
      // Reserves the source's element count up front, so the pushes below never regrow the target
      // array.
      out.template get_ref<typename To::array_t&>().reserve(v.size());
      for (const auto& e : v) out.push_back(convert<To>(e));
      return out;
    }
    case From::value_t::string: return To(v.template get_ref<const std::string&>());
    case From::value_t::boolean: return To(v.template get<bool>());
    case From::value_t::number_integer: return To(v.template get<std::int64_t>());
    case From::value_t::number_unsigned: return To(v.template get<std::uint64_t>());
    case From::value_t::number_float: return To(v.template get<double>());
    case From::value_t::binary: return To::binary(v.get_binary());
    // Null and discarded values both fall out of the switch and become null.
    case From::value_t::null:
    case From::value_t::discarded: break;
  }
  return To(nullptr);
}

}  // namespace

OrderedJson to_ordered(const Json& v) { return convert<OrderedJson>(v); }
Json to_sorted(const OrderedJson& v) { return convert<Json>(v); }

}  // namespace tessaverdin
