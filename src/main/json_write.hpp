#pragma once
// The program's one JSON writer, for every text it builds itself (hub texts, passage-log
// lines, serial echoes, command results): compact, keys in the order they were set when
// the value is an ordered_json, and bytes that are not UTF-8 written as U+FFFD so that
// the text stays valid JSON.
#include <nlohmann/json.hpp>

#include <string>

namespace valdrin {

template <typename Json>
std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace valdrin
