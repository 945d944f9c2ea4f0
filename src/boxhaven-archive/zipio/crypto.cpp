// PKWARE traditional encryption and WinZip AES (AE-1, AE-2) decryption.

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/lazy_library.hpp"
#include "zipio/encryption.hpp"
#include "zipio/streams.hpp"

namespace boxhaven::zipio {

namespace {

std::uint32_t crc_byte(std::uint32_t crc, std::uint8_t b) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

struct ZipCryptoKeys {
  std::uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;

  void update(std::uint8_t plain) {
    k0 = crc_byte(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crc_byte(k2, static_cast<std::uint8_t>(k1 >> 24));
  }
  std::uint8_t decrypt(std::uint8_t c) {
    // 32-bit unsigned: a 16-bit t promotes to int, whose product overflows.
    const std::uint32_t t = (k2 | 2) & 0xFFFF;
    const std::uint8_t p = c ^ static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
    update(p);
    return p;
  }
};

class ZipCrypto final : public ByteSource {
 public:
  ZipCrypto(std::unique_ptr<ByteSource> raw, ZipCryptoKeys keys) : raw_(std::move(raw)), keys_(keys) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    auto n = raw_->read(out);
    if (!n) return n;
    for (std::size_t i = 0; i < *n; ++i) out[i] = keys_.decrypt(out[i]);
    return *n;
  }
  IoStatus finish() override { return raw_->finish(); }
  std::optional<std::uint64_t> remaining() const override { return raw_->remaining(); }

 private:
  std::unique_ptr<ByteSource> raw_;
  ZipCryptoKeys keys_;
};

constexpr std::size_t AES_AUTH_SIZE = 10;

// nettle is opened with the first AES member, not at every start. The
// header's short names are macros for these.
#define NETTLE_CALLS(X)                                                                            \
  X(nettle_aes128) X(nettle_aes192) X(nettle_aes256) X(nettle_hmac_sha1_set_key)                   \
  X(nettle_hmac_sha1_update) X(nettle_hmac_sha1_digest) X(nettle_memeql_sec) X(nettle_pbkdf2_hmac_sha1)
struct LibNettle {
  QM_LIBRARY_CALLS(NETTLE_CALLS)
};
constinit const quillmere::LazyLibrary<LibNettle> libnettle{quillmere::soname::LIBNETTLE};

// Only once open_winzip_aes has found the library loaded.
const LibNettle& nettle() { return *libnettle; }

const nettle_cipher* aes_cipher(std::uint8_t strength) {
  switch (strength) {
    case 1: return nettle().nettle_aes128;
    case 2: return nettle().nettle_aes192;
    case 3: return nettle().nettle_aes256;
    default: return nullptr;
  }
}

class WinZipAes final : public ByteSource {
 public:
  WinZipAes(BufferedReader& reader, std::uint64_t data_offset, std::uint64_t data_length,
            const nettle_cipher* cipher, std::span<const std::uint8_t> aes_key,
            std::span<const std::uint8_t> mac_key)
      : reader_(reader),
        raw_(make_slice(reader, data_offset, data_length)),
        auth_offset_(data_offset + data_length),
        cipher_(cipher),
        ctx_(cipher->context_size) {
    cipher_->set_encrypt_key(ctx_.data(), aes_key.data());
    nettle().nettle_hmac_sha1_set_key(&mac_, mac_key.size(), mac_key.data());
  }

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    auto n = raw_->read(out);
    if (!n) return n;
    nettle().nettle_hmac_sha1_update(&mac_, *n, out.data());
    for (std::size_t i = 0; i < *n; ++i) {
      if (used_ == 16) next_block();
      out[i] ^= stream_[used_++];
    }
    return *n;
  }

  std::optional<std::uint64_t> remaining() const override { return raw_->remaining(); }
  IoStatus finish() override {
    if (checked_) return {};
    std::uint8_t scratch[4096];
    for (;;) {
      auto n = read(scratch);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
    }
    std::uint8_t stored[AES_AUTH_SIZE];
    std::uint8_t computed[SHA1_DIGEST_SIZE];
    if (auto st = reader_.read_exact_at(auth_offset_, stored); !st) {
      return std::unexpected(IoError::other(st.error().describe()));
    }
    nettle().nettle_hmac_sha1_digest(&mac_, sizeof computed, computed);
    checked_ = true;
    if (!nettle().nettle_memeql_sec(stored, computed, AES_AUTH_SIZE)) {
      return std::unexpected(IoError::other("Invalid authentication code"));
    }
    return {};
  }

