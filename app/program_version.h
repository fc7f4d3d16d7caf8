#pragma once

#include <string>
#include <string_view>

namespace campaign_desk::app {

// "<program> <project version> (<git description>)" for --version: the
// description is `git describe --always --dirty` of the sources when they
// were configured; without git only the project version.
std::string version_text(std::string_view program);

}  // namespace campaign_desk::app
