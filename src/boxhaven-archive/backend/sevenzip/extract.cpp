// Extraction and single-entry reading through the 7-Zip engine.

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "engine.hpp"
#include "extract_callback.hpp"
#include "items.hpp"
#include "kept_pages.hpp"

namespace boxhaven {

using namespace sz;

namespace {

constexpr std::uint32_t ALL_ITEMS = 0xFFFFFFFFu;

// An opened archive with its item names, for the single-entry operations.
struct OpenedItems {
  ComPtr archive;
  std::uint32_t count = 0;
  std::shared_ptr<ItemNameList> names;
  std::uint32_t index = 0;  // the requested entry
};

void close(const ComPtr& a) { in_archive(a).Close(a.get()); }

Result<OpenedItems> open_entry(const std::filesystem::path& dll, const std::string& archive,
                               const std::string& entry, const Password& password) {
  auto engine = load_sevenzip_engine(dll);
  if (!engine) return std::unexpected(engine.error());
  auto opened = open_archive(*engine, archive, password);
  if (!opened) return std::unexpected(opened.error());
  OpenedItems o;
  o.archive = std::move(*opened);
  if (in_archive(o.archive).GetNumberOfItems(o.archive.get(), &o.count) != S_OK) o.count = 0;
  o.names = std::make_shared<ItemNameList>(read_item_names(o.archive.get(), archive, o.count));
  const std::string wanted = normalized_name(entry);
  for (std::uint32_t i = 0; i < o.names->items.size(); ++i) {
    const auto& item = o.names->items[i];
    if (!item.is_dir && normalized_name(item.name) == wanted) {
      o.index = i;
      return o;
    }
  }
  close(o.archive);
  return std::unexpected(ArchiveError(codes::NOT_FOUND, "아카이브 안에서 해당 항목을 찾지 못했습니다."));
}

// Extracts the one entry with a callback set up by `configure`.
Status run_single(OpenedItems& o, ExtractCallbackConfig config, const Password& password, ExtractOutcome& outcome) {
  config.names = o.names;
  config.cancel = make_cancel_flag();
  config.password = engine_password(password);
  auto [callback, cells] = build_extract_callback(std::move(config));
  outcome = cells;
  const HRESULT hr = in_archive(o.archive).Extract(o.archive.get(), &o.index, 1, 0, callback.get());
  callback.reset();
  close(o.archive);
  if (const std::uint32_t r = *cells->last_failure.lock(); r != 0)
    return std::unexpected(operation_result_error(r, cells->password_asked.load(), password.has_value()));
  if (hr != S_OK) return std::unexpected(ArchiveError(codes::READ_ERROR, "항목을 읽지 못했습니다."));
  return {};
}

// A book holding a solid archive: its kept pages, the file's stamp and the
// budget. Only reads without a password are kept, so a later read with
// another password still meets the engine's own answer.
struct BookPages {
  std::shared_ptr<KeptPages> kept;
  FileStamp stamp;
  std::uint64_t budget = 0;
};

std::optional<BookPages> book_pages(const std::string& archive, const Password& password) {
  if (password) return std::nullopt;
  auto held = find_held_archive(archive);
  if (!held) return std::nullopt;
  auto stamp = stamp_file(archive);
  if (!stamp) return std::nullopt;
  auto kept = held->state<KeptPages>("sevenzip");
  if (kept->plain(*stamp)) return std::nullopt;
  return BookPages{std::move(kept), *stamp, held->budget()};
}

std::optional<std::uint32_t> item_block(const ComPtr& a, std::uint32_t index) {
  PropVariant v;
  std::optional<std::uint32_t> block;
  if (in_archive(a).GetProperty(a.get(), index, kpidBlock, &v) == S_OK && v.vt == VT_UI4) block = v.ulVal;
  prop_variant_clear(&v);
  return block;
}

bool archive_is_solid(const ComPtr& a) {
  PropVariant v;
  const bool solid = in_archive(a).GetArchiveProperty(a.get(), kpidSolid, &v) == S_OK && v.vt == VT_BOOL && v.boolVal != 0;
  prop_variant_clear(&v);
  return solid;
}

// The entries after the opened one in its solid block, in index order; empty
// when the engine does not say where blocks are.
std::vector<std::uint32_t> rest_of_block(const OpenedItems& o) {
  std::vector<std::uint32_t> rest;
  const std::optional<std::uint32_t> block = item_block(o.archive, o.index);
  if (!block) return rest;
  for (std::uint32_t i = o.index + 1; i < o.names->items.size(); ++i) {
    if (item_block(o.archive, i) != block) break;
    if (!o.names->items[i].is_dir) rest.push_back(i);
  }
  return rest;
}

// One pass over the opened entry and the rest of its solid block: the rest
// goes into the book's kept pages, the entry itself is answered. Null when
// the entry did not come out whole (the archive is then closed and the caller
// reads it the plain way, meeting the engine's own answer).
std::shared_ptr<const Bytes> read_ahead(OpenedItems& o, const std::vector<std::uint32_t>& rest, BookPages& book) {
  auto sizes = std::make_shared<ItemSizes>(read_item_sizes(o.archive.get(), o.count));
  auto ahead = std::make_shared<ReadAhead>(std::set<std::uint32_t>(rest.begin(), rest.end()), book.budget, sizes);
  auto buffer = std::make_shared<SharedBuffer>();
  ExtractCallbackConfig config;
  config.names = o.names;
  config.cancel = make_cancel_flag();
  config.memory_index = o.index;
  config.memory_buffer = buffer;
  config.ahead = ahead;
  auto [callback, cells] = build_extract_callback(std::move(config));
  std::vector<std::uint32_t> indices{o.index};
  indices.insert(indices.end(), rest.begin(), rest.end());
  in_archive(o.archive).Extract(o.archive.get(), indices.data(), static_cast<std::uint32_t>(indices.size()), 0,
                                callback.get());
  callback.reset();
  close(o.archive);
  const auto items = ahead->items();
  const auto asked = items.find(o.index);
  if (cells->password_asked.load() || asked == items.end() || asked->second.result != OP_OK) return nullptr;

  // Two items of one name: a read finds the first, so only that one is kept.
  std::unordered_map<std::string, std::uint32_t> first;
  for (std::uint32_t i = 0; i < o.names->items.size(); ++i)
    if (!o.names->items[i].is_dir) first.try_emplace(normalized_name(o.names->items[i].name), i);
  for (const auto& [index, item] : items) {
    if (index == o.index || !item.buffer || item.result != OP_OK) continue;
    std::string name = normalized_name(o.names->items[index].name);
    if (first[name] != index) continue;
    auto page = std::make_shared<const Bytes>(std::move(*item.buffer->lock()));
    // A page cut short by the budget is not a page.
    if (index < sizes->size() && (*sizes)[index] && *(*sizes)[index] != page->size()) continue;
    book.kept->store(book.stamp, name, std::move(page), book.budget);
  }
  return std::make_shared<const Bytes>(std::move(*buffer->lock()));
}

// The entry's bytes from the book's kept pages, decoding the rest of its
// solid block on a miss. Null when the book cannot serve it; an archive it
// opened for nothing is left in `opened` for the plain read.
std::shared_ptr<const Bytes> book_page(const std::filesystem::path& dll, const std::string& archive,
                                       const std::string& entry, BookPages& book,
                                       std::optional<Result<OpenedItems>>& opened) {
  const std::string name = normalized_name(entry);
  if (auto page = book.kept->find(book.stamp, name)) return page;
  std::lock_guard pass(book.kept->pass);
  if (auto page = book.kept->find(book.stamp, name)) return page;
  opened.emplace(open_entry(dll, archive, entry, std::nullopt));
  if (!*opened) return nullptr;
  OpenedItems& o = **opened;
  if (!archive_is_solid(o.archive)) {
    book.kept->mark_plain(book.stamp);
    return nullptr;
  }
  const std::vector<std::uint32_t> rest = rest_of_block(o);
  if (rest.empty()) return nullptr;
  OpenedItems taken = std::move(o);
  opened.reset();
  return read_ahead(taken, rest, book);
}

// The writer the caller moved in, as the stream's byte sink; dropped
// without a flush of ours.
class EntryWriterSink final : public ByteSink {
 public:
  explicit EntryWriterSink(std::unique_ptr<EntryWriter> w) : w_(std::move(w)) {}
  bool write_all(std::span<const std::uint8_t> bytes) override { return w_->write_all(bytes).has_value(); }

