/*
 * Runs the EGG/ALZ parser on archives assembled in memory and compares what it lists, or the exact
 * error it gives, with values written out by hand. The larger tests are tables: a row pairs
 * archive bytes with an expected error or a check function, and a loop feeds the rows to
 * parse_egg_alz under a trace label. The byte cursor, the legacy name decoder, the DOS time text
 * and the entry lookup are also called directly. The time zone is fixed before the tests start,
 * because the expected times are written in UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "egg_builder.hpp"
#include "reader.hpp"

using namespace boxhaven;
using namespace boxhaven::unegg;
using namespace unegg_test;

namespace {

// Archive times are local; every test binary reads them in UTC.
const bool utc = [] {
  // The final 1 overwrites a TZ already set by the environment. This initializer runs before main,
  // and tzset makes the C library take up the new zone; in another zone 1,600,000,000 would not
  // print as 2020-09-13 12:26:40.
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// A bare ALZ header is 8 bytes. The 6-, 15- and 16-byte cases below count on that length.
Bytes alz_header(std::uint16_t version = 10) { return EggAlzBuilder::alz(version).build(); }

// The code is a view, so it has to point at storage that outlives the table, as the codes
// constants do. The message is compared whole, offsets and sizes included.
struct RefusalCase {
  std::string label;
  Bytes archive;
  std::string_view code;
  std::string message;
};

// Each row breaks one rule, except where two faults are combined to pin which one is reported.
TEST(UneggReader, RefusesDamagedAndUnsupportedArchives) {
  Bytes pk = bytes_of("PK\x03\x04 not an egg");
  // Six bytes leave the read of the last two header bytes with nothing, hence the message about 2
  // bytes needed at offset 6.
  Bytes six = alz_header();
  six.resize(6);

  // The high four bits of the descriptor's low byte give the width of the size fields. 0x0030
  // means width 3, while the accepted widths tested below are 1, 2 and 8.
  AlzRecord width3 = AlzRecord::file("a.txt", bytes_of("abc"));
  width3.descriptor = 0x0030;

  // 8 header bytes, 4 of filler and the 4-byte signature make 16, enough for the split mark to be
  // noticed. AlzLayouts holds the 15-byte twin, which parses as an empty archive.
  Bytes split16 = alz_header();
  put(split16, bytes_of("xxxx"));
  put(split16, sig::ALZ_SPLIT_END, 4);

  // One more than the 100 fields that ExactlyTheLimitsAreAccepted lets through.
  std::vector<Field> many(101, Field{sig::COMMENT, 0, bytes_of("c"), {}});
  // Flag 1 selects the 4-byte size, which a number this large needs. It is 16 MiB (16,777,216)
  // plus one, and the field carries no data, so the refusal has to come from the declared size
  // alone.
  Field huge{sig::COMMENT, 1, {}, 16'777'217};
  // Without the END, 14 header bytes remain. The comment field adds 4 for its signature, 1 for
  // flags, 2 for its size and 1 of data, so the list runs out at offset 22.
  Bytes no_end = EggAlzBuilder::egg().build();
  no_end.resize(no_end.size() - 4);  // drop the archive list's END
  put(no_end, Field{sig::COMMENT, 0, bytes_of("x"), {}});

  // Empty stored blocks keep the archive small while their number goes one past the limit.
  EggFile lots{1, 0, {filename_field("a")}, std::vector<Block>(MAX_BLOCKS + 1, Block::stored({}))};

  // The field list after the last entry is parsed too. This one lacks its END, so the reported
  // offset is the archive's full size.
  Bytes bad_trailer = EggAlzBuilder::egg().file(egg_file(1, "a", bytes_of("x"))).build();
  put(bad_trailer, Field{sig::COMMENT, 0, bytes_of("no end"), {}});

  // The block declares 5 packed bytes but holds 2, and they end the archive. The error therefore
  // points at the start of the data, two bytes before the end, and asks for all 5.
  Bytes short_block = EggAlzBuilder::egg()
                          .file(EggFile{1, 5, {filename_field("a")}, {Block{0, 5, 0, bytes_of("ab"), {}, 5}}})
                          .build();

  // Some rows fix an order of checks: with both fields present, solid is reported even though the
  // split field comes first, and damage found later in a solid archive wins over the refusal of
  // solid itself.
  const std::vector<RefusalCase> cases = {
      {"three bytes", bytes_of("ALZ"), codes::UNSUPPORTED, "EGG/ALZ 아카이브가 아닙니다."},
      {"zip file", pk, codes::UNSUPPORTED, "EGG/ALZ 아카이브가 아닙니다."},
      {"alz cut at 6", six, codes::CORRUPT, "아카이브가 잘렸습니다(오프셋 6 에서 2바이트 필요)"},
      {"alz version 11", alz_header(11), codes::UNSUPPORTED,
       "지원하지 않는 ALZ 버전입니다(11, 10만 지원)."},
      {"alz width 3", EggAlzBuilder::alz().record(width3).build(), codes::CORRUPT,
       "잘못된 크기 필드 폭입니다(3, flags=0x0030)"},
      {"alz split end", split16, codes::UNSUPPORTED, "분할된 ALZ 아카이브는 아직 지원하지 않습니다."},
      {"egg version 0x0101", EggAlzBuilder::egg(0x0101).build(), codes::UNSUPPORTED,
       "지원하지 않는 EGG 버전입니다(0x0101)."},
      {"solid and split", EggAlzBuilder::egg().archive_field({sig::SPLIT, 0, Bytes(8), {}})
                              .archive_field({sig::SOLID, 0, {}, {}}).build(),
       codes::UNSUPPORTED, "솔리드 EGG 아카이브는 아직 지원하지 않습니다."},
      {"split", EggAlzBuilder::egg().archive_field({sig::SPLIT, 0, Bytes(8), {}}).build(),
       codes::UNSUPPORTED, "분할된 EGG 아카이브는 아직 지원하지 않습니다."},
      {"damaged solid", [] {
         // 14 header bytes, 7 for the empty solid field and 4 for END make 25; the 13-byte comment
         // after them brings the end to 38, the offset in the expected message.
         Bytes b = EggAlzBuilder::egg().archive_field({sig::SOLID, 0, {}, {}}).build();
         put(b, Field{sig::COMMENT, 0, bytes_of("no end"), {}});
         return b;
       }(),
       codes::CORRUPT, "확장필드 목록이 END 없이 끝났습니다(오프셋 38)"},
      {"101 fields", [&] {
         EggAlzBuilder b = EggAlzBuilder::egg();
         for (const Field& f : many) b.archive_field(f);
         return b.build();
       }(),
       codes::CORRUPT, "확장필드가 100개를 넘습니다"},
      {"field above 16 MiB", EggAlzBuilder::egg().archive_field(huge).build(), codes::CORRUPT,
       "확장필드가 너무 큽니다(16777217바이트)"},
      {"list without END", no_end, codes::CORRUPT,
       "확장필드 목록이 END 없이 끝났습니다(오프셋 22)"},
      {"65,537 blocks", EggAlzBuilder::egg().file(lots).build(), codes::CORRUPT,
       "블록 수 상한을 넘습니다."},
      {"damaged trailing list", bad_trailer, codes::CORRUPT,
       fmt::format("확장필드 목록이 END 없이 끝났습니다(오프셋 {})", bad_trailer.size())},
      {"block data cut", short_block, codes::CORRUPT,
       fmt::format("아카이브가 잘렸습니다(오프셋 {} 에서 5바이트 필요)", short_block.size() - 2)},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto parsed = parse_egg_alz(c.archive);
    // An ASSERT, because the lines below read the error, which exists only when parsing failed.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().code, c.code);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

// The accepting side of the two count limits: 100 fields and MAX_BLOCKS blocks pass, and one more
// of either is refused above.
TEST(UneggReader, ExactlyTheLimitsAreAccepted) {
  EggAlzBuilder b = EggAlzBuilder::egg();
  for (int i = 0; i < 100; ++i) b.archive_field({sig::COMMENT, 0, bytes_of("c"), {}});
  EggFile full{1, 0, {filename_field("a")}, std::vector<Block>(MAX_BLOCKS, Block::stored({}))};
  b.file(full);
  auto parsed = parse_egg_alz(b.build());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(parsed->front().blocks.size(), MAX_BLOCKS);
}

// The check is a function because rows look at different members. An ASSERT inside it returns from
// that function alone, so the loop still goes on to the next row.
struct ListingCase {
  std::string label;
  Bytes archive;
  std::function<void(const std::vector<EggEntry>&)> check;
};

TEST(UneggReader, AlzLayouts) {
  // 8 + 3 + 4 = 15 bytes, one short of the split archive refused above.
  Bytes split15 = alz_header();
  put(split15, bytes_of("xxx"));
  put(split15, sig::ALZ_SPLIT_END, 4);

  // Descriptors 0x20, 0x80 and 0x10 give size fields of 2, 8 and 1 bytes. The three records follow
  // one another in a single archive, so misreading one width would also lose the records after it.
  AlzRecord two = AlzRecord::file("two.txt", bytes_of("hello"));
  two.descriptor = 0x0020;
  AlzRecord eight = AlzRecord::file("dir\\eight.txt", bytes_of("hello"), 2);
  eight.descriptor = 0x0080;
  AlzRecord one = AlzRecord::file("one.txt", bytes_of("hi"));
  one.descriptor = 0x0010;
  // The sizes were set to 10 before the data is cut to 4, so the record claims more than the
  // archive holds. An ALZ listing still shows it with 10, unlike the EGG block above, which is
  // refused.
  AlzRecord past = AlzRecord::file("past.bin", bytes_of("0123456789"));
  past.data.resize(4);
  AlzRecord folder = AlzRecord::folder("pics/");
  AlzRecord folder_crc = AlzRecord::folder("pics2/");
  // A size width in a folder's descriptor brings a CRC with it, and the listing keeps that value;
  // the plain folder reports 0.
  folder_crc.descriptor = 0x0010;
  folder_crc.crc = 0xCAFEBABE;
  AlzRecord enc_time = AlzRecord::file("t.bin", bytes_of("x"));
  // 0x49 is width 4 plus bits 0 and 3. Bit 0 marks encryption, and bit 3 takes the check byte from
  // the DOS time: bits 8 to 15 of 0x5A8BAB00 are 0xAB.
  enc_time.descriptor = 0x0049;
  enc_time.dos_time = 0x5A8BAB00;
  enc_time.encryption_header = Bytes(12, 7);
  AlzRecord enc_crc = enc_time;
  // With bit 3 clear the check byte is the top byte of the CRC, 0xD5. The time is still the copied
  // one, so a wrong choice would show up as 0xAB.
  enc_crc.descriptor = 0x0041;
  enc_crc.crc = 0xD5000000;

  const std::vector<ListingCase> cases = {
      {"header only", alz_header(), [](auto& e) { EXPECT_TRUE(e.empty()); }},
      {"split signature in a 15-byte file", split15, [](auto& e) { EXPECT_TRUE(e.empty()); }},
      {"size widths", EggAlzBuilder::alz().record(two).record(eight).record(one).build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 3u);
         EXPECT_EQ(e[0].name, "two.txt");
         EXPECT_EQ(e[0].size, 5u);
         EXPECT_EQ(e[0].modified, "2025-04-11 12:00:00");
         EXPECT_EQ(e[1].name, "dir/eight.txt");
         EXPECT_EQ(e[1].blocks.at(0).method, EggMethod::Deflate);
         EXPECT_EQ(e[2].size, 2u);
       }},
      {"descriptor 0", EggAlzBuilder::alz().record(AlzRecord{bytes_of("empty"), 0x20, 0, 0, 7, 1, 2, 3, {}, {}})
                           .build(),
       [](auto& e) {
         // Descriptor 0 means the record has no size fields, so the nonzero numbers given to the
         // builder must not appear. The entry still gets one empty stored block.
         ASSERT_EQ(e.size(), 1u);
         EXPECT_EQ(e[0].crc, 0u);
         EXPECT_EQ(e[0].size, 0u);
         ASSERT_EQ(e[0].blocks.size(), 1u);
         EXPECT_EQ(e[0].blocks[0].method, EggMethod::Store);
         EXPECT_EQ(e[0].blocks[0].packed, 0u);
         // A DOS time of 0 has month 0 and day 0, which is no date, so the text is empty.
         EXPECT_EQ(e[0].modified, "");
       }},
      {"data past the end", EggAlzBuilder::alz().record(one).record(past).build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 2u);
         EXPECT_EQ(e[1].packed_size, 10u);
         EXPECT_EQ(e[1].blocks.at(0).packed, 10u);
       }},
      {"folders", EggAlzBuilder::alz().record(folder).record(folder_crc).build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 2u);
         EXPECT_EQ(e[0].name, "pics/");
         EXPECT_TRUE(e[0].is_dir);
         EXPECT_EQ(e[0].crc, 0u);
         EXPECT_TRUE(e[0].blocks.empty());
         EXPECT_EQ(e[1].crc, 0xCAFEBABEu);
       }},
      {"encryption check bytes", EggAlzBuilder::alz().record(enc_time).record(enc_crc).build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 2u);
         ASSERT_TRUE(e[0].encryption);
         EXPECT_EQ(e[0].encryption->check, 0xABu);
         EXPECT_EQ(e[0].encryption->header, Bytes(12, 7));
         EXPECT_EQ(e[1].encryption->check, 0xD5u);
       }},
      {"junk after the records", EggAlzBuilder::alz().record(one).tail(bytes_of("CLZ\x02 tail")).build(),
       [](auto& e) { EXPECT_EQ(e.size(), 1u); }},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto parsed = parse_egg_alz(c.archive);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    c.check(*parsed);
  }
}

TEST(UneggReader, EggLayoutsAndFields) {
  // 0xB0 0xA1 is one Hangul syllable in code page 949 but invalid as UTF-8, so the same bytes give
  // different names depending on the field's flags.
  const Bytes name_bytes = {0xB0, 0xA1, '.', 't', 'x', 't'};
  // The 17 bytes the helper writes are padded to 24 with nines. The header and the check byte must
  // come from the front and the padding must be skipped.
  Field enc24 = encryption_field(0, Bytes(12, 1), 0x42000000);
  enc24.data.resize(24, 9);
  Field enc17 = encryption_field(0, Bytes(12, 2), 0x43000000);
  // Here 24 is declared but 17 are present. Trusting the number would swallow 7 bytes of what
  // follows and lose the rest of the entry.
  enc17.declared_size = 24;  // the writer's over-count

  const std::vector<ListingCase> cases = {
      {"version 0x0100", EggAlzBuilder::egg(0x0100).comment("hi").build(),
       [](auto& e) { EXPECT_TRUE(e.empty()); }},
      {"entry sizes and crc",
       EggAlzBuilder::egg()
           .file(EggFile{3, 11, {filename_field("a\\b.txt")},
                         {Block::stored(bytes_of("hello ")), Block::deflated(bytes_of("world"))}})
           .file(EggFile{4, 0, {filename_field("empty")}, {}})
           .build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 2u);
         EXPECT_EQ(e[0].name, "a/b.txt");
         EXPECT_EQ(e[0].size, 11u);
         // The packed size is the sum over the blocks, here 6 stored bytes plus the deflated
         // length.
         EXPECT_EQ(e[0].packed_size, 6u + raw_deflate(bytes_of("world")).size());
         // The entry's CRC is that of its first block, not of the joined 11 bytes. An entry
         // without blocks has none at all, which differs from a CRC of 0.
         EXPECT_EQ(e[0].crc, crc_of(bytes_of("hello ")));
         EXPECT_EQ(e[0].blocks.at(1).method, EggMethod::Deflate);
         EXPECT_FALSE(e[1].crc);
       }},
      {"field sizes of 2 and 4 bytes",
       EggAlzBuilder::egg()
           .file(EggFile{1, 0, {Field{sig::FILENAME, 1, bytes_of("wide"), {}}}, {}})
           .file(EggFile{2, 0, {Field{sig::FILENAME, 0, bytes_of("narrow"), {}}}, {}})
           .build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 2u);
         EXPECT_EQ(e[0].name, "wide");
         EXPECT_EQ(e[1].name, "narrow");
       }},
      {"encryption field of 24 and of 17 bytes",
       EggAlzBuilder::egg()
           .file(EggFile{1, 1, {filename_field("a"), enc24}, {Block::stored(bytes_of("x"))}})
           .file(EggFile{2, 1, {filename_field("b"), enc17}, {Block::stored(bytes_of("y"))}})
           .build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 2u);
         ASSERT_TRUE(e[0].encryption && e[1].encryption);
         EXPECT_EQ(e[0].encryption->header, Bytes(12, 1));
         EXPECT_EQ(e[0].encryption->check, 0x42u);
         EXPECT_EQ(e[1].encryption->header, Bytes(12, 2));
         EXPECT_EQ(e[1].encryption->check, 0x43u);
         EXPECT_EQ(e[1].size, 1u);
       }},
      {"duplicate filename fields",
       EggAlzBuilder::egg().file(EggFile{1, 0, {filename_field("first"), filename_field("second")}, {}}).build(),
       [](auto& e) { EXPECT_EQ(e.at(0).name, "first"); }},
      {"name encodings",
       EggAlzBuilder::egg()
           .file(EggFile{1, 0, {filename_field(name_bytes, 0x18)}, {}})
           .file(EggFile{2, 0, {filename_field(name_bytes, 0)}, {}})
           .file(EggFile{3, 0, {filename_field(bytes_of("\xEF\xBB\xBF\xEA\xB0\x80"), 0x08)}, {}})
           .file(EggFile{4, 0, {Field{sig::FILENAME, 0x18, bytes_of("abc"), {}}}, {}})
           .file(EggFile{7, 0, {}, {}})
           .build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 5u);
         EXPECT_EQ(e[0].name, "가.txt");
         // Read as UTF-8, the two invalid bytes become one replacement character each.
         EXPECT_EQ(e[1].name, "\uFFFD\uFFFD.txt");
         EXPECT_EQ(e[2].name, "가");
         // A name field that is present but unusable gives an empty name; the numbered placeholder
         // below is for an entry with no name field, and shows its id.
         EXPECT_EQ(e[3].name, "");
         EXPECT_EQ(e[4].name, "<이름없음 #7>");
       }},
      {"folder and time rules",
       EggAlzBuilder::egg()
           .file(EggFile{1, 0, {filename_field("win"), windows_field(filetime_of(1'600'000'000), 0x80)}, {}})
           .file(EggFile{2, 0, {filename_field("win8"), windows_field(filetime_of(1'600'000'000), 0, false),
                                posix_field(040755, 1'700'000'000)}, {}})
           .file(EggFile{3, 0, {filename_field("zero"), windows_field(0, 0x20), posix_field(0100644, 1'700'000'000)}, {}})
           .file(EggFile{4, 0, {filename_field("posix"), posix_field(0100644, 1'700'000'000)}, {}})
           .file(EggFile{5, 0, {filename_field("winfile"), windows_field(filetime_of(1'600'000'000), 0x20),
                                posix_field(040755, 0)}, {}})
           .file(EggFile{6, 0, {filename_field("bare")}, {}})
           .build(),
       [](auto& e) {
         ASSERT_EQ(e.size(), 6u);
         EXPECT_TRUE(e[0].is_dir);
         EXPECT_EQ(e[0].modified, "2020-09-13 12:26:40");
         EXPECT_TRUE(e[1].is_dir);  // 8 bytes of Windows information leave it to POSIX
         // Windows information comes before POSIX for the time, even in its 8-byte form, so
         // 1,600,000,000 wins over 1,700,000,000.
         EXPECT_EQ(e[1].modified, "2020-09-13 12:26:40");
         EXPECT_FALSE(e[2].is_dir);
         // A Windows time of 0 leaves the text empty; the POSIX time next to it is not used as a
         // substitute.
         EXPECT_EQ(e[2].modified, "");
         EXPECT_FALSE(e[3].is_dir);
         EXPECT_EQ(e[3].modified, "2023-11-14 22:13:20");
         EXPECT_FALSE(e[4].is_dir);  // the Windows attribute decides alone
         EXPECT_FALSE(e[5].is_dir);
         EXPECT_EQ(e[5].modified, "");
       }},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto parsed = parse_egg_alz(c.archive);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    c.check(*parsed);
  }
}

TEST(UneggReader, CursorAndBlockHeaderErrors) {
  const Bytes three = {1, 2, 3};
  ByteCursor cur(three);
  EXPECT_EQ(cur.read_sized(3).error().message, "잘못된 크기 필드 폭: 3");
  EXPECT_EQ(cur.read_u32().error().message, "아카이브가 잘렸습니다(오프셋 0 에서 4바이트 필요)");
  // A failed read must not move the cursor, or the next read would start in the wrong place.
  EXPECT_EQ(cur.position(), 0u);
  // Little-endian: bytes 1 and 2 give 0x0201. The cursor now stands at 2 with one byte left, too
  // few for the peek and the read below.
  EXPECT_EQ(*cur.read_sized(2), 0x0201u);
  EXPECT_FALSE(cur.peek_u32());
  EXPECT_EQ(cur.read_bytes(2).error().message, "아카이브가 잘렸습니다(오프셋 2 에서 2바이트 필요)");

  const Bytes garbage = bytes_of("garbage!");
  ByteCursor g(garbage);
  EXPECT_EQ(read_block_header(g).error().message, "블록 시그니처가 아닙니다(오프셋 0)");
}

TEST(UneggReader, LegacyNamesAndDosTimes) {
  // A byte order mark selects UTF-16 or UTF-8 and is dropped; other names are read as code page
  // 949. A UTF-16 name with an odd byte, a lone lead byte at the end and an undefined byte each
  // give a replacement character.
  const std::vector<std::pair<Bytes, std::string>> names = {
      {{0xFF, 0xFE, 0x41, 0x00}, "A"},
      {{0xFE, 0xFF, 0x00, 0x41}, "A"},
      {{0xFF, 0xFE, 0x41}, "\uFFFD"},
      {{0xB0, 0xA1}, "가"},
      {{0x81, 0x41}, "갂"},  // a code page 949 extension
      {{0xEF, 0xBB, 0xBF, 0xEA, 0xB0, 0x80, 0xFF}, "가\uFFFD"},
      {{0xB0, 0x41 - 1}, "\uFFFD@"},  // a bad ASCII trail is read again
      {{0x80, 'a', 0xB0}, "\uFFFDa\uFFFD"},
      {{}, ""},
  };
  for (const auto& [bytes, text] : names) EXPECT_EQ(decode_legacy_name(bytes), text);

  // The high half is the date: 0x5A8B is year 45 after 1980, month 4, day 11. Seconds are stored
  // halved, so 0x1E means 60 and 0x1F means 62, and both are held to 59. A month or day out of
  // range empties the text, but hour and minute are not checked.
  const std::vector<std::pair<std::uint32_t, std::string>> times = {
      {0x00210000, "1980-01-01 00:00:00"},
      {0x0021001E, "1980-01-01 00:00:59"},
      {0x0021001F, "1980-01-01 00:00:59"},
      {0x01A10000, ""},  // month 13
      {0x00200000, ""},  // day 0
      {0, ""},
      {0x5A8BFFFF, "2025-04-11 31:63:59"},  // hour and minute printed as stored
  };
  for (const auto& [value, text] : times) EXPECT_EQ(dos_datetime_text(value), text) << value;
}

TEST(UneggReader, FindEntry) {
  auto parsed = parse_egg_alz(EggAlzBuilder::egg()
                                  .file(egg_folder(1, "dir"))
                                  .file(egg_file(2, "dir/a.jpg", bytes_of("one")))
                                  .file(egg_file(3, "dir/a.jpg", bytes_of("two")))
                                  .build());
  ASSERT_TRUE(parsed.has_value());
  auto found = find_egg_entry(*parsed, "dir\\a.jpg");
  ASSERT_TRUE(found.has_value());
  // Of two entries with the same name the first one is returned, as a pointer into the parsed
  // vector, which must therefore outlive it. The backslash in the request matched a slash.
  EXPECT_EQ(*found, &(*parsed)[1]);
  // Folders are not found by this lookup, and neither case nor a trailing space is forgiven.
  for (std::string_view missing : {"dir", "DIR/a.jpg", "dir/a.jpg "}) {
    auto none = find_egg_entry(*parsed, missing);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), ArchiveError(codes::NOT_FOUND, "아카이브 안에서 해당 항목을 찾지 못했습니다."));
  }
}

}  // namespace
