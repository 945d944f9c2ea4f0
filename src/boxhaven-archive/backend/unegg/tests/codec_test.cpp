/*
 * Builds small EGG and ALZ archives in memory, runs them through parse_egg_alz and
 * decode_entry_data, and compares the outcome with the expected error code, message and bytes. The
 * two table tests put their inputs in Case rows; check() decodes entry 0 of a row through
 * decode(), which gathers the output in a CollectWriter. Output is compared on failures too, so
 * the tables also fix how much reaches the writer before an error. The last two tests call the
 * decoder directly, because one needs a writer that counts instead of storing and the other a
 * writer that fails.
 */
#include <gtest/gtest.h>

#include "codec.hpp"
#include "egg_builder.hpp"
#include "reader.hpp"

using namespace boxhaven;
using namespace boxhaven::unegg;
using namespace unegg_test;

namespace {

// Keeps what the decoder writes so a test can compare it byte for byte. With `fail` set, write_all
// returns the error before touching `out`, so a refused write leaves no bytes behind.
class CollectWriter final : public EntryWriter {
 public:
  IoStatus write_all(std::span<const std::uint8_t> bytes) override {
    if (fail) return std::unexpected(IoError::other("boom"));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoStatus flush() override { return {}; }
  Bytes out;
  bool fail = false;
};

struct Decoded {
  Result<std::uint64_t> result;
  Bytes out;
};

Decoded decode(const Bytes& archive, const Password& password = std::nullopt, std::uint64_t limit = 0,
               std::size_t index = 0) {
  auto entries = parse_egg_alz(archive);
  // A parse error is handed back as the decode result with empty output, so a row sees it in the
  // same place as a decoder error.
  if (!entries) return {std::unexpected(entries.error()), {}};
  CollectWriter w;
  auto r = decode_entry_data(archive, entries->at(index), password, limit, w);
  // `r` is taken after decode_entry_data has returned, and `w.out` is moved out whether it
  // succeeded or not; this is how partial output reaches check().
  return {std::move(r), std::move(w.out)};
}

Bytes sample(std::size_t n) {
  Bytes b(n);
  std::uint32_t x = 12345;
  // A generator with a fixed seed and wrapping 32-bit arithmetic gives the same bytes on each run,
  // so sample(700) equals the first 700 bytes of sample(3000). The alphabet has 11 characters with
  // the space listed twice, which gives deflate something to compress.
  for (auto& c : b) {
    x = x * 1103515245 + 12345;
    c = static_cast<std::uint8_t>("abcdefgh  \n"[(x >> 16) % 11]);
  }
  return b;
}

// One encrypted file of the given blocks (plain data in, encrypted out).
Bytes encrypted_egg(std::string_view password, const std::vector<Block>& plain_blocks,
                    std::uint8_t method = 0) {
  // One encryptor serves the header and then the blocks in order. Its keys move on with the bytes
  // it handles, so encrypting a block before the header, or with a fresh encryptor, would give
  // data that no longer decrypts in sequence.
  PkwareEncryptor enc(password);
  // The header's check byte is the top byte of the first block's CRC. Without blocks a fixed CRC
  // stands in, which makes the check byte 0x5A.
  const std::uint32_t crc = plain_blocks.empty() ? 0x5A000000 : plain_blocks.front().crc;
  Bytes header = enc.header(static_cast<std::uint8_t>(crc >> 24));
  EggFile f{1, 0, {filename_field("secret.txt"), encryption_field(method, header, crc)}, {}};
  // Copies the block because its data is replaced by the encrypted bytes. `unpacked` and `crc`
  // keep describing the plain data, which is what the decoder compares after decrypting and
  // inflating.
  for (Block b : plain_blocks) {
    f.length += b.unpacked;
    b.data = enc.encrypt(b.data);
    f.blocks.push_back(b);
  }
  return EggAlzBuilder::egg().file(f).build();
}

// Raw deflate of n zero bytes, streamed so the input is never held whole.
Bytes deflated_zeros(std::uint64_t n) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  Bytes zeros(1 << 20), out, buf(1 << 16);
  while (true) {
    // Feeds at most 1 MiB per round. `n` is reduced first, so the round that takes the last bytes
    // sees n == 0 and passes Z_FINISH; n = 0 from the start finishes at once with an empty step.
    const std::uint64_t step = std::min<std::uint64_t>(n, zeros.size());
    n -= step;
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(step);
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    // A full 64 KiB buffer may mean deflate holds more output, so it is called again until it
    // leaves room. Moving on earlier would overwrite next_in with input still unread.
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, flush);
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// One table row. Rows are filled by position, so a new member has to go at the end or each row
// must be adjusted.
struct Case {
  std::string label;
  Bytes archive;
  Password password;
  std::uint64_t limit = 0;
  std::string_view code;      // empty: success
  std::string message;        // exact, or a prefix when it ends in '…'
  Bytes output;               // expected output (checked on success, and as written on failure)
  bool partial = false;       // a failure that may leave any output behind
};

// An ASSERT that fails returns from this function alone, so the calling loop still goes on to the
// next row; the trace label tells which row failed.
void check(const Case& c) {
  SCOPED_TRACE(c.label);
  Decoded d = decode(c.archive, c.password, c.limit);
  if (c.code.empty()) {
    ASSERT_TRUE(d.result.has_value()) << d.result.error().message;
    // On success the returned number must equal the count of bytes written, not a size declared in
    // a header.
    EXPECT_EQ(*d.result, c.output.size());
  } else {
    ASSERT_FALSE(d.result.has_value());
    EXPECT_EQ(d.result.error().code, c.code);
    // The ellipsis takes three bytes in UTF-8, hence the 3 cut off before the prefix comparison.
    if (c.message.ends_with("…")) {
      EXPECT_TRUE(d.result.error().message.starts_with(c.message.substr(0, c.message.size() - 3)))
          << d.result.error().message;
    } else {
      EXPECT_EQ(d.result.error().message, c.message);
    }
  }
  if (!c.partial) {
    EXPECT_EQ(d.out, c.output);
  }
}

// Covers password handling: absent, empty, right and wrong passwords, and keys that must carry on
// from a deflated block into a stored one.
TEST(UneggCodec, Encryption) {
  const Bytes one = sample(3000), two = sample(700);
  const std::vector<Block> blocks = {Block::deflated(one), Block::stored(two)};
  Bytes both = one;
  put(both, two);

  const Bytes archive = encrypted_egg("right", blocks);
  // A wrong password whose twelfth header byte still matches the check byte;
  // a stored block lets the CRC comparison speak.
  const Bytes stored_archive = encrypted_egg("right", {Block::stored(two)});
  std::string lucky;
  // Tries "wrong0", "wrong1" and so on until one decrypts the header to the expected last byte.
  // One byte matches about once in 256 tries, so the search is short. All header bytes must be
  // decrypted in order, since each one changes the keys for the next.
  for (int i = 0; lucky.empty(); ++i) {
    const std::string candidate = "wrong" + std::to_string(i);
    auto entries = parse_egg_alz(stored_archive);
    PkwareKeys keys(ByteView(reinterpret_cast<const std::uint8_t*>(candidate.data()), candidate.size()));
    std::uint8_t last = 0;
    for (std::uint8_t b : entries->at(0).encryption->header) last = keys.decrypt(b);
    if (last == entries->at(0).encryption->check) lucky = candidate;
  }

  // The empty output in the "aes", "no password" and "check byte differs" rows means these are
  // refused before a byte is written. An empty password is a real one and decrypts, while
  // std::nullopt asks for a password.
  const std::vector<Case> cases = {
      {"aes", encrypted_egg("pw", blocks, 1), "pw", 0, codes::UNSUPPORTED,
       "AES 로 암호화된 EGG 는 아직 지원하지 않습니다(검증할 샘플이 없습니다).", {}},
      {"no password", archive, std::nullopt, 0, codes::PASSWORD_REQUIRED, "암호가 필요한 아카이브입니다.", {}},
      {"right password across blocks", archive, "right", 0, {}, {}, both},
      {"check byte differs", archive, "nope", 0, codes::WRONG_PASSWORD, "암호가 올바르지 않습니다.", {}},
      {"check byte matches by chance", stored_archive, lucky, 0, codes::WRONG_PASSWORD, "암호가 올바르지 않습니다.…", {}},
      {"empty password", encrypted_egg("", {Block::stored(two)}), "", 0, {}, {}, two},
      {"empty is not absent", encrypted_egg("", {Block::stored(two)}), std::nullopt, 0,
       codes::PASSWORD_REQUIRED, "암호가 필요한 아카이브입니다.", {}},
      {"encrypted entry without blocks", encrypted_egg("pw", {}), "pw", 0, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // The row is picked by its label, so renaming it in the table alone would send it to check(),
    // which would then compare the garbage output with an empty one.
    if (c.label == "check byte matches by chance") {
      // Garbage may reach the writer before the CRC speaks; only the error counts.
      Decoded d = decode(c.archive, c.password);
      ASSERT_FALSE(d.result.has_value());
      // A CRC mismatch in an encrypted entry is expected as WRONG_PASSWORD; the same mismatch in a
      // plain entry is CORRUPT, as the "crc mismatch" row of the next test shows.
      EXPECT_EQ(d.result.error(), ArchiveError(codes::WRONG_PASSWORD, "암호가 올바르지 않습니다."));
      continue;
    }
    check(c);
  }
}

// Sets declared sizes, CRCs and limits against what the blocks really hold, and checks the refusal
// of unsupported methods. A limit of 0 leaves the caller's bound off.
TEST(UneggCodec, StoreDeflateAndLimits) {
  const Bytes ten = bytes_of("0123456789");
  // Ten bytes are stored but eight declared: the decoder must take the first eight, and the CRC
  // covers just those.
  Block store_10_8{0, 8, crc_of(bytes_of("01234567")), ten, {}, {}};
  Block store_8_10{0, 10, 0, bytes_of("01234567"), {}, {}};
  Block no_crc{0, 10, 0, ten, {}, {}};
  Block bad_crc{0, 10, 0xDEADBEEF, ten, {}, {}};

  const Bytes text = sample(100'000);
  Bytes cut = raw_deflate(text);
  cut.resize(cut.size() / 2);
  Block truncated{1, 100'000, crc_of(text), cut, {}, {}};
  // The first three bits are all ones, which names deflate's reserved block type, so inflating
  // fails before it yields output.
  Block garbage{1, 10, 0, Bytes(32, 0xFF), {}, {}};
  Block over{1, 100, 0, raw_deflate(sample(120)), {}, {}};
  // Declares 300,000,000 bytes but holds none. With a limit of 268,435,456 the size must be
  // refused from the header, before the missing data is noticed.
  Block big{0, 300'000'000, 0, {}, {}, {}};
  Block bz{2, 5, crc_of(ten), bzip2(ten), {}, {}};

  // The file length is the sum of the declared block sizes, added up before `blocks` is moved
  // away.
  const auto one_file = [](std::vector<Block> blocks) {
    std::uint64_t length = 0;
    for (const Block& b : blocks) length += b.unpacked;
    return EggAlzBuilder::egg().file(EggFile{1, length, {filename_field("f.bin")}, std::move(blocks)}).build();
  };

  AlzRecord alz1 = AlzRecord::file("a", ten, 1);
  AlzRecord alz7 = AlzRecord::file("b", ten, 7);
  AlzRecord alz_deflate = AlzRecord::file("c", text, 2);
  // `packed` stays 10 while the data shrinks to 4 bytes, so the record points past the end of the
  // archive.
  AlzRecord past = AlzRecord::file("d", ten);
  past.data.resize(4);

  Bytes first_two = ten;
  put(first_two, ten);

  // The limit covers the entry as a whole. With three blocks of 10 and a limit of 25, two blocks
  // leave 5 and the third fails as 10 > 5; with a limit of 20 nothing is left before the third.
  // Both keep the 20 bytes already written.
  const std::vector<Case> cases = {
      {"store 10/8", one_file({store_10_8}), {}, 0, {}, {}, bytes_of("01234567")},
      {"store 8/10", one_file({store_8_10}), {}, 0, codes::CORRUPT, "저장 블록이 짧습니다(8 < 10)", {}},
      {"crc 0 is not checked", one_file({no_crc}), {}, 0, {}, {}, ten},
      {"crc mismatch", one_file({bad_crc}), {}, 0, codes::CORRUPT, "CRC 가 일치하지 않습니다: f.bin", ten},
      {"deflate 100 gives 120", one_file({over}), {}, 0, codes::CORRUPT, "해제 크기가 신고값을 넘습니다(120 > 100)", {}},
      {"truncated deflate", one_file({truncated}), {}, 0, codes::CORRUPT, "해제 크기가 신고값과 다릅니다(…", {}, true},
      {"garbage deflate", one_file({garbage}), {}, 0, codes::CORRUPT, "압축 해제에 실패했습니다(Data)", {}},
      {"declared above the limit", one_file({big}), {}, 268'435'456, codes::CORRUPT,
       "해제 크기 상한을 넘습니다(300000000 > 268435456)", {}},
      {"allowance of a later block", one_file({no_crc, no_crc, no_crc}), {}, 25, codes::CORRUPT,
       "해제 크기 상한을 넘습니다(10 > 5)", first_two},
      {"limit reached before a block", one_file({no_crc, no_crc, no_crc}), {}, 20, codes::CORRUPT,
       "해제 크기 상한을 넘습니다(20 이상)", first_two},
      {"deflate then bzip2", one_file({Block::deflated(ten), bz}), {}, 0, codes::UNSUPPORTED,
       "BZIP2 압축은 아직 지원하지 않습니다.", ten},
      {"lzma", one_file({Block{4, 5, 0, Bytes(20), {}, {}}}), {}, 0, codes::UNSUPPORTED,
       "LZMA 압축은 아직 지원하지 않습니다.", {}},
      {"azo", one_file({Block{3, 5, 0, Bytes(20), {}, {}}}), {}, 0, codes::UNSUPPORTED,
       "AZO 압축은 아직 지원하지 않습니다(이스트소프트 독자 알고리즘).", {}},
      {"egg method 9", one_file({Block{9, 5, 0, Bytes(20), {}, {}}}), {}, 0, codes::UNSUPPORTED,
       "알 수 없는 압축 방식입니다(id=9).", {}},
      {"alz method 1", EggAlzBuilder::alz().record(alz1).build(), {}, 0, codes::UNSUPPORTED,
       "ALZ 의 변형 bzip2(method=1)는 지원하지 않습니다. 표준 bzip2 가 아니라 전용 디코더가 필요합니다.", {}},
      {"alz method 7", EggAlzBuilder::alz().record(alz7).build(), {}, 0, codes::UNSUPPORTED,
       "알 수 없는 압축 방식입니다(id=7).", {}},
      {"alz deflate", EggAlzBuilder::alz().record(alz_deflate).build(), {}, 0, {}, {}, text},
      {"alz data past the end", EggAlzBuilder::alz().record(past).build(), {}, 0, codes::CORRUPT,
       "압축 데이터가 잘렸습니다.", {}},
      {"no blocks", one_file({}), {}, 0, {}, {}, {}},
  };
  for (const Case& c : cases) check(c);
}

// A block that declares size 0 but carries data gives no size to hold the output to, so the
// default cap must stop it. The stream inflates to 1 MiB more than the cap.
TEST(UneggCodec, UndeclaredDeflateStopsAtTheDefaultCap) {
  const Bytes zeros = deflated_zeros(DEFLATE_DEFAULT_CAP + (1 << 20));
  const Bytes archive =
      EggAlzBuilder::egg().file(EggFile{1, 0, {filename_field("z")}, {Block{1, 0, 0, zeros, {}, {}}}}).build();
  auto entries = parse_egg_alz(archive);
  ASSERT_TRUE(entries.has_value());
  // Counts the bytes instead of storing them, which spares the test a buffer as large as the cap.
  struct Counter final : EntryWriter {
    IoStatus write_all(std::span<const std::uint8_t> b) override {
      n += b.size();
      return {};
    }
    IoStatus flush() override { return {}; }
    std::uint64_t n = 0;
  } counter;
  auto r = decode_entry_data(archive, entries->at(0), std::nullopt, 0, counter);
  ASSERT_FALSE(r.has_value());
  // The size reached when decoding stops is left open, so only the text before it and the cap
  // after it are compared.
  EXPECT_TRUE(r.error().message.starts_with("해제 크기가 신고값을 넘습니다(")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(" > 268435456)")) << r.error().message;
  EXPECT_EQ(counter.n, DEFLATE_DEFAULT_CAP);
}

// An error from the writer must come back as IO_ERROR with the writer's own text attached, not as
// damage to the archive.
TEST(UneggCodec, WriterFailureIsAnIoError) {
  const Bytes archive = EggAlzBuilder::egg().file(egg_file(1, "a", bytes_of("abc"))).build();
  auto entries = parse_egg_alz(archive);
  CollectWriter w;
  w.fail = true;
  auto r = decode_entry_data(archive, entries->at(0), std::nullopt, 0, w);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ArchiveError(codes::IO_ERROR, "파일을 쓰지 못했습니다: boom"));
}

}  // namespace