 private:
  std::unique_ptr<EntryWriter> w_;
};

}  // namespace

Result<OperationReport> SevenZipBackend::extract(const ExtractRequest& request, const ProgressCallback& progress,
                                                 CancelFlag cancel) const {
  auto engine = load_sevenzip_engine(dll_path_);
  if (!engine) return std::unexpected(engine.error());
  auto opened = open_archive(*engine, request.archive, request.password);
  if (!opened) return std::unexpected(opened.error());
  ComPtr a = std::move(*opened);

  std::uint32_t count = 0;
  auto names = std::make_shared<ItemNameList>();
  auto sizes = std::make_shared<ItemSizes>();
  if (in_archive(a).GetNumberOfItems(a.get(), &count) == S_OK) {
    *names = read_item_names(a.get(), request.archive, count);
    *sizes = read_item_sizes(a.get(), count);
  }

  std::vector<std::uint32_t> indices;
  const bool all = request.entries.empty();
  if (!all) {
    const std::vector<std::string> selected = normalized_names(request.entries);
    for (std::uint32_t i = 0; i < names->items.size(); ++i) {
      const std::string n = normalized_name(names->items[i].name);
      for (const auto& s : selected) {
        if (n == s || (n.size() > s.size() && n.starts_with(s) && n[s.size()] == '/')) {
          indices.push_back(i);
          break;
        }
      }
    }
  }

  ExtractCallbackConfig config;
  config.output_dir = request.output_dir;
  config.names = names;
  config.sizes = sizes;
  config.conflict_overrides = request.conflict_overrides;
  config.keep_paths = request.keep_paths;
  config.on_conflict = request.on_conflict;
  config.cancel = cancel;
  config.progress = progress;
  config.password = engine_password(request.password);
  auto [callback, outcome] = build_extract_callback(std::move(config));

  const HRESULT hr = all ? in_archive(a).Extract(a.get(), nullptr, ALL_ITEMS, 0, callback.get())
                         : in_archive(a).Extract(a.get(), indices.data(),
                                                 static_cast<std::uint32_t>(indices.size()), 0, callback.get());
  callback.reset();
  close(a);
  finish_pending_output(*outcome);

  if (outcome->canceled.load()) return OperationReport{"canceled", 0, {}};
  const bool asked = outcome->password_asked.load();
  if (const std::uint32_t r = *outcome->last_failure.lock(); r != 0)
    return std::unexpected(operation_result_error(r, asked, request.password.has_value()));
  if (hr != S_OK) {
    if (asked) return std::unexpected(operation_result_error(OP_WRONG_PASSWORD, true, request.password.has_value()));
    return std::unexpected(ArchiveError(codes::CORRUPT, "해제 중 오류가 발생했습니다."));
  }
  std::vector<OperationWarning> warnings = warnings_from_unsafe_names(*outcome->unsafe_names.lock());
  append_warnings(warnings, std::move(*outcome->warnings.lock()));
  return OperationReport::from_warnings(std::move(warnings));
}

Result<Bytes> SevenZipBackend::read_entry(const std::string& archive, const std::string& entry,
                                          const Password& password) const {
  std::optional<Result<OpenedItems>> opened;
  if (auto book = book_pages(archive, password))
    if (auto page = book_page(dll_path_, archive, entry, *book, opened)) return Bytes(*page);
  auto o = opened ? std::move(*opened) : open_entry(dll_path_, archive, entry, password);
  if (!o) return std::unexpected(o.error());
  auto buffer = std::make_shared<SharedBuffer>();
  ExtractCallbackConfig config;
  config.memory_index = o->index;
  config.memory_buffer = buffer;
  ExtractOutcome outcome;
  if (auto done = run_single(*o, std::move(config), password, outcome); !done) return std::unexpected(done.error());
  return Bytes(*buffer->lock());
}

Status SevenZipBackend::extract_entry_to_file(const std::string& archive, const std::string& entry,
                                              const std::string& target, const Password& password) const {
  auto o = open_entry(dll_path_, archive, entry, password);
  if (!o) return std::unexpected(o.error());
  const std::filesystem::path target_path = target;
  std::error_code ec;
  if (target_path.has_parent_path()) std::filesystem::create_directories(target_path.parent_path(), ec);

  auto sizes = std::make_shared<ItemSizes>(read_item_sizes(o->archive.get(), o->count));
  ExtractCallbackConfig config;
  config.sizes = sizes;
  config.target_index = o->index;
  config.target_path = target_path;
  ExtractOutcome outcome;
  if (auto done = run_single(*o, std::move(config), password, outcome); !done) {
    if (outcome) finish_pending_output(*outcome);
    return done;
  }
  finish_pending_output(*outcome);
  auto warnings = outcome->warnings.lock();
  if (!warnings->empty()) {
    const auto& w = warnings->front();
    return std::unexpected(ArchiveError::with_message(
        codes::OUTPUT_ERROR, fmt::format("항목을 제자리에 놓지 못했습니다({}): {}", w.subject, warning_kind_name(w.kind))));
  }
  return {};
}

Status SevenZipBackend::extract_entry_to_writer(const std::string& archive, const std::string& entry,
                                                std::unique_ptr<EntryWriter> writer,
                                                const Password& password) const {
  std::optional<Result<OpenedItems>> opened;
  std::optional<BookPages> book = writer ? book_pages(archive, password) : std::nullopt;
  if (book) {
    if (auto page = book_page(dll_path_, archive, entry, *book, opened)) {
      // Fed in pieces as the engine would, so a writer that wants only the
      // head stops the same way.
      constexpr std::size_t PIECE = 65536;
      for (std::size_t at = 0; at < page->size(); at += PIECE) {
        const std::size_t n = std::min(PIECE, page->size() - at);
        if (!writer->write_all(std::span(page->data() + at, n)))
          return std::unexpected(ArchiveError(codes::READ_ERROR, "항목을 읽지 못했습니다."));
      }
      return {};
    }
  }
  auto o = opened ? std::move(*opened) : open_entry(dll_path_, archive, entry, password);
  if (!o) return std::unexpected(o.error());
  ExtractCallbackConfig config;
  config.writer_index = o->index;
  if (writer) config.writer = std::make_unique<EntryWriterSink>(std::move(writer));
  ExtractOutcome outcome;
  return run_single(*o, std::move(config), password, outcome);
}

}  // namespace boxhaven
