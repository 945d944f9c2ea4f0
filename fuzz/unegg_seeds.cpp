// Writes small EGG/ALZ seed archives with the test builder:
//   unegg_seeds <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "egg_builder.hpp"

using namespace unegg_test;

// Builds three small archives in memory and writes them into the folder given as the single
// argument: an EGG with mixed entries, a solid EGG and an ALZ. One sentence of text is the payload
// in stored, deflated and encrypted form, so the seeds reach several decoding paths. For the
// encrypted entries the header is made before the data, with the same encryptor.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: unegg_seeds <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto save = [&](const char* name, const Bytes& b) {
    // The temporary stream closes at the end of the statement, so the file is finished when save
    // returns.
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  const Bytes text = bytes_of("The quick brown fox jumps over the lazy dog. The quick brown fox.");
  PkwareEncryptor enc("pw");
  // The header takes the top eight bits of the text's CRC, the byte against which the PKWARE
  // scheme checks a password.
  EggFile locked{3, text.size(),
                 {filename_field("locked.txt"), encryption_field(0, enc.header(crc_of(text) >> 24), crc_of(text))},
                 {Block::stored(text)}};
  // The cipher's keys move on with the bytes it handles, so the text is encrypted after the
  // header. The block was made from plain text and has just its data replaced here.
  locked.blocks[0].data = enc.encrypt(text);
  save("egg.egg", EggAlzBuilder::egg()
                      .file(egg_folder(1, "dir"))
                      .file(egg_file(2, "dir/a.txt", text, true))
                      .file(locked)
                      .file(EggFile{4, 0, {filename_field(bytes_of("\xB0\xA1"), 0x18),
                                           windows_field(filetime_of(1'600'000'000), 0x20),
                                           posix_field(0100644, 1'700'000'000)},
                                    {Block::stored(bytes_of("ab")), Block::deflated(text)}})
                      .comment("seed")
                      .build());
  save("solid.egg", EggAlzBuilder::egg().archive_field({sig::SOLID, 0, {}, {}}).file(EggFile{1, 0, {}, {}})
                        .solid_block(Block::deflated(text)).build());
  AlzRecord enc_alz = AlzRecord::file("e.txt", text);
  enc_alz.descriptor = 0x0041;
  // A fresh encryptor, as the first one's keys have already moved on.
  PkwareEncryptor alz_enc("pw");
  enc_alz.encryption_header = alz_enc.header(static_cast<std::uint8_t>(enc_alz.crc >> 24));
  enc_alz.data = alz_enc.encrypt(text);
  save("alz.alz", EggAlzBuilder::alz()
                      .record(AlzRecord::folder("pics/"))
                      .record(AlzRecord::file("pics\\a.txt", text, 2))
                      .record(AlzRecord::file("b.txt", text))
                      .record(enc_alz)
                      .build());
  return 0;
}