 private:
  // WinZip's CTR mode: a 16-byte little-endian counter starting at 1.
  void next_block() {
    for (std::size_t i = 0; i < 16; ++i) {
      if (++counter_[i] != 0) break;
    }
    cipher_->encrypt(ctx_.data(), 16, stream_.data(), counter_.data());
    used_ = 0;
  }

  BufferedReader& reader_;
  std::unique_ptr<ByteSource> raw_;
  std::uint64_t auth_offset_;
  const nettle_cipher* cipher_;
  std::vector<std::uint8_t> ctx_;
  hmac_sha1_ctx mac_{};
  std::array<std::uint8_t, 16> counter_{};
  std::array<std::uint8_t, 16> stream_{};
  std::size_t used_ = 16;
  bool checked_ = false;
};

}  // namespace

ZipResult<std::unique_ptr<ByteSource>> open_zipcrypto(BufferedReader& reader, std::uint64_t offset,
                                                      std::uint64_t length, std::string_view password,
                                                      std::uint8_t check) {
  if (length < 12) return std::unexpected(ZipError::invalid("encrypted entry shorter than its header"));
  std::uint8_t header[12];
  if (auto st = reader.read_exact_at(offset, header); !st) return std::unexpected(st.error());
  ZipCryptoKeys keys;
  for (char c : password) keys.update(static_cast<std::uint8_t>(c));
  std::uint8_t last = 0;
  for (std::uint8_t b : header) last = keys.decrypt(b);
  if (last != check) return std::unexpected(ZipError::bad_password());
  return std::make_unique<ZipCrypto>(make_slice(reader, offset + 12, length - 12), keys);
}

ZipResult<std::unique_ptr<ByteSource>> open_winzip_aes(BufferedReader& reader, std::uint64_t offset,
                                                       std::uint64_t length, std::uint8_t strength,
                                                       std::string_view password) {
  if (const auto& loaded = libnettle.get(); !loaded) return std::unexpected(ZipError::unsupported(loaded.error()));
  const nettle_cipher* cipher = aes_cipher(strength);
  if (!cipher) return std::unexpected(ZipError::unsupported("unsupported AES key strength"));
  const std::size_t key_size = cipher->key_size;
  const std::size_t salt_size = key_size / 2;
  if (length < salt_size + 2 + AES_AUTH_SIZE) {
    return std::unexpected(ZipError::invalid("AES entry shorter than its salt and codes"));
  }
  std::vector<std::uint8_t> salt(salt_size + 2);
  if (auto st = reader.read_exact_at(offset, salt); !st) return std::unexpected(st.error());
  std::vector<std::uint8_t> derived(2 * key_size + 2);
  nettle().nettle_pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), 1000,
                   salt_size, salt.data(), derived.size(), derived.data());
  if (derived[2 * key_size] != salt[salt_size] || derived[2 * key_size + 1] != salt[salt_size + 1]) {
    return std::unexpected(ZipError::bad_password());
  }
  const std::uint64_t data_offset = offset + salt_size + 2;
  const std::uint64_t data_length = length - salt_size - 2 - AES_AUTH_SIZE;
  return std::make_unique<WinZipAes>(reader, data_offset, data_length, cipher,
                                     std::span(derived).first(key_size),
                                     std::span(derived).subspan(key_size, key_size));
}

TraditionalEncryptor::TraditionalEncryptor(std::string_view password) {
  ZipCryptoKeys keys;
  for (char c : password) keys.update(static_cast<std::uint8_t>(c));
  k0_ = keys.k0;
  k1_ = keys.k1;
  k2_ = keys.k2;
}

void TraditionalEncryptor::encrypt(std::span<std::uint8_t> bytes) {
  ZipCryptoKeys keys{k0_, k1_, k2_};
  for (std::uint8_t& b : bytes) {
    // Unsigned 32-bit: the 16-bit product would overflow a promoted int.
    const std::uint32_t t = (keys.k2 | 2u) & 0xFFFFu;
    const std::uint8_t plain = b;
    b = plain ^ static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
    keys.update(plain);
  }
  k0_ = keys.k0;
  k1_ = keys.k1;
  k2_ = keys.k2;
}

}  // namespace boxhaven::zipio
