#pragma once

#include <nlohmann/json.hpp>

namespace campaign_desk {

// Every JSON value of the program keeps its keys in insertion order: request
// bodies are signed byte for byte, and the accounts file keeps its field order.
using Json = nlohmann::ordered_json;

}  // namespace campaign_desk
