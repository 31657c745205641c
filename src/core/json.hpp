#pragma once
// One JSON type for the whole back end. Insertion order is kept because
// several outputs (events, results, the error wire form, installed.json)
// fix the order of their members.

#include <nlohmann/json.hpp>

namespace morvane {
using Json = nlohmann::ordered_json;
}  // namespace morvane
