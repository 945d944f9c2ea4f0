/*
 * Keeps a second, hand-written copy of the library's message table and holds the real one to it,
 * so a changed code or text passes only when both places change. The first test looks up each id
 * with message_row, compares code and format text exactly, and counts the distinct ids against
 * Message::COUNT. The second goes through archive_error and message_text, which take the id as a
 * template argument, and checks the strings they build from a row's format and the call's
 * arguments.
 */
#include "boxhaven-archive/messages.hpp"

#include <gtest/gtest.h>

#include <set>

namespace boxhaven {
namespace messages_test {

// One row of the copy. Rows are filled by position, and code and text have the same type, so
// swapping the two still compiles and shows up only when the test runs. The views point at string
// literals, which last for the whole program, so the table owns no memory.
struct Expected {
  // The key for the lookup in the library's table, and for finding duplicates. Nothing compares
  // positions, so the rows here may stand in any order.
  Message id;
  // Not unique to a row: wrong_password, for example, goes with both ZipWrongPassword and
  // WrongPassword, whose texts differ. A code therefore cannot stand in for the id when looking
  // for a message.
  std::string_view code;
  // The format before filling, placeholders included. Their number and order are part of what is
  // checked, because arguments are matched by position: ListedSizeMismatch names the listed size
  // first and the size that came out second, and exchanging them would give a well-formed but
  // false message.
  std::string_view text;
};

// Every text as the library wrote it inline before the table, with the code
// it went with; a detail the library appended after ": " is the format's {}.
constexpr Expected EXPECTED[] = {
    {Message::VersionUnsupported, "unsupported", "이 백엔드는 버전 정보를 제공하지 않습니다."},
    {Message::EditUnsupported, "unsupported", "이 형식은 편집을 지원하지 않습니다."},
    {Message::ScanUnsupported, "unsupported", "이 형식은 바이러스 검사를 지원하지 않습니다."},
    {Message::FileExtractUnsupported, "unsupported", "이 형식은 단일 항목 파일 추출을 지원하지 않습니다."},
    {Message::StreamExtractUnsupported, "unsupported", "이 형식은 단일 항목 스트리밍 추출을 지원하지 않습니다."},
    {Message::NoEngine, "unsupported", "이 형식을 처리할 압축 엔진이 없습니다."},
    {Message::ReadCanceled, "canceled", "읽기를 취소했습니다."},
    {Message::CheckCanceled, "canceled", "검사를 취소했습니다."},
    {Message::EntryNotFound, "not_found", "아카이브 안에서 해당 항목을 찾지 못했습니다."},
    {Message::NameHasNul, "unsafe_path", "NUL 문자가 포함된 이름: {}"},
    {Message::NameEscapes, "unsafe_path", "상위 경로로 탈출하는 이름: {}"},
    {Message::NameHasControl, "unsafe_path", "제어문자가 포함된 이름: {}"},
    {Message::NameEmpty, "unsafe_path", "빈 경로가 되었습니다: {}"},
    {Message::LeavesRoot, "unsafe_path", "출력 루트를 벗어납니다: {}"},
    {Message::TempCreateFailed, "output_error", "임시 파일을 만들지 못했습니다: {}"},
    {Message::TempNameFailed, "output_error", "임시 파일 이름을 얻지 못했습니다."},
    {Message::RenameFailed, "output_error", "산출물을 제자리에 놓지 못했습니다(기존 파일은 그대로입니다): {}"},
    {Message::SeekOutOfRange, "", "탐색 위치 범위 밖"},
    {Message::OutputEmpty, "output_error", "산출물이 비었습니다."},
    {Message::StaleVolume, "stale_volume", "옛 분할 파일이 남아 있습니다: {}"},
    {Message::FinishFailed, "output_error", "압축을 마무리하지 못했습니다: {}"},
    {Message::DefaultStem, "", "파일"},
    {Message::UserCanceled, "", "사용자가 취소했습니다."},
    {Message::ArchiveOpenFailed, "io_error", "아카이브를 열지 못했습니다: {}"},
    {Message::ArchiveTooLarge, "too_large", "아카이브를 열지 못했습니다: 파일이 너무 큽니다: {}바이트"},
    {Message::FolderCreateFailed, "io_error", "대상 폴더를 만들지 못했습니다: {}"},
    {Message::FileCreateFailed, "io_error", "파일을 만들지 못했습니다: {}"},
    {Message::WriteFailed, "io_error", "파일을 쓰지 못했습니다: {}"},
    {Message::NothingToCreate, "no_input", "압축할 파일이 없습니다."},
    {Message::ZeroSplit, "invalid_volume", "분할 크기가 0 입니다."},
    {Message::ZipHeaderUnreadable, "corrupt", "항목 헤더를 읽지 못했습니다."},
    {Message::ZipHeaderReason, "", "항목 헤더를 읽지 못했습니다"},
    {Message::ZipMethodReason, "", "지원하지 않는 압축 방식({})"},
    {Message::ZipUnprocessable, "unsupported", "이 ZIP 은 처리할 수 없습니다: {}"},
    {Message::ZipIoError, "io_error", "입출력 오류: {}"},
    {Message::ZipCorrupt, "corrupt", "아카이브가 손상되었습니다: {}"},
    {Message::ZipPasswordRequired, "password_required", "비밀번호가 필요합니다."},
    {Message::ZipUnsupported, "unsupported", "지원하지 않는 아카이브입니다: {}"},
    {Message::ZipWrongPassword, "wrong_password", "비밀번호가 올바르지 않습니다."},
    {Message::ZipMethodUnsupported, "unsupported", "지원하지 않는 압축 방식입니다({})."},
    {Message::TooLarge, "too_large", "항목이 메모리 처리 상한을 넘었습니다."},
    {Message::IntegrityFailed, "corrupt", "무결성 검사에서 손상된 항목을 찾았습니다."},
    {Message::UnpackFailed, "corrupt", "압축을 풀지 못했습니다: {}"},
    {Message::OutputFinishFailed, "io_error", "출력을 마치지 못했습니다: {}"},
    {Message::SourceOpenFailed, "io_error", "원본을 열지 못했습니다: {}"},
    {Message::SourceReadFailed, "io_error", "원본을 읽지 못했습니다: {}"},
    {Message::ZipWriteFailed, "output_error", "압축 쓰기 실패: {}"},
    {Message::WorkerEnded, "engine_error", "압축 작업 스레드가 예기치 않게 끝났습니다."},
    {Message::WrongPassword, "wrong_password", "암호가 올바르지 않습니다."},
    {Message::EggPasswordRequired, "password_required", "암호가 필요한 아카이브입니다."},
    {Message::EggAesUnsupported, "unsupported",
     "AES 로 암호화된 EGG 는 아직 지원하지 않습니다(검증할 샘플이 없습니다)."},
    {Message::OverLimit, "corrupt", "해제 크기 상한을 넘습니다({} > {})"},
    {Message::OverLimitAtLeast, "corrupt", "해제 크기 상한을 넘습니다({} 이상)"},
    {Message::InflateFailed, "corrupt", "압축 해제에 실패했습니다({})"},
    {Message::OverDeclared, "corrupt", "해제 크기가 신고값을 넘습니다({} > {})"},
    {Message::SizeMismatch, "corrupt", "해제 크기가 신고값과 다릅니다({} != {})"},
    {Message::BadBlockOffset, "corrupt", "블록 오프셋이 잘못되었습니다."},
    {Message::BadBlockSize, "corrupt", "블록 크기가 잘못되었습니다."},
    {Message::DataTruncated, "corrupt", "압축 데이터가 잘렸습니다."},
    {Message::StoredBlockShort, "corrupt", "저장 블록이 짧습니다({} < {})"},
    {Message::Bzip2Unsupported, "unsupported", "BZIP2 압축은 아직 지원하지 않습니다."},
    {Message::LzmaUnsupported, "unsupported", "LZMA 압축은 아직 지원하지 않습니다."},
    {Message::AzoUnsupported, "unsupported", "AZO 압축은 아직 지원하지 않습니다(이스트소프트 독자 알고리즘)."},
    {Message::AlzBzip2Unsupported, "unsupported",
     "ALZ 의 변형 bzip2(method=1)는 지원하지 않습니다. 표준 bzip2 가 아니라 전용 디코더가 필요합니다."},
    {Message::UnknownMethod, "unsupported", "알 수 없는 압축 방식입니다(id={})."},
    {Message::CrcMismatch, "corrupt", "CRC 가 일치하지 않습니다: {}"},
    {Message::EggCreateUnsupported, "unsupported", "EGG/ALZ 형식으로 압축하는 기능은 지원하지 않습니다(해제 전용)."},
    {Message::ListedSizeMismatch, "corrupt", "목록은 {}바이트인데 {}바이트가 나왔습니다"},
    {Message::FileCreateFailedAt, "io_error", "파일을 만들지 못했습니다({}): {}"},
    {Message::AlzVersionUnsupported, "unsupported", "지원하지 않는 ALZ 버전입니다({}, 10만 지원)."},
    {Message::TooManyFiles, "corrupt", "파일 수 상한을 넘습니다."},
    {Message::BadSizeWidthFlags, "corrupt", "잘못된 크기 필드 폭입니다({}, flags=0x{:04X})"},
    {Message::SplitAlzUnsupported, "unsupported", "분할된 ALZ 아카이브는 아직 지원하지 않습니다."},
    {Message::TooManyBlocks, "corrupt", "블록 수 상한을 넘습니다."},
    {Message::EggVersionUnsupported, "unsupported", "지원하지 않는 EGG 버전입니다(0x{:04X})."},
    {Message::SolidEggUnsupported, "unsupported", "솔리드 EGG 아카이브는 아직 지원하지 않습니다."},
    {Message::SplitEggUnsupported, "unsupported", "분할된 EGG 아카이브는 아직 지원하지 않습니다."},
    {Message::Truncated, "corrupt", "아카이브가 잘렸습니다(오프셋 {} 에서 {}바이트 필요)"},
    {Message::BadSizeWidth, "corrupt", "잘못된 크기 필드 폭: {}"},
    {Message::NotEggAlz, "unsupported", "EGG/ALZ 아카이브가 아닙니다."},
    {Message::FieldsUnended, "corrupt", "확장필드 목록이 END 없이 끝났습니다(오프셋 {})"},
    {Message::FieldTooLarge, "corrupt", "확장필드가 너무 큽니다({}바이트)"},
    {Message::TooManyFields, "corrupt", "확장필드가 100개를 넘습니다"},
    {Message::NotBlockSignature, "corrupt", "블록 시그니처가 아닙니다(오프셋 {})"},
    {Message::UnnamedEntry, "", "<이름없음 #{}>"},
    {Message::EntryUnreadable, "read_error", "항목을 읽지 못했습니다."},
    {Message::ExtractError, "corrupt", "해제 중 오류가 발생했습니다."},
    {Message::EntryNotPlaced, "output_error", "항목을 제자리에 놓지 못했습니다({}): {}"},
    {Message::VersionUnreadable, "parse_error", "7z.dll 버전을 조회하지 못했습니다"},
    {Message::CountUnreadable, "corrupt", "아카이브 항목 수를 읽지 못했습니다."},
    {Message::TempHandleFailed, "output_error", "임시 파일 핸들을 얻지 못했습니다."},
    {Message::OptionsInterfaceFailed, "engine_error", "옵션 설정 인터페이스를 얻지 못했습니다: {}"},
    {Message::OptionsFailed, "engine_error", "압축 옵션 설정 실패: {}"},
    {Message::NoWriteHandler, "unsupported", "이 포맷의 쓰기 핸들러를 만들지 못했습니다."},
    {Message::OutputWriteFailed, "output_error", "산출물을 쓰지 못했습니다: {}"},
    {Message::CompressFailed, "engine_error", "압축에 실패했습니다: {}"},
    {Message::NothingToEdit, "no_input", "편집할 내용이 없습니다."},
    {Message::EditFailed, "engine_error", "편집에 실패했습니다: {}"},
    {Message::PasswordRequired, "password_required", "이 아카이브는 암호가 필요합니다."},
    {Message::NotAnArchive, "unsupported", "지원하지 않는 형식이거나 아카이브 파일이 아닙니다."},
    {Message::DamagedOrUnreadable, "corrupt", "아카이브가 손상되었거나 읽을 수 없습니다."},
    {Message::DataInMissingVolume, "corrupt", "항목의 데이터가 없는 분할 볼륨에 있어 읽지 못했습니다."},
    {Message::LinkTargetMissing, "not_found", "링크가 가리키는 항목이 아카이브에 없습니다: {}"},
    {Message::TestFailed, "corrupt", "무결성 테스트에 실패했습니다."},
    {Message::TestCanceled, "canceled", "테스트를 취소했습니다."},
    {Message::TestUnfinished, "corrupt", "무결성 테스트를 끝까지 마치지 못했습니다."},
    {Message::SomeUntested, "corrupt", "일부 항목을 검사하지 못했습니다({}/{} 항목)."},
    {Message::ListUnreadableForScan, "corrupt", "아카이브 목록을 읽지 못해 검사하지 못했습니다."},
    {Message::ArchiveUnreadableForScan, "corrupt", "아카이브를 읽지 못해 검사하지 못했습니다."},
    {Message::ScanStoppedItem, "", "({} — 아카이브 오류로 끝까지 검사하지 못함)"},
    {Message::ScanUnreadableItem, "", "({} — 항목 {}개의 정보를 읽지 못함)"},
    {Message::EngineLoadFailed, "spawn_failed", "7z 엔진을 불러오지 못했습니다: {}"},
    {Message::VolumeOpenFailed, "io_error", "분할 아카이브를 열지 못했습니다: {}"},
    {Message::InputOpenFailed, "io_error", "입력 파일을 열지 못했습니다: {}"},
    {Message::SplitOutputBusy, "output_error", "분할 산출물이 아직 사용 중입니다."},
};

// Checks in both directions: the loop shows that each row here agrees with the library, and the
// count after it that no message lacks a row. A message that is reworded on purpose needs the same
// edit in EXPECTED, and a new one needs a new row.
TEST(Messages, EveryTextAndCodeIsTheOneTheLibraryHasAlwaysUsed) {
  // Collects distinct ids, so its final size counts the messages covered and not the rows written.
  std::set<Message> seen;
  for (const Expected& e : EXPECTED) {
    // Adds the row's text to any failure reported in this pass of the loop; without it a wrong
    // code would be shown with no hint of the message it belongs to. The trace ends with the pass.
    SCOPED_TRACE(e.text);
    // insert gives false for an id that is already there, which catches a row copied without
    // changing its id. Being an EXPECT, it lets the remaining rows run, so one run lists every
    // mismatch.
    EXPECT_TRUE(seen.insert(e.id).second);
    EXPECT_EQ(message_row(e.id).code, e.code);
    // message_row hands back the raw format, so the braces are compared as plain characters and
    // nothing is filled in here.
    EXPECT_EQ(message_row(e.id).text, e.text);
  }
  // A message added to the enum before COUNT raises COUNT but not the set, so this fails until the
  // message has its row, even though each existing row still matches.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(Message::COUNT));
}

// A filled format reads as the fixed text and its detail once read, and a
// row's code goes with its error.
TEST(Messages, FormatsFillTheirArgumentsAsTheInlineTextsDid) {
  const std::string os = "No such file or directory (os error 2)";
  // The row supplies the code and the fixed text, and the argument replaces the {} at its end, so
  // the result equals the fixed text with the system's reason appended.
  EXPECT_EQ(archive_error<Message::ArchiveOpenFailed>(os),
            ArchiveError::with_message("io_error", "아카이브를 열지 못했습니다: " + os));
  // A text without placeholders takes no arguments and comes out as it stands.
  EXPECT_EQ(archive_error<Message::EntryNotFound>(),
            ArchiveError("not_found", "아카이브 안에서 해당 항목을 찾지 못했습니다."));
  // The first argument prints as plain decimal. For the second, {:04X} pads to four digits and
  // uses capitals, so 0x3a1 becomes 03A1; the 0x before it belongs to the fixed text.
  EXPECT_EQ(archive_error<Message::BadSizeWidthFlags>(3u, 0x3a1u).message,
            "잘못된 크기 필드 폭입니다(3, flags=0x03A1)");
  // Arguments fill the placeholders from left to right: the path goes into the parentheses and the
  // reason after the colon. Both are strings, so passing them the wrong way round would still
  // compile.
  EXPECT_EQ(archive_error<Message::EntryNotPlaced>("a/b.png", "rename").message,
            "항목을 제자리에 놓지 못했습니다(a/b.png): rename");
  // message_text gives the string alone, for a text that serves as a name and not as an error. The
  // # is literal, and 7 fills the {}.
  EXPECT_EQ(message_text<Message::UnnamedEntry>(7u), "<이름없음 #7>");
  // A detail holding braces is copied, never read as a format.
  EXPECT_EQ(archive_error<Message::CrcMismatch>("{}{0}.jpg").message, "CRC 가 일치하지 않습니다: {}{0}.jpg");
}

}  // namespace messages_test
}  // namespace boxhaven
