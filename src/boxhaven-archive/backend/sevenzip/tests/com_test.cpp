/*
 * Tests the COM layer shared with the 7-Zip engine by calling it as the engine would, through raw
 * interface pointers and their function tables. It covers identity and reference counting on the
 * open callback, the layout of ids, length-prefixed strings, text conversion, password answers and
 * lock poisoning. Output variables are mostly preset to odd values, so a test can tell a written
 * null or zero from an untouched variable. Each callback created here starts with one reference,
 * which the test itself must release.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "com.hpp"
#include "open_callback.hpp"

using namespace boxhaven::sz;

namespace {

// Release returns the count that remains, so a matched AddRef and Release reads it without
// changing it. The caller must hold a reference of its own, or there may be no object left to ask.
std::uint32_t refs_of(void* iface) {
  auto& vt = vtbl_of<UnknownVtbl>(iface);
  vt.AddRef(iface);
  return vt.Release(iface);
}

}  // namespace

TEST(ComObject, QueryInterfaceAnswers) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  OpenCallback* cb = OpenCallback::create(std::nullopt, flag);
  void* open_if = cb->open_callback();
  void* pw_if = cb->password_iface();
  auto& vt = vtbl_of<UnknownVtbl>(open_if);

  // Null arguments: E_POINTER and nothing written.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(vt.QueryInterface(open_if, nullptr, &out), E_POINTER);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(vt.QueryInterface(open_if, &IID_IUnknown, nullptr), E_POINTER);

  // The engine's progress interface is not answered although the tables
  // start with the same two operations.
  out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(vt.QueryInterface(open_if, &IID_IProgress, &out), E_NOINTERFACE);
  // A refused query must clear the output, not leave the preset value in it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(vt.QueryInterface(open_if, &IID_IArchiveExtractCallback, &out), E_NOINTERFACE);

  // Identity through any pointer, for every identity id.
  for (const Guid* iid : {&IID_IUnknown, &IID_IInspectable, &IID_IAgileObject}) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(vt.QueryInterface(open_if, iid, &a), S_OK);
    ASSERT_EQ(vtbl_of<UnknownVtbl>(pw_if).QueryInterface(pw_if, iid, &b), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, cb->identity());
    // Each successful QueryInterface added a reference; without these two releases the counts
    // checked below would be too high.
    vtbl_of<UnknownVtbl>(a).Release(a);
    vtbl_of<UnknownVtbl>(b).Release(b);
  }

  // Own interfaces by exact id.
  void* p = nullptr;
  ASSERT_EQ(vt.QueryInterface(open_if, &IID_ICryptoGetTextPassword, &p), S_OK);
  EXPECT_EQ(p, pw_if);
  // One reference from create and one from the query. It was taken through the password interface
  // but shows here, because both interfaces share one count.
  EXPECT_EQ(refs_of(open_if), 2u);
  vtbl_of<UnknownVtbl>(p).Release(p);
  EXPECT_EQ(refs_of(open_if), 1u);

  // The identity table answers the inspectable queries.
  auto& id = vtbl_of<IdentityVtbl>(cb->identity());
  std::uint32_t n = 7;
  Guid* iids = reinterpret_cast<Guid*>(1);
  EXPECT_EQ(id.GetIids(cb->identity(), &n, &iids), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(iids, nullptr);
  EXPECT_EQ(id.GetTrustLevel(cb->identity(), nullptr), E_POINTER);

  // Gives back the reference from create, so cb and its interface pointers must not be used after
  // this.
  EXPECT_EQ(vt.Release(open_if), 0u);
}

TEST(ComObject, IdsHaveTheEngineForm) {
  // The first argument lands in byte 3 of data4 and the second in byte 5; handler_class_id below
  // puts its id in byte 5 as well.
  const Guid in_archive = sevenzip_iid(0x06, 0x60);
  EXPECT_EQ(in_archive.data1, 0x23170F69u);
  EXPECT_EQ(in_archive.data4[3], 0x06);
  EXPECT_EQ(in_archive.data4[5], 0x60);
  const Guid rar5 = handler_class_id(0xCC);
  const std::uint8_t want[8] = {0x10, 0x00, 0x00, 0x01, 0x10, 0xCC, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(rar5.data4, want, 8), 0);
}

TEST(Bstr, LengthPrefixAndClear) {
  const wchar_t text[] = {L'a', L'b', L'c'};
  Bstr b = sys_alloc_string_len(text, 3);
  std::uint32_t prefix;
  // The prefix sits in the four bytes before the pointer and counts bytes, not characters: with a
  // 4-byte wchar_t, three characters give 12.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 3 * sizeof(wchar_t));
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(sys_string_len(b), 3u);
  PropVariant v;
  v.vt = VT_BSTR;
  v.bstrVal = b;
  // Clearing the variant frees the string it holds, so b must not be freed again or read after
  // this.
  EXPECT_EQ(prop_variant_clear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(v.uhVal, 0u);
}

TEST(EngineText, RoundTripsAndReplacesBadUnits) {
  struct Case {
    std::vector<wchar_t> cells;
    std::string utf8;
  };
  const Case cases[] = {
      {{L'a', 0xD55C, 0xAE00}, "a한글"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},           // a surrogate pair
      {{0x1F600}, "\xF0\x9F\x98\x80"},                  // a cell holding the code point
      {{0xD83D, L'x'}, "\xEF\xBF\xBDx"},                // lone high surrogate
      {{0xDE00}, "\xEF\xBF\xBD"},                       // lone low surrogate
      {{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine_text_to_utf8(c.cells.data(), c.cells.size()), c.utf8);
  }
  // Reading accepts a pair or a single cell, but writing yields a pair: U+1F600 less 0x10000 is
  // 0xF600, whose upper and lower ten bits give D83D and DE00. A zero cell ends the result.
  const auto wide = to_engine_wide("a한\xF0\x9F\x98\x80");
  const std::vector<wchar_t> want = {L'a', 0xD55C, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(wide, want);
}

// No password and an empty password differ: the first answers S_FALSE, the second S_OK with a null
// string. A null output pointer does not change the status.
TEST(Password, AnswersOfTheOpenCallback) {
  struct Case {
    std::optional<std::string> password;
    bool null_out;
    HRESULT hr;
    std::vector<wchar_t> expect;  // empty: a null BSTR
  };
  const Case cases[] = {
      {std::nullopt, false, S_FALSE, {}},
      {std::nullopt, true, S_FALSE, {}},
      {"secret", false, S_OK, {L's', L'e', L'c', L'r', L'e', L't'}},
      {"secret", true, S_OK, {}},
      {"", false, S_OK, {}},
      {"비밀\xF0\x9F\x98\x80", false, S_OK, {0xBE44, 0xBC00, 0xD83D, 0xDE00}},
  };
  for (const auto& c : cases) {
    auto asked = std::make_shared<std::atomic<bool>>(false);
    OpenCallback* cb = OpenCallback::create(engine_password(c.password), asked);
    void* pw = cb->password_iface();
    Bstr out = reinterpret_cast<Bstr>(0x10);
    HRESULT hr = vtbl_of<CryptoGetTextPasswordVtbl>(pw).CryptoGetTextPassword(pw, c.null_out ? nullptr : &out);
    EXPECT_EQ(hr, c.hr);
    // The flag is set even when there is no password to give, so the opener can tell that the
    // archive asked for one.
    EXPECT_TRUE(asked->load());
    if (!c.null_out) {
      if (c.expect.empty()) {
        EXPECT_EQ(out, nullptr);
      } else {
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<wchar_t>(out, out + sys_string_len(out)), c.expect);
        // The string belongs to whoever asked for it, so the test frees it.
        sys_free_string(out);
      }
    }
    cb->release();
  }

  // The open callback's progress calls take null pointers.
  auto asked = std::make_shared<std::atomic<bool>>(false);
  OpenCallback* cb = OpenCallback::create(std::nullopt, asked);
  auto& ov = vtbl_of<ArchiveOpenCallbackVtbl>(cb->open_callback());
  EXPECT_EQ(ov.SetTotal(cb->open_callback(), nullptr, nullptr), S_OK);
  EXPECT_EQ(ov.SetCompleted(cb->open_callback(), nullptr, nullptr), S_OK);
  // Progress calls alone must not look like a request for a password.
  EXPECT_FALSE(asked->load());
  cb->release();
}

TEST(Password, SecondFormForWriting) {
  std::int32_t defined = 7;
  Bstr out = reinterpret_cast<Bstr>(0x10);
  // Having no password is a normal answer here: S_OK with defined set to 0, where the open
  // callback returns S_FALSE.
  EXPECT_EQ(answer_password2(std::nullopt, &defined, &out), S_OK);
  EXPECT_EQ(defined, 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(answer_password2(std::nullopt, nullptr, nullptr), S_OK);

  EXPECT_EQ(answer_password2(engine_password("암호"), &defined, &out), S_OK);
  EXPECT_EQ(defined, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(bstr_to_utf8(out), "암호");
  sys_free_string(out);
  EXPECT_EQ(answer_password2(engine_password("x"), &defined, nullptr), S_OK);
}

TEST(PoisonLock, GuardDestroyedWhileUnwindingPoisons) {
  PoisonLock<int> lock(1);
  try {
    auto g = lock.lock();
    *g = 2;
    // Thrown while g is alive, so its destructor runs during unwinding, which is what marks the
    // lock as poisoned.
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(lock.poisoned());
  // Locking a poisoned lock ends the process. EXPECT_DEATH runs the statement in a child process,
  // so the test run itself goes on.
  EXPECT_DEATH({ auto g = lock.lock(); }, "");
}
