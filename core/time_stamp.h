#pragma once
// Time stamps of the program: UTC RFC 3339 for the folder store, local RFC 3339 for database
// rows and chat messages, and the compact local stamps used in folder and file names.
#include <chrono>
#include <ctime>
#include <string>

namespace core {

using SystemTime = std::chrono::system_clock::time_point;

// "2024-01-15T12:00:00.250+00:00": a fraction of 3, 6 or 9 digits only when not zero.
std::string utc_to_rfc3339(SystemTime t);
std::string utc_now_rfc3339();

// The same form in local time with the local offset ("+08:00", never "Z").
std::string datetime_to_rfc3339(SystemTime t);
std::string local_now_rfc3339();

// The local time formatted with strftime (for "%Y%m%d_%H%M%S", "%Y-%m-%d", ...).
std::string local_strftime(SystemTime t, const char* format);

}  // namespace core
