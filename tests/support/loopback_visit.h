#pragma once
// A visit to a local HTTP listener as a browser or another local process makes it: connect to
// 127.0.0.1, send the text, read until the listener closes.
#include <cstdint>
#include <optional>
#include <string>

namespace test {

// What the listener sent before it closed; none when the connection could not be made. Each read
// waits at most 10 s.
std::optional<std::string> visit_listener(uint16_t port, const std::string& text);

}  // namespace test
