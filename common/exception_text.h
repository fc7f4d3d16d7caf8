#pragma once

#include <exception>
#include <string>

namespace campaign_desk {

// The readable type name of an exception ("campaign_desk::RequestTimeout").
std::string exception_type_name(const std::exception& error);

// A short trace of where a failure arose, for the failure records and
// standard-error reports: the place, then "{type}: {message}".
std::string failure_trace(const std::string& where, const std::exception& error);

}  // namespace campaign_desk
