/*
 * Calls the input and output streams through the same function tables the 7-Zip engine uses, and
 * checks result codes, positions and the bytes that arrive. A test creates a stream, asks it for
 * an interface pointer, calls through vtbl_of with that pointer as the first argument, and
 * releases the stream when done. What was written is then read from something the test holds
 * beside the stream: a shared buffer, a file, a set of volumes or a CRC register. The last test
 * turns this round and lets the real engine open an archive through an InStream.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "engine_abi.hpp"
#include "open_callback.hpp"
#include "streams.hpp"
#include "test_util.hpp"

using namespace boxhaven::sz;
using sztest::TempDir;

namespace {

OwnedFd open_ro(const std::filesystem::path& p) { return OwnedFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)); }
OwnedFd open_rw(const std::filesystem::path& p) {
  return OwnedFd(::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

// Byte i is (i * 7 + seed) & 0xFF. Since 7 is odd, values repeat only after 256 bytes, so a read
// from a wrong offset gives other bytes. Seeds 1 and 2 make two runs differ at every index, which
// tells one volume from the next.
std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

// Two files of 100 bytes read as one stream of 200, with `all` as the expected content. The
// destructor body releases the stream before the members go, so the descriptors are let go while
// the folder still exists.
struct Volumes {
  TempDir dir;
  std::string all;
  InStream* stream;
  Volumes() {
    all = pattern(100, 1) + pattern(100, 2);
    sztest::write_file(dir / "x.001", all.substr(0, 100));
    sztest::write_file(dir / "x.002", all.substr(100));
    std::vector<VolumePart> parts;
    // The length given with the descriptor has to equal the file's size, because part boundaries
    // and the total of 200 are worked out from known lengths.
    parts.push_back({open_ro(dir / "x.001"), 100});
    parts.push_back({open_ro(dir / "x.002"), 100});
    stream = InStream::create(make_volume_source(std::move(parts)));
  }
  ~Volumes() { stream->release(); }
};

}  // namespace

TEST(InStream, VolumeReadsStopAtPartBoundary) {
  Volumes v;
  auto& vt = vtbl_of<InStreamVtbl>(v.stream->in_stream());
  void* s = v.stream->in_stream();
  std::uint64_t pos = 0;
  ASSERT_EQ(vt.Seek(s, 90, 0, &pos), S_OK);
  EXPECT_EQ(pos, 90u);
  char buf[64];
  std::uint32_t got = 0;
  // From position 90 the first part has 100 - 90 = 10 bytes left, so a request for 50 answers 10.
  // A short count with S_OK is not the end of the stream; the caller has to ask again.
  ASSERT_EQ(vt.Read(s, buf, 50, &got), S_OK);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::string(buf, got), v.all.substr(90, 10));
  // The position is now 100, the first byte of the second part, so all 40 bytes come from one file
  // in one call.
  ASSERT_EQ(vt.Read(s, buf, 40, &got), S_OK);
  EXPECT_EQ(got, 40u);
  EXPECT_EQ(std::string(buf, got), v.all.substr(100, 40));

  std::uint64_t size = 0;
  void* gs = nullptr;
  // The size interface comes back as a pointer of its own, and calls have to go through that
  // pointer's table, not through `vt`. The query adds a reference, which the Release below gives
  // back.
  ASSERT_EQ(vt.QueryInterface(s, &IID_IStreamGetSize, &gs), S_OK);
  EXPECT_EQ(vtbl_of<StreamGetSizeVtbl>(gs).GetSize(gs, &size), S_OK);
  EXPECT_EQ(size, 200u);
  vtbl_of<UnknownVtbl>(gs).Release(gs);
}

TEST(InStream, SeekRules) {
  Volumes v;
  void* s = v.stream->in_stream();
  auto& vt = vtbl_of<InStreamVtbl>(s);
  // Origins are 0 for the start, 1 for the current position and 2 for the end. With 200 bytes, -1
  // from the end is 199, while -201 would land at -1 and is refused. A negative offset from the
  // start is brought up to 0 instead, and 500 is accepted although it lies past the end.
  struct Case {
    std::int64_t offset;
    std::uint32_t origin;
    HRESULT hr;
    std::uint64_t pos;  // position afterwards
  };
  // Starting from 0 each time.
  const Case cases[] = {
      {-1, 1, E_INVALIDARG, 0}, {-1, 0, S_OK, 0},     {-1, 2, S_OK, 199},  {-201, 2, E_INVALIDARG, 0},
      {500, 0, S_OK, 500},      {5, 3, E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t p = 0;
    ASSERT_EQ(vt.Seek(s, 0, 0, &p), S_OK);
    EXPECT_EQ(vt.Seek(s, c.offset, c.origin, &p), c.hr) << c.offset << " " << c.origin;
    // No case expects 12345, so a Seek that leaves its output unset fails the comparison. Offset 0
    // from origin 1 reports the position without moving it, which also proves that a refused seek
    // moved nothing.
    std::uint64_t now = 12345;
    vt.Seek(s, 0, 1, &now);
    EXPECT_EQ(now, c.pos) << c.offset << " " << c.origin;
  }
  // Past the end a read answers S_OK with nothing.
  std::uint64_t p;
  vt.Seek(s, 300, 0, &p);
  char buf[8];
  // Starts at 9 so that the 0 below has to come from Read itself.
  std::uint32_t got = 9;
  EXPECT_EQ(vt.Read(s, buf, 8, &got), S_OK);
  EXPECT_EQ(got, 0u);

  // A plain file: origin 0 with a negative offset goes to 0.
  TempDir d;
  sztest::write_file(d / "f", "0123456789");
  // The file stream is called through the table taken from the volume stream, so both kinds of
  // source have to share one InStream table.
  InStream* f = InStream::create(FileSource{open_ro(d / "f")});
  void* fs = f->in_stream();
  EXPECT_EQ(vt.Seek(fs, -4, 0, &p), S_OK);
  EXPECT_EQ(p, 0u);
  // 10 - 4 = 6, which leaves four bytes for the read of 8 that follows.
  EXPECT_EQ(vt.Seek(fs, -4, 2, &p), S_OK);
  EXPECT_EQ(p, 6u);
  EXPECT_EQ(vt.Read(fs, buf, 8, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "6789");
  EXPECT_EQ(vt.Seek(fs, -1, 7, &p), E_INVALIDARG);
  f->release();
}

// A failed write carries the system's error, which messages show as the
// system's text.
TEST(OutStream, AFullDiskSaysSo) {
  // Linux fails writes to /dev/full with ENOSPC, so no disk has to be filled.
  OutStream* o = OutStream::over_file(OwnedFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
  void* s = o->out_stream();
  std::uint32_t done = 0;
  const HRESULT hr = vtbl_of<OutStreamVtbl>(s).Write(s, "page", 4, &done);
  o->release();
  // 0x8007 in the upper half marks a system error and the lower half holds the errno: 0x1C is 28,
  // ENOSPC.
  EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x8007001Cu);
  EXPECT_EQ(hresult_text(hr), "No space left on device (os error 28)");
  // An errno sits in the low 16 bits, as in 0x0D = 13. The two codes marked with names are
  // exceptions: their low halves are 14 and 87, yet they read as errno 12 and 22. A code with no
  // errno in it, or from outside 0x8007, is shown as plain hex.
  const std::pair<std::uint32_t, const char*> texts[] = {
      {0x8007000Du, "Permission denied (os error 13)"},
      {0x8007000Eu, "Cannot allocate memory (os error 12)"},  // E_OUTOFMEMORY
      {0x80070057u, "Invalid argument (os error 22)"},        // E_INVALIDARG
      {0x80070000u, "hr=0x80070000"},                         // a system error without its code
      {0x80004005u, "hr=0x80004005"},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(hresult_text(static_cast<HRESULT>(code)), text) << code;
}

TEST(OutStream, MemoryLimitSeekAndNullData) {
  auto buf = std::make_shared<SharedBuffer>();
  OutStream* o = OutStream::over_memory(buf, 10);
  void* s = o->out_stream();
  auto& vt = vtbl_of<OutStreamVtbl>(s);
  const std::string ten = "0123456789";
  std::uint32_t done = 0;
  EXPECT_EQ(vt.Write(s, ten.data(), 10, &done), S_OK);
  EXPECT_EQ(done, 10u);
  // A marker value: the refused writes below have to leave the caller's count as it was, not set
  // it to 0.
  done = 77;
  // The buffer holds 10 of its 10 bytes, so one more would pass the limit. The write is refused
  // whole and the size stays 10.
  EXPECT_EQ(vt.Write(s, "x", 1, &done), HRESULT_IO_FAILURE);
  EXPECT_EQ(done, 77u);
  EXPECT_EQ(buf->lock()->size(), 10u);

  // Null data: with a size it is refused and nothing is reported written;
  // with size 0 it is an empty write.
  EXPECT_EQ(vt.Write(s, nullptr, 5, &done), E_INVALIDARG);
  EXPECT_EQ(done, 77u);
  EXPECT_EQ(vt.Write(s, nullptr, 0, &done), S_OK);
  EXPECT_EQ(done, 0u);
  std::uint64_t p;
  // Both calls ask for 11 with a limit of 10 but fail differently: a seek is a bad argument,
  // growing the buffer is an I/O failure.
  EXPECT_EQ(vt.Seek(s, 11, 0, &p), E_INVALIDARG);
  EXPECT_EQ(vt.SetSize(s, 11), HRESULT_IO_FAILURE);
  EXPECT_EQ(vt.SetSize(s, 4), S_OK);
  EXPECT_EQ(buf->lock()->size(), 4u);
  o->release();

  // Seek 20 then write 5: 25 bytes, the first 20 zero.
  auto big = std::make_shared<SharedBuffer>();
  OutStream* m = OutStream::over_memory(big, 100);
  // The engine may hold only the sequential interface and ask for the seekable one later. Both
  // pointers lead to one object, so a seek through `mo` decides where a write through `ms` lands.
  void* ms = m->sequential();
  void* mo = nullptr;
  ASSERT_EQ(vtbl_of<UnknownVtbl>(ms).QueryInterface(ms, &IID_IOutStream, &mo), S_OK);
  // `vt` was taken from the first stream, which is already released, so the table has to outlive
  // the stream objects that point at it.
  EXPECT_EQ(vt.Seek(mo, 20, 0, &p), S_OK);
  EXPECT_EQ(vtbl_of<SequentialOutStreamVtbl>(ms).Write(ms, "abcde", 5, &done), S_OK);
  {
    // The block ends the lock before the stream is used again below.
    auto b = big->lock();
    ASSERT_EQ(b->size(), 25u);
    EXPECT_EQ(std::string(b->begin(), b->begin() + 20), std::string(20, '\0'));
    EXPECT_EQ(std::string(b->begin() + 20, b->end()), "abcde");
  }
  // 25 - 5 = 20: the end is measured from the written size, not from the limit of 100.
  EXPECT_EQ(vt.Seek(mo, -5, 2, &p), S_OK);
  EXPECT_EQ(p, 20u);
  vtbl_of<UnknownVtbl>(mo).Release(mo);
  m->release();
}

// The engine's write is where a read given up on stops: the first write
// after the flag is set aborts the run and adds nothing.
TEST(OutStream, MemoryWriteAbortsOnceCanceled) {
  auto buf = std::make_shared<SharedBuffer>();
  // The stream and the test share this flag, so setting it later reaches a stream that already
  // exists.
  const boxhaven::CancelFlag flag = boxhaven::make_cancel_flag();
  OutStream* o = OutStream::over_memory(buf, 100, flag);
  void* s = o->out_stream();
  auto& vt = vtbl_of<OutStreamVtbl>(s);
  std::uint32_t done = 0;
  EXPECT_EQ(vt.Write(s, "abc", 3, &done), S_OK);
  flag->store(true);
  done = 77;
  EXPECT_EQ(vt.Write(s, "def", 3, &done), E_ABORT);
  // As with a full buffer, an aborted write leaves the count alone, and the three bytes written
  // before stay in the buffer.
  EXPECT_EQ(done, 77u);
  EXPECT_EQ(buf->lock()->size(), 3u);
  o->release();
}

TEST(OutStream, FileAndWriterSinks) {
  TempDir d;
  OutStream* f = OutStream::over_file(open_rw(d / "out"));
  void* s = f->out_stream();
  auto& vt = vtbl_of<OutStreamVtbl>(s);
  std::uint32_t done;
  std::uint64_t p;
  EXPECT_EQ(vt.Write(s, "hello world", 11, &done), S_OK);
  // 11 - 5 = 6 is where "world" starts, so the next write replaces it in place; cutting to 8 bytes
  // then leaves "hello WO".
  EXPECT_EQ(vt.Seek(s, -5, 2, &p), S_OK);
  EXPECT_EQ(p, 6u);
  EXPECT_EQ(vt.Write(s, "WORLD", 5, &done), S_OK);
  EXPECT_EQ(vt.SetSize(s, 8), S_OK);
  f->release();  // closes the file
  EXPECT_EQ(sztest::read_file(d / "out"), "hello WO");

  // A writer sink measures "from the end" from its position.
  auto reg = CrcSink::new_register();
  OutStream* w = OutStream::over_writer(std::make_unique<CrcSink>(reg));
  void* ws = w->out_stream();
  EXPECT_EQ(vt.Write(ws, "abc", 3, &done), S_OK);
  // Three bytes are written, so "the end" is 3 and an offset of 2 gives 5.
  EXPECT_EQ(vt.Seek(ws, 2, 2, &p), S_OK);
  EXPECT_EQ(p, 5u);
  w->release();
}

TEST(OutStream, VolumesSink) {
  TempDir d;
  // With volumes of 100 bytes, 320 bytes fill three and put 20 in a fourth.
  auto volumes = std::make_shared<SharedVolumes>(boxhaven::VolumeWriter(d / "out.7z", 100));
  OutStream* o = OutStream::over_volumes(volumes);
  void* s = o->out_stream();
  auto& vt = vtbl_of<OutStreamVtbl>(s);
  std::uint32_t done = 0;
  std::uint64_t p = 0;
  const std::string bytes = pattern(320, 1);
  EXPECT_EQ(vt.Write(s, bytes.data(), 320, &done), S_OK);
  EXPECT_EQ(done, 320u);
  EXPECT_EQ(vt.Seek(s, 0, 2, &p), S_OK);
  EXPECT_EQ(p, 320u);
  // Writes go where the stream says, whatever the writer last did.
  EXPECT_EQ(vt.Seek(s, 95, 0, &p), S_OK);
  // Ten bytes from 95 cross a boundary: five finish the first volume and five begin the second.
  EXPECT_EQ(vt.Write(s, "0123456789", 10, &done), S_OK);

  // 250 bytes need three volumes, so the fourth has to go and the third is cut to 50.
  EXPECT_EQ(vt.SetSize(s, 250), S_OK);
  EXPECT_EQ(volumes->lock()->volume_count(), 3u);
  EXPECT_EQ(vt.Seek(s, 0, 2, &p), S_OK);
  EXPECT_EQ(p, 250u);
  EXPECT_EQ(vt.Seek(s, 0, 1, &p), S_OK);
  EXPECT_EQ(p, 250u);  // SetSize leaves the position alone; Seek moved it

  // Size 0 has to remove the files as well as the count, so the folder ends up empty.
  EXPECT_EQ(vt.SetSize(s, 0), S_OK);
  EXPECT_EQ(volumes->lock()->volume_count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(d.path()));
  o->release();
}

TEST(OutStream, VolumesSinkKeepsBytes) {
  TempDir d;
  auto volumes = std::make_shared<SharedVolumes>(boxhaven::VolumeWriter(d / "out.7z", 100));
  OutStream* o = OutStream::over_volumes(volumes);
  void* s = o->sequential();
  std::string bytes = pattern(250, 2);
  std::uint32_t done = 0;
  ASSERT_EQ(vtbl_of<SequentialOutStreamVtbl>(s).Write(s, bytes.data(), 250, &done), S_OK);
  // The stream shares ownership of the volumes, so it is let go before the writer is finished.
  o->release();
  // finish() is called on a moved-from writer and uses it up; nothing may write through `volumes`
  // afterwards.
  auto names = std::move(*volumes->lock()).finish();
  ASSERT_TRUE(names) << names.error().message;
  ASSERT_EQ(names->size(), 3u);
  // Joining the files in the order of the returned names gives back the input, so that order has
  // to be the volume order.
  EXPECT_EQ(sztest::read_file((*names)[0]) + sztest::read_file((*names)[1]) + sztest::read_file((*names)[2]), bytes);
  EXPECT_EQ(sztest::read_file((*names)[2]).size(), 50u);
}

TEST(CrcSink, MatchesZlib) {
  const std::string inputs[] = {"", "a", "123456789", pattern(70000, 3)};
  for (const auto& in : inputs) {
    auto reg = CrcSink::new_register();
    CrcSink sink(reg);
    // In two pieces, to show the register carries across writes.
    const auto half = in.size() / 2;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
    EXPECT_TRUE(sink.write_all({bytes, half}));
    EXPECT_TRUE(sink.write_all({bytes + half, in.size() - half}));
    const auto want = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
    EXPECT_EQ(CrcSink::value(*reg), want) << in.size();
  }
}

// The engine's own 7z handler reads a real archive through our stream.
TEST(InStream, EngineOpensArchiveThroughIt) {
  if (!sztest::engine_present()) GTEST_SKIP() << "no 7-Zip engine";
  TempDir d;
  sztest::write_file(d / "in/a.txt", "alpha");
  sztest::write_file(d / "in/b.txt", "bravo");
  ASSERT_TRUE(sztest::run_in(d.path(), "7z a book.7z in/a.txt in/b.txt"));

  // The module stays loaded to the end of the test, because `archive` calls into its code when it
  // is released on leaving the scope.
  void* module = ::dlopen(sztest::ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto create = reinterpret_cast<CreateObjectFn>(::dlsym(module, "CreateObject"));
  ASSERT_NE(create, nullptr);
  const Guid cls = handler_class_id(0x07);
  ComPtr archive;
  ASSERT_EQ(create(&cls, &IID_IInArchive, archive.out()), S_OK);

  InStream* stream = InStream::create(FileSource{open_ro(d / "book.7z")});
  auto asked = std::make_shared<std::atomic<bool>>(false);
  OpenCallback* cb = OpenCallback::create(std::nullopt, asked);
  auto& ia = archive.vt<InArchiveVtbl>();
  ASSERT_EQ(ia.Open(archive.get(), stream->in_stream(), &MAX_CHECK_START_POSITION, cb->open_callback()), S_OK);
  // By the COM rules a callee that keeps an interface takes its own reference, so the test can
  // drop both of its own while the archive is still open.
  stream->release();
  cb->release();
  std::uint32_t n = 0;
  ASSERT_EQ(ia.GetNumberOfItems(archive.get(), &n), S_OK);
  EXPECT_EQ(n, 2u);
  PropVariant v;
  // The engine allocates the string inside `v`, so it has to be cleared after use.
  ia.GetProperty(archive.get(), 0, kpidPath, &v);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(bstr_to_utf8(v.bstrVal), "in/a.txt");
  prop_variant_clear(&v);
  // The archive has no password, so the flag shared with the callback must still be false.
  EXPECT_FALSE(asked->load());
  ia.Close(archive.get());
}
