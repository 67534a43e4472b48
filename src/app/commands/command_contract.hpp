// The contract between the program and its page, as one JSON value: every command of the table
// with its arguments and answer kind, the JSON form of each record kind an answer carries (made by
// the records' own writers from fixed sample values, one sample per shape a field can take), the
// model catalogue, the event log's lines by kind (those the program writes, made by their writers;
// those the page writes, as samples holding every key the program's readers take, which the
// program's tests run through those readers) and the payloads of the five events (made by their
// emitters). The front end's tests check its command wrappers, its record, event-line and payload
// types and its test fake against a committed copy of this value; a test here checks the copy
// against the program, so neither side can change alone.
#pragma once

#include "common/json.hpp"

namespace tessaverdin::app {

OrderedJson command_contract();

}  // namespace tessaverdin::app
