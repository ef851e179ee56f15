// Bytes as text for traces and failure messages: "0a 1b 2c".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

std::string Hex(const void *Data, size_t Length);
std::string Hex(const std::vector<uint8_t> &Bytes);

}  // namespace sim
