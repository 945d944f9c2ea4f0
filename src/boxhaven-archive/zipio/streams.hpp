#pragma once

// The layers under an entry reader: a slice of the archive, an optional
// decryption layer, and a decoder for the compression method.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "zipio/zip_reader.hpp"

namespace boxhaven::zipio {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // 0 at the end.
  virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) = 0;
  // Called once the consumer met the end: drains and checks what is left
  // (the AES authentication code).
  virtual IoStatus finish() { return {}; }
  // Bytes still to come, where the layer knows it.
  virtual std::optional<std::uint64_t> remaining() const { return std::nullopt; }
};

std::unique_ptr<ByteSource> make_slice(BufferedReader& reader, std::uint64_t offset,
                                       std::uint64_t length);

// Reads the 12-byte encryption header; `check` is the byte its last byte must
// decrypt to.
ZipResult<std::unique_ptr<ByteSource>> open_zipcrypto(BufferedReader& reader, std::uint64_t offset,
                                                      std::uint64_t length, std::string_view password,
                                                      std::uint8_t check);

// Reads salt and verifier, derives the keys and checks the verifier.
ZipResult<std::unique_ptr<ByteSource>> open_winzip_aes(BufferedReader& reader, std::uint64_t offset,
                                                       std::uint64_t length, std::uint8_t strength,
                                                       std::string_view password);

ZipResult<std::unique_ptr<ByteSource>> make_decoder(std::uint16_t method,
                                                    std::unique_ptr<ByteSource> input,
                                                    std::uint64_t uncompressed_size,
                                                    std::uint16_t flags);

// The ZIP CRC-32.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace boxhaven::zipio
