// The contract between the program and its page, as one JSON value: every command of the table
// with its arguments and answer kind, the JSON form of each record kind an answer carries (made by
// the records' own writers from fixed sample values, one sample per shape a field can take), and
// the model catalogue. The front end's tests check its command wrappers, its record types and its
// test fake against a committed copy of this value; a test here checks the copy against the
// program, so neither side can change alone.
#pragma once

#include "common/json.hpp"

namespace tessaverdin::app {

OrderedJson command_contract();

}  // namespace tessaverdin::app
