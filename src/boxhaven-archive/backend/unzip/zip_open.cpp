// Opening a ZIP archive, entry names, lookup and the mapping of reader errors.

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "archive_file.hpp"
#include "backend/unzip/create_inputs.hpp"
#include "backend/unzip/zip_engine.hpp"
#include "boxhaven-archive/messages.hpp"
#include "utf8.hpp"

namespace boxhaven {

namespace {

ZipOpenOutcome judge(zipio::ZipResult<zipio::ZipArchive> parsed) {
  // Sorted by the rule stated at `serve`: a refusal is final, the rest of
  // what the reader cannot handle is the fallback's.
  if (!parsed && parsed.error().kind == zipio::ZipError::Kind::Refused) {
    return archive_error_from_zip(parsed.error(), false);
  }
  if (!parsed) return ZipUnparsable{parsed.error().describe()};
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    auto entry = parsed->entry(i);
    if (!entry) return ZipUnparsable{message_text<Message::ZipHeaderReason>()};
    if (!zipio::method_decodable((*entry)->method)) {
      return ZipUnparsable{message_text<Message::ZipMethodReason>((*entry)->method)};
    }
  }
  return ZipHandle{std::move(*parsed)};
}

// One iconv descriptor per thread: iconv state is not shareable.
class Iconv {
 public:
  explicit Iconv(const char* from) : cd_(iconv_open("UTF-8", from)) {}
  ~Iconv() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

ZipOpenOutcome open_zip_archive(const std::string& path) {
  auto source = zipio::open_file_source(path);
  if (!source) {
    return archive_open_error(source.error());
  }
  return judge(zipio::ZipArchive::open(std::move(*source)));
}

ZipOpenOutcome open_zip_source(std::unique_ptr<zipio::Source> source) {
  return judge(zipio::ZipArchive::open(std::move(source)));
}

ArchiveError cannot_handle_zip(std::string_view reason) {
  return archive_error<Message::ZipUnprocessable>(reason);
}

std::string euc_kr_to_utf8(std::string_view bytes) {
  thread_local Iconv conv("CP949");
  std::string out;
  if (conv.get() == reinterpret_cast<iconv_t>(-1)) return utf8::from_lossy(bytes);
  iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
  std::size_t pos = 0;
  char buf[256];
  while (pos < bytes.size()) {
    char* in = const_cast<char*>(bytes.data() + pos);
    std::size_t in_left = bytes.size() - pos;
    char* dst = buf;
    std::size_t dst_left = sizeof buf;
    const std::size_t rc = iconv(conv.get(), &in, &in_left, &dst, &dst_left);
    const int err = errno;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    pos = bytes.size() - in_left;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) continue;
    utf8::append(out, utf8::REPLACEMENT);
    iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    if (err == EINVAL) break;  // cut short at the end
    // A valid lead byte takes a non-ASCII trail byte with it; an ASCII byte
    // after it is read again on its own.
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const bool lead_ok = lead >= 0x81 && lead <= 0xFE;
    const auto trail = pos + 1 < bytes.size() ? static_cast<unsigned char>(bytes[pos + 1]) : 0;
    if (lead_ok && trail >= 0x80) {
      pos += 2;
    } else {
      pos += 1;
    }
  }
  return out;
}

std::string decode_entry_name(const zipio::ZipEntryInfo& entry) {
  std::string name;
  const std::string_view raw = entry.raw_name;
  const auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // As other archivers read names: the Unicode Path field, then names that
  // are already UTF-8 (what Linux tools write without the flag), and EUC-KR
  // only for what is neither. Backslashes are mapped on decoded characters.
  if (auto unicode = zipio::unicode_path_name(raw, entry.extra)) {
    name = std::move(*unicode);
  } else if (entry.name == raw) {
    name = entry.name;
  } else if (raw.size() >= 3 && raw.starts_with("\xEF\xBB\xBF")) {
    name = utf8::from_lossy(raw.substr(3));
  } else if (raw.size() >= 2 && raw.starts_with("\xFF\xFE")) {
    name = utf8::from_utf16(bytes(raw.substr(2)), false);
  } else if (raw.size() >= 2 && raw.starts_with("\xFE\xFF")) {
    name = utf8::from_utf16(bytes(raw.substr(2)), true);
  } else if (utf8::valid(raw)) {
    name = raw;
  } else {
    // A Shift-JIS character whose trail byte is a backslash is one unknown
    // character, never a folder separator: the EUC-KR reading goes around it.
    std::size_t from = 0;
    for (const std::size_t trail : zipio::shift_jis_trail_backslashes(raw)) {
      name += euc_kr_to_utf8(raw.substr(from, trail - 1 - from));
      utf8::append(name, utf8::REPLACEMENT);
      from = trail + 1;
    }
    name += euc_kr_to_utf8(raw.substr(from));
  }
  // As unzip reads them: a backslash separates folders only in names made
  // where it does; on Unix it is part of the name.
  if (entry.dos_names()) std::replace(name.begin(), name.end(), '\\', '/');
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

std::vector<ShownName> shown_entry_names(const zipio::ZipArchive& archive) {
  std::vector<ReadName> read(archive.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    auto entry = archive.entry(i);
    if (!entry) continue;
    read[i] = ReadName{decode_entry_name(**entry), (*entry)->raw_name, (*entry)->is_dir()};
  }
  return shown_names(std::move(read));
}

Result<std::size_t> find_shown_entry(const zipio::ZipArchive& archive, const std::vector<ShownName>& names,
                                     std::string_view requested) {
  // The name as listed first; then read the Windows way, backslashes as
  // slashes, unless an entry holds a backslash as part of its name.
  std::string mapped(requested);
  std::replace(mapped.begin(), mapped.end(), '\\', '/');
  for (const std::string_view wanted : {requested, std::string_view(mapped)}) {
    for (std::size_t i = 0; i < archive.size(); ++i) {
      auto entry = archive.entry(i);
      if (!entry || (*entry)->is_dir()) continue;
      if (names[i].name == wanted) return i;
    }
    if (mapped == requested) break;
  }
  return std::unexpected(archive_error<Message::EntryNotFound>());
}

Result<std::size_t> find_zip_entry(const ZipHandle& handle, std::string_view requested) {
  return find_shown_entry(handle.archive, shown_entry_names(handle.archive), requested);
}

ArchiveError archive_error_from_zip(const zipio::ZipError& error, bool password_given) {
  using Kind = zipio::ZipError::Kind;
  switch (error.kind) {
    case Kind::Io:
      return archive_error<Message::ZipIoError>(error.text);
    case Kind::InvalidArchive:
    case Kind::Refused:
      return archive_error<Message::ZipCorrupt>(error.text);
    case Kind::Unsupported:
      if (error.text == zipio::PASSWORD_REQUIRED_TEXT) {
        return archive_error<Message::ZipPasswordRequired>();
      }
      return archive_error<Message::ZipUnsupported>(error.text);
    case Kind::FileNotFound:
      return archive_error<Message::EntryNotFound>();
    case Kind::InvalidPassword:
      if (password_given) return archive_error<Message::ZipWrongPassword>();
      return archive_error<Message::ZipPasswordRequired>();
    case Kind::UnsupportedMethod:
      return archive_error<Message::ZipMethodUnsupported>(error.method);
  }
  return ArchiveError(codes::CORRUPT, error.text);
}

Result<Bytes> read_limited(zipio::EntryReader& reader, std::uint64_t limit, const CancelFlag& cancel,
                           std::uint64_t expected) {
  Bytes out;
  if (expected > 0 && expected <= limit) out.reserve(static_cast<std::size_t>(expected));
  std::vector<std::uint8_t> chunk(65536);
  for (;;) {
    if (is_canceled(cancel)) return std::unexpected(archive_error<Message::ReadCanceled>());
    auto n = reader.read(chunk);
    if (!n) {
      return std::unexpected(
          archive_error<Message::UnpackFailed>(n.error().text));
    }
    if (*n == 0) return out;
    if (out.size() + *n > limit) {
      return std::unexpected(archive_error<Message::TooLarge>());
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

}  // namespace boxhaven
