/*
 * Turns a message id into its Korean text or into a complete ArchiveError. The id doubles as the
 * index into MESSAGES, so the enum and the table must change together, and a static_assert stops
 * the build when they disagree. message_text and archive_error take the id as a template argument,
 * which makes the format a constant that fmt can check. message_row also accepts an id known only
 * at run time, but hands back the raw text with its placeholders unfilled. The table is constant,
 * so it needs no setup or locking.
 */
#pragma once

// Every user text of the archive library, in one table: each row names the
// error code its text goes with (none for a text that is only part of one: a
// detail, a name, a writer's failure). Texts with arguments are fmt formats,
// checked against their arguments when the call compiles.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "boxhaven-archive/archive.hpp"

namespace boxhaven {

// The values are implicit and count up from 0. A new message needs its row at the same position in
// MESSAGES; inserting or moving only one of the two stops the build.
enum class Message : std::uint16_t {
  // The interface's default answers and the engine of last resort.
  VersionUnsupported,
  EditUnsupported,
  ScanUnsupported,
  FileExtractUnsupported,
  StreamExtractUnsupported,
  NoEngine,
  ReadCanceled,
  CheckCanceled,
  EntryNotFound,
  // Paths, outputs, volumes and extraction.
  NameHasNul,
  NameEscapes,
  NameHasControl,
  // ExtractTargets::place also answers with this when no numbered name is free.
  NameEmpty,
  LeavesRoot,
  TempCreateFailed,
  TempNameFailed,
  // Its text promises the user that the existing file is unchanged, so it fits only failures that
  // leave the old file in place.
  RenameFailed,
  SeekOutOfRange,
  OutputEmpty,
  StaleVolume,
  FinishFailed,
  // numbered_free_path uses this as the stem when a name's own is empty or not valid UTF-8, giving
  // "파일 (2)". Editing the text therefore changes file names on disk.
  DefaultStem,
  // Has no code because CancellableWriter carries it in an IoError, not in an ArchiveError.
  UserCanceled,
  ArchiveOpenFailed,
  ArchiveTooLarge,
  FolderCreateFailed,
  FileCreateFailed,
  // The single placeholder takes either the reason alone or "subject: reason", which write_failed
  // joins beforehand.
  WriteFailed,
  NothingToCreate,
  ZeroSplit,
  // The ZIP engine and ZIP writing.
  ZipHeaderUnreadable,
  // The wording of ZipHeaderUnreadable without its code and full stop, so that it can stand inside
  // another message.
  ZipHeaderReason,
  // The partial form of ZipMethodUnsupported: the argument 99 gives "지원하지 않는 압축 방식(99)".
  ZipMethodReason,
  ZipUnprocessable,
  ZipIoError,
  ZipCorrupt,
  ZipPasswordRequired,
  ZipUnsupported,
  ZipWrongPassword,
  ZipMethodUnsupported,
  TooLarge,
  IntegrityFailed,
  UnpackFailed,
  // Goes out as io_error, whereas FinishFailed is an output_error; callers that compare codes see
  // two different failures.
  OutputFinishFailed,
  SourceOpenFailed,
  SourceReadFailed,
  ZipWriteFailed,
  WorkerEnded,
  // The EGG/ALZ engine.
  WrongPassword,
  EggPasswordRequired,
  EggAesUnsupported,
  OverLimit,
  // Takes one number, a lower bound for the size, while OverLimit takes the size and then the
  // limit.
  OverLimitAtLeast,
  InflateFailed,
  OverDeclared,
  // The unpacked size comes first and the declared one second: 10 and 12 read as "10 != 12".
  // ListedSizeMismatch runs the other way, with the listed size first. WarningKind::SizeMismatch
  // is a separate enum and has no link to this row.
  SizeMismatch,
  BadBlockOffset,
  BadBlockSize,
  DataTruncated,
  StoredBlockShort,
  Bzip2Unsupported,
  LzmaUnsupported,
  AzoUnsupported,
  AlzBzip2Unsupported,
  UnknownMethod,
  CrcMismatch,
  EggCreateUnsupported,
  ListedSizeMismatch,
  FileCreateFailedAt,
  // The supported version, 10, is written into the text and is not an argument, so a change in
  // support means editing the row.
  AlzVersionUnsupported,
  TooManyFiles,
  // The second argument must be an integer, because {:04X} pads it to four upper-case hex digits:
  // 18 shows as 0x0012.
  BadSizeWidthFlags,
  SplitAlzUnsupported,
  TooManyBlocks,
  EggVersionUnsupported,
  SolidEggUnsupported,
  SplitEggUnsupported,
  // Takes the offset first and then the number of bytes needed there. Both are plain numbers, so
  // the compile-time check does not notice when they are swapped.
  Truncated,
  BadSizeWidth,
  NotEggAlz,
  FieldsUnended,
  FieldTooLarge,
  // The figure 100 is part of the text, so the row has to be edited if the limit changes.
  TooManyFields,
  NotBlockSignature,
  UnnamedEntry,
  // The 7-Zip engine.
  EntryUnreadable,
  ExtractError,
  EntryNotPlaced,
  VersionUnreadable,
  CountUnreadable,
  TempHandleFailed,
  OptionsInterfaceFailed,
  OptionsFailed,
  NoWriteHandler,
  OutputWriteFailed,
  CompressFailed,
  NothingToEdit,
  EditFailed,
  // One of three rows with the code password_required, which differ only in wording; code that
  // reacts to a missing password should compare the code, not the text.
  PasswordRequired,
  NotAnArchive,
  DamagedOrUnreadable,
  DataInMissingVolume,
  LinkTargetMissing,
  TestFailed,
  TestCanceled,
  TestUnfinished,
  SomeUntested,
  ListUnreadableForScan,
  ArchiveUnreadableForScan,
  ScanStoppedItem,
  ScanUnreadableItem,
  // The only row that yields spawn_failed, so changing its code would take that answer away from
  // callers who look for it.
  EngineLoadFailed,
  VolumeOpenFailed,
  InputOpenFailed,
  SplitOutputBusy,
  // Not a message. It stays last so that its value equals the number of messages, which
  // messages_in_order compares with the table size.
  COUNT
};

// Both views point at string literals, so a copied row or a view taken from it stays valid for the
// whole run.
struct MessageRow {
  Message id;
  std::string_view code;  // empty: not an error's whole message
  std::string_view text;
};

// Texts that pass through message_text are fmt formats, so a literal brace in one has to be
// doubled. `{}` in the code column is an empty view, which marks the row as unusable for
// archive_error.
inline constexpr MessageRow MESSAGES[] = {
    {Message::VersionUnsupported, codes::UNSUPPORTED, "이 백엔드는 버전 정보를 제공하지 않습니다."},
    {Message::EditUnsupported, codes::UNSUPPORTED, "이 형식은 편집을 지원하지 않습니다."},
    {Message::ScanUnsupported, codes::UNSUPPORTED, "이 형식은 바이러스 검사를 지원하지 않습니다."},
    {Message::FileExtractUnsupported, codes::UNSUPPORTED, "이 형식은 단일 항목 파일 추출을 지원하지 않습니다."},
    {Message::StreamExtractUnsupported, codes::UNSUPPORTED, "이 형식은 단일 항목 스트리밍 추출을 지원하지 않습니다."},
    {Message::NoEngine, codes::UNSUPPORTED, "이 형식을 처리할 압축 엔진이 없습니다."},
    {Message::ReadCanceled, codes::CANCELED, "읽기를 취소했습니다."},
    {Message::CheckCanceled, codes::CANCELED, "검사를 취소했습니다."},
    {Message::EntryNotFound, codes::NOT_FOUND, "아카이브 안에서 해당 항목을 찾지 못했습니다."},

    {Message::NameHasNul, codes::UNSAFE_PATH, "NUL 문자가 포함된 이름: {}"},
    {Message::NameEscapes, codes::UNSAFE_PATH, "상위 경로로 탈출하는 이름: {}"},
    {Message::NameHasControl, codes::UNSAFE_PATH, "제어문자가 포함된 이름: {}"},
    {Message::NameEmpty, codes::UNSAFE_PATH, "빈 경로가 되었습니다: {}"},
    {Message::LeavesRoot, codes::UNSAFE_PATH, "출력 루트를 벗어납니다: {}"},
    {Message::TempCreateFailed, codes::OUTPUT_ERROR, "임시 파일을 만들지 못했습니다: {}"},
    {Message::TempNameFailed, codes::OUTPUT_ERROR, "임시 파일 이름을 얻지 못했습니다."},
    {Message::RenameFailed, codes::OUTPUT_ERROR, "산출물을 제자리에 놓지 못했습니다(기존 파일은 그대로입니다): {}"},
    {Message::SeekOutOfRange, {}, "탐색 위치 범위 밖"},
    {Message::OutputEmpty, codes::OUTPUT_ERROR, "산출물이 비었습니다."},
    {Message::StaleVolume, codes::STALE_VOLUME, "옛 분할 파일이 남아 있습니다: {}"},
    {Message::FinishFailed, codes::OUTPUT_ERROR, "압축을 마무리하지 못했습니다: {}"},
    {Message::DefaultStem, {}, "파일"},
    {Message::UserCanceled, {}, "사용자가 취소했습니다."},
    {Message::ArchiveOpenFailed, codes::IO_ERROR, "아카이브를 열지 못했습니다: {}"},
    {Message::ArchiveTooLarge, codes::TOO_LARGE, "아카이브를 열지 못했습니다: 파일이 너무 큽니다: {}바이트"},
    {Message::FolderCreateFailed, codes::IO_ERROR, "대상 폴더를 만들지 못했습니다: {}"},
    {Message::FileCreateFailed, codes::IO_ERROR, "파일을 만들지 못했습니다: {}"},
    {Message::WriteFailed, codes::IO_ERROR, "파일을 쓰지 못했습니다: {}"},
    {Message::NothingToCreate, codes::NO_INPUT, "압축할 파일이 없습니다."},
    {Message::ZeroSplit, codes::INVALID_VOLUME, "분할 크기가 0 입니다."},

    {Message::ZipHeaderUnreadable, codes::CORRUPT, "항목 헤더를 읽지 못했습니다."},
    {Message::ZipHeaderReason, {}, "항목 헤더를 읽지 못했습니다"},
    {Message::ZipMethodReason, {}, "지원하지 않는 압축 방식({})"},
    {Message::ZipUnprocessable, codes::UNSUPPORTED, "이 ZIP 은 처리할 수 없습니다: {}"},
    {Message::ZipIoError, codes::IO_ERROR, "입출력 오류: {}"},
    {Message::ZipCorrupt, codes::CORRUPT, "아카이브가 손상되었습니다: {}"},
    {Message::ZipPasswordRequired, codes::PASSWORD_REQUIRED, "비밀번호가 필요합니다."},
    {Message::ZipUnsupported, codes::UNSUPPORTED, "지원하지 않는 아카이브입니다: {}"},
    {Message::ZipWrongPassword, codes::WRONG_PASSWORD, "비밀번호가 올바르지 않습니다."},
    {Message::ZipMethodUnsupported, codes::UNSUPPORTED, "지원하지 않는 압축 방식입니다({})."},
    {Message::TooLarge, codes::TOO_LARGE, "항목이 메모리 처리 상한을 넘었습니다."},
    {Message::IntegrityFailed, codes::CORRUPT, "무결성 검사에서 손상된 항목을 찾았습니다."},
    {Message::UnpackFailed, codes::CORRUPT, "압축을 풀지 못했습니다: {}"},
    {Message::OutputFinishFailed, codes::IO_ERROR, "출력을 마치지 못했습니다: {}"},
    {Message::SourceOpenFailed, codes::IO_ERROR, "원본을 열지 못했습니다: {}"},
    {Message::SourceReadFailed, codes::IO_ERROR, "원본을 읽지 못했습니다: {}"},
    {Message::ZipWriteFailed, codes::OUTPUT_ERROR, "압축 쓰기 실패: {}"},
    {Message::WorkerEnded, codes::ENGINE_ERROR, "압축 작업 스레드가 예기치 않게 끝났습니다."},

    {Message::WrongPassword, codes::WRONG_PASSWORD, "암호가 올바르지 않습니다."},
    {Message::EggPasswordRequired, codes::PASSWORD_REQUIRED, "암호가 필요한 아카이브입니다."},
    {Message::EggAesUnsupported, codes::UNSUPPORTED,
     "AES 로 암호화된 EGG 는 아직 지원하지 않습니다(검증할 샘플이 없습니다)."},
    {Message::OverLimit, codes::CORRUPT, "해제 크기 상한을 넘습니다({} > {})"},
    {Message::OverLimitAtLeast, codes::CORRUPT, "해제 크기 상한을 넘습니다({} 이상)"},
    {Message::InflateFailed, codes::CORRUPT, "압축 해제에 실패했습니다({})"},
    {Message::OverDeclared, codes::CORRUPT, "해제 크기가 신고값을 넘습니다({} > {})"},
    {Message::SizeMismatch, codes::CORRUPT, "해제 크기가 신고값과 다릅니다({} != {})"},
    {Message::BadBlockOffset, codes::CORRUPT, "블록 오프셋이 잘못되었습니다."},
    {Message::BadBlockSize, codes::CORRUPT, "블록 크기가 잘못되었습니다."},
    {Message::DataTruncated, codes::CORRUPT, "압축 데이터가 잘렸습니다."},
    {Message::StoredBlockShort, codes::CORRUPT, "저장 블록이 짧습니다({} < {})"},
    {Message::Bzip2Unsupported, codes::UNSUPPORTED, "BZIP2 압축은 아직 지원하지 않습니다."},
    {Message::LzmaUnsupported, codes::UNSUPPORTED, "LZMA 압축은 아직 지원하지 않습니다."},
    {Message::AzoUnsupported, codes::UNSUPPORTED, "AZO 압축은 아직 지원하지 않습니다(이스트소프트 독자 알고리즘)."},
    {Message::AlzBzip2Unsupported, codes::UNSUPPORTED,
     "ALZ 의 변형 bzip2(method=1)는 지원하지 않습니다. 표준 bzip2 가 아니라 전용 디코더가 필요합니다."},
    {Message::UnknownMethod, codes::UNSUPPORTED, "알 수 없는 압축 방식입니다(id={})."},
    {Message::CrcMismatch, codes::CORRUPT, "CRC 가 일치하지 않습니다: {}"},
    {Message::EggCreateUnsupported, codes::UNSUPPORTED,
     "EGG/ALZ 형식으로 압축하는 기능은 지원하지 않습니다(해제 전용)."},
    {Message::ListedSizeMismatch, codes::CORRUPT, "목록은 {}바이트인데 {}바이트가 나왔습니다"},
    {Message::FileCreateFailedAt, codes::IO_ERROR, "파일을 만들지 못했습니다({}): {}"},
    {Message::AlzVersionUnsupported, codes::UNSUPPORTED, "지원하지 않는 ALZ 버전입니다({}, 10만 지원)."},
    {Message::TooManyFiles, codes::CORRUPT, "파일 수 상한을 넘습니다."},
    {Message::BadSizeWidthFlags, codes::CORRUPT, "잘못된 크기 필드 폭입니다({}, flags=0x{:04X})"},
    {Message::SplitAlzUnsupported, codes::UNSUPPORTED, "분할된 ALZ 아카이브는 아직 지원하지 않습니다."},
    {Message::TooManyBlocks, codes::CORRUPT, "블록 수 상한을 넘습니다."},
    {Message::EggVersionUnsupported, codes::UNSUPPORTED, "지원하지 않는 EGG 버전입니다(0x{:04X})."},
    {Message::SolidEggUnsupported, codes::UNSUPPORTED, "솔리드 EGG 아카이브는 아직 지원하지 않습니다."},
    {Message::SplitEggUnsupported, codes::UNSUPPORTED, "분할된 EGG 아카이브는 아직 지원하지 않습니다."},
    {Message::Truncated, codes::CORRUPT, "아카이브가 잘렸습니다(오프셋 {} 에서 {}바이트 필요)"},
    {Message::BadSizeWidth, codes::CORRUPT, "잘못된 크기 필드 폭: {}"},
    {Message::NotEggAlz, codes::UNSUPPORTED, "EGG/ALZ 아카이브가 아닙니다."},
    {Message::FieldsUnended, codes::CORRUPT, "확장필드 목록이 END 없이 끝났습니다(오프셋 {})"},
    {Message::FieldTooLarge, codes::CORRUPT, "확장필드가 너무 큽니다({}바이트)"},
    {Message::TooManyFields, codes::CORRUPT, "확장필드가 100개를 넘습니다"},
    {Message::NotBlockSignature, codes::CORRUPT, "블록 시그니처가 아닙니다(오프셋 {})"},
    {Message::UnnamedEntry, {}, "<이름없음 #{}>"},

    {Message::EntryUnreadable, codes::READ_ERROR, "항목을 읽지 못했습니다."},
    {Message::ExtractError, codes::CORRUPT, "해제 중 오류가 발생했습니다."},
    {Message::EntryNotPlaced, codes::OUTPUT_ERROR, "항목을 제자리에 놓지 못했습니다({}): {}"},
    {Message::VersionUnreadable, codes::PARSE_ERROR, "7z.dll 버전을 조회하지 못했습니다"},
    {Message::CountUnreadable, codes::CORRUPT, "아카이브 항목 수를 읽지 못했습니다."},
    {Message::TempHandleFailed, codes::OUTPUT_ERROR, "임시 파일 핸들을 얻지 못했습니다."},
    {Message::OptionsInterfaceFailed, codes::ENGINE_ERROR, "옵션 설정 인터페이스를 얻지 못했습니다: {}"},
    {Message::OptionsFailed, codes::ENGINE_ERROR, "압축 옵션 설정 실패: {}"},
    {Message::NoWriteHandler, codes::UNSUPPORTED, "이 포맷의 쓰기 핸들러를 만들지 못했습니다."},
    {Message::OutputWriteFailed, codes::OUTPUT_ERROR, "산출물을 쓰지 못했습니다: {}"},
    {Message::CompressFailed, codes::ENGINE_ERROR, "압축에 실패했습니다: {}"},
    {Message::NothingToEdit, codes::NO_INPUT, "편집할 내용이 없습니다."},
    {Message::EditFailed, codes::ENGINE_ERROR, "편집에 실패했습니다: {}"},
    {Message::PasswordRequired, codes::PASSWORD_REQUIRED, "이 아카이브는 암호가 필요합니다."},
    {Message::NotAnArchive, codes::UNSUPPORTED, "지원하지 않는 형식이거나 아카이브 파일이 아닙니다."},
    {Message::DamagedOrUnreadable, codes::CORRUPT, "아카이브가 손상되었거나 읽을 수 없습니다."},
    {Message::DataInMissingVolume, codes::CORRUPT, "항목의 데이터가 없는 분할 볼륨에 있어 읽지 못했습니다."},
    {Message::LinkTargetMissing, codes::NOT_FOUND, "링크가 가리키는 항목이 아카이브에 없습니다: {}"},
    {Message::TestFailed, codes::CORRUPT, "무결성 테스트에 실패했습니다."},
    {Message::TestCanceled, codes::CANCELED, "테스트를 취소했습니다."},
    {Message::TestUnfinished, codes::CORRUPT, "무결성 테스트를 끝까지 마치지 못했습니다."},
    {Message::SomeUntested, codes::CORRUPT, "일부 항목을 검사하지 못했습니다({}/{} 항목)."},
    {Message::ListUnreadableForScan, codes::CORRUPT, "아카이브 목록을 읽지 못해 검사하지 못했습니다."},
    {Message::ArchiveUnreadableForScan, codes::CORRUPT, "아카이브를 읽지 못해 검사하지 못했습니다."},
    {Message::ScanStoppedItem, {}, "({} — 아카이브 오류로 끝까지 검사하지 못함)"},
    {Message::ScanUnreadableItem, {}, "({} — 항목 {}개의 정보를 읽지 못함)"},
    {Message::EngineLoadFailed, codes::SPAWN_FAILED, "7z 엔진을 불러오지 못했습니다: {}"},
    {Message::VolumeOpenFailed, codes::IO_ERROR, "분할 아카이브를 열지 못했습니다: {}"},
    {Message::InputOpenFailed, codes::IO_ERROR, "입력 파일을 열지 못했습니다: {}"},
    {Message::SplitOutputBusy, codes::OUTPUT_ERROR, "분할 산출물이 아직 사용 중입니다."},
};

// Indexes without a range check, so `m` must be a real message: COUNT has no row. Being constexpr,
// it also serves constants such as CancellableWriter::CANCELED_TEXT.
constexpr const MessageRow& message_row(Message m) { return MESSAGES[static_cast<std::size_t>(m)]; }

namespace detail {
// Proves at compile time that indexing by id finds the right row. If the rows for ids 3 and 4 were
// swapped, MESSAGES[3].id would be 4 and the result false.
constexpr bool messages_in_order() {
  // Checked apart from the loop, which visits only existing rows and would not notice that the
  // last one was left out.
  if (std::size(MESSAGES) != static_cast<std::size_t>(Message::COUNT)) return false;
  for (std::size_t i = 0; i < std::size(MESSAGES); ++i)
    if (static_cast<std::size_t>(MESSAGES[i].id) != i) return false;
  return true;
}
static_assert(messages_in_order(), "MESSAGES holds one row per Message, in the enum's order");
}  // namespace detail

// The text of `M` with its arguments filled in.
template <Message M, class... Args>
std::string message_text(Args&&... args) {
  // format_string checks its text during compilation, which works only because M is a template
  // parameter and the row a constant. Too few arguments, or text given to a hex placeholder, fail
  // to compile.
  return fmt::format(fmt::format_string<Args...>(message_row(M).text), std::forward<Args>(args)...);
}

// The error `M` stands for: its row's code and its text.
template <Message M, class... Args>
ArchiveError archive_error(Args&&... args) {
  // Stops a partial text from becoming an error with an empty code:
  // archive_error<Message::UserCanceled>() does not compile.
  static_assert(!message_row(M).code.empty(), "this text is not an error's message");
  // with_message takes over the finished string without formatting it again, so braces inside an
  // argument, such as a file name "{a}", come through unchanged.
  return ArchiveError::with_message(message_row(M).code, message_text<M>(std::forward<Args>(args)...));
}

}  // namespace boxhaven
