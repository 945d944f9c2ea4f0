#pragma once

// PKWARE traditional encryption for the writer; the key schedule is the
// reader's own.

#include <cstdint>
#include <span>
#include <string_view>

namespace boxhaven::zipio {

class TraditionalEncryptor {
 public:
  explicit TraditionalEncryptor(std::string_view password);
  // Encrypts in place, continuing the key stream.
  void encrypt(std::span<std::uint8_t> bytes);

 private:
  std::uint32_t k0_ = 0, k1_ = 0, k2_ = 0;
};

}  // namespace boxhaven::zipio
