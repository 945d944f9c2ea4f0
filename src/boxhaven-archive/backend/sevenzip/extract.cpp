// Extraction and single-entry reading through the 7-Zip engine.

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "boxhaven-archive/extraction.hpp"
#include "boxhaven-archive/held.hpp"
#include "boxhaven-archive/messages.hpp"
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
  if (const auto found = find_file_item(*o.names, entry)) {
    // A hard link reads as the file it names.
    const ItemName& item = o.names->items[*found];
    if (item.hard_link && !item.link_to) {
      close(o.archive);
      return std::unexpected(archive_error<Message::LinkTargetMissing>(item.name));
    }
    o.index = item.link_to.value_or(*found);
    return o;
  }
  close(o.archive);
  return std::unexpected(archive_error<Message::EntryNotFound>());
}

// Extracts the one entry with a callback set up by `configure`.
Status run_single(OpenedItems& o, ExtractCallbackConfig config, const Password& password, ExtractOutcome& outcome) {
  const std::optional<std::filesystem::path> target = config.target_path;
  config.names = o.names;
  if (!config.cancel) config.cancel = make_cancel_flag();
  const CancelFlag cancel = config.cancel;
  config.password = engine_password(password);
  auto [callback, cells] = build_extract_callback(std::move(config));
  outcome = cells;
  const HRESULT hr = in_archive(o.archive).Extract(o.archive.get(), &o.index, 1, 0, callback.get());
  callback.reset();
  close(o.archive);
  if (cells->canceled.load() || (hr != S_OK && is_canceled(cancel)))
    return std::unexpected(archive_error<Message::ReadCanceled>());
  if (const std::uint32_t r = *cells->last_failure.lock(); r != 0)
    return std::unexpected(operation_result_error(r, cells->password_asked.load(), password.has_value()));
  if (hr != S_OK && target) {
    // The target file could not be made or written: the system says why.
    if (auto written = output_write_error(hr, target->string())) return std::unexpected(std::move(*written));
    auto warnings = cells->warnings.lock();
    if (!warnings->empty() && warnings->front().kind == static_cast<std::uint8_t>(WarningKind::CreateFile))
      return std::unexpected(
          archive_error<Message::FileCreateFailedAt>(target->string(), warnings->front().detail.value_or(std::string())));
  }
  if (hr != S_OK) return std::unexpected(archive_error<Message::EntryUnreadable>());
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
    if (!o.names->items[i].is_dir && !o.names->items[i].hard_link) rest.push_back(i);
  }
  return rest;
}

// Normalised name to the first file item of that name: a read finds the
// first of two items of one name, so only that one may be kept.
std::unordered_map<std::string, std::uint32_t> first_of_names(const ItemNameList& names) {
  std::unordered_map<std::string, std::uint32_t> first;
  for (std::uint32_t i = 0; i < names.items.size(); ++i)
    if (!names.items[i].is_dir && !names.items[i].hard_link) first.try_emplace(names.items[i].name, i);
  return first;
}

// One pass over the opened entry and the rest of its solid block, on the
// book's thread: every entry that comes out whole goes into the kept pages.
// The archive is closed at the end of the pass.
void run_pass(const std::shared_ptr<OpenedItems>& o, const std::vector<std::uint32_t>& rest, KeptPages& kept,
              const FileStamp& stamp, std::uint64_t budget, CancelFlag stop) {
  auto sizes = std::make_shared<ItemSizes>(read_item_sizes(o->archive.get(), o->count));
  const auto first = first_of_names(*o->names);
  const auto done = [&](std::uint32_t index, std::int32_t result, std::shared_ptr<SharedBuffer> bytes) {
    const std::string& name = o->names->items[index].name;
    if (first.at(name) != index) return;
    if (result == OP_OK) {
      auto page = std::make_shared<const Bytes>(std::move(*bytes->lock()));
      // The asked entry is kept as the engine gave it unless it is short;
      // one read ahead only when it has the size the archive declares.
      const std::optional<std::uint64_t> declared = index < sizes->size() ? (*sizes)[index] : std::nullopt;
      // A short asked entry is left to the plain read, which says so.
      if (!declared || *declared == page->size() || (index == o->index && page->size() > *declared))
        kept.store(stamp, name, std::move(page), budget);
    }
    kept.settle(name);
  };
  auto asked = std::make_shared<SharedBuffer>();
  auto ahead = std::make_shared<ReadAhead>(o->index, asked, std::set<std::uint32_t>(rest.begin(), rest.end()),
                                           budget, sizes, done);
  ExtractCallbackConfig config;
  config.names = o->names;
  config.cancel = std::move(stop);
  config.memory_index = o->index;
  config.memory_buffer = std::move(asked);
  config.ahead = ahead;
  auto [callback, cells] = build_extract_callback(std::move(config));
  std::vector<std::uint32_t> indices{o->index};
  indices.insert(indices.end(), rest.begin(), rest.end());
  in_archive(o->archive).Extract(o->archive.get(), indices.data(), static_cast<std::uint32_t>(indices.size()), 0,
                                 callback.get());
  callback.reset();
  close(o->archive);
}

// The entry's bytes from the book's kept pages: waiting for a running pass
// that brings it out, or starting one over it and the rest of its solid
// block. Null when the book cannot serve it; an archive opened for nothing is
// left in `opened` for the plain read, which meets the engine's own answer.
std::shared_ptr<const Bytes> book_page(const std::filesystem::path& dll, const std::string& archive,
                                       const std::string& entry, BookPages& book,
                                       std::optional<Result<OpenedItems>>& opened) {
  std::string name(entry);
  if (auto page = book.kept->find(book.stamp, name)) return page;
  const bool idle = book.kept->await(book.stamp, name);
  if (auto page = book.kept->find(book.stamp, name)) return page;
  if (!idle) return nullptr;  // a pass is busy elsewhere in the book

  opened.emplace(open_entry(dll, archive, entry, std::nullopt));
  if (!*opened) return nullptr;
  // Kept under the name it is listed as, which a request may spell otherwise.
  name = (*opened)->names->items[(*opened)->index].name;
  if (!archive_is_solid((*opened)->archive)) {
    book.kept->mark_plain(book.stamp);
    return nullptr;
  }
  const std::vector<std::uint32_t> rest = rest_of_block(**opened);
  if (rest.empty()) return nullptr;
  auto o = std::make_shared<OpenedItems>(std::move(**opened));
  const auto first = first_of_names(*o->names);
  std::set<std::string> names;
  for (std::uint32_t i : rest) {
    const std::string& n = o->names->items[i].name;
    if (first.at(n) == i) names.insert(n);
  }
  names.insert(name);
  KeptPages* kept = book.kept.get();
  const FileStamp stamp = book.stamp;
  const std::uint64_t budget = book.budget;
  auto pass = [o, rest, kept, stamp, budget](CancelFlag stop) {
    run_pass(o, rest, *kept, stamp, budget, std::move(stop));
  };
  if (!book.kept->start(book.stamp, std::move(names), std::move(pass))) {
    **opened = std::move(*o);  // another read started one first
    book.kept->await(book.stamp, name);
    if (auto page = book.kept->find(book.stamp, name)) {
      close((*opened)->archive);
      opened.reset();
      return page;
    }
    return nullptr;
  }
  opened.reset();
  book.kept->await(book.stamp, name);
  return book.kept->find(book.stamp, name);
}

// The writer the caller moved in, as the stream's byte sink; dropped
// without a flush of ours. Why the writer refused bytes is kept in
// `failure`, for the error the read then ends with.
class EntryWriterSink final : public ByteSink {
 public:
  EntryWriterSink(std::unique_ptr<EntryWriter> w, std::shared_ptr<PoisonLock<std::optional<IoError>>> failure)
      : w_(std::move(w)), failure_(std::move(failure)) {}
  bool write_all(std::span<const std::uint8_t> bytes) override {
    auto st = w_->write_all(bytes);
    if (!st) failure_->lock()->emplace(std::move(st.error()));
    return st.has_value();
  }

 private:
  std::unique_ptr<EntryWriter> w_;
  std::shared_ptr<PoisonLock<std::optional<IoError>>> failure_;
};

// The hard links a folder extraction met, each written from the file it
// names, staged beside its place like any other entry.
void write_hard_links(const ComPtr& a, const std::shared_ptr<ItemNameList>& names,
                      const std::shared_ptr<ItemSizes>& sizes, const Password& password, OutcomeCells& outcome) {
  const std::vector<PendingLink> links = std::move(*outcome.links.lock());
  for (const PendingLink& link : links) {
    ExtractCallbackConfig config;
    config.names = names;
    config.sizes = sizes;
    config.cancel = make_cancel_flag();
    config.password = engine_password(password);
    config.target_index = link.target_index;
    config.target_path = link.path;
    auto [callback, cells] = build_extract_callback(std::move(config));
    std::uint32_t index = link.target_index;
    const HRESULT hr = in_archive(a).Extract(a.get(), &index, 1, 0, callback.get());
    callback.reset();
    const std::uint32_t r = *cells->last_failure.lock();
    if (hr != S_OK || r != 0) {
      cells->pending_output.lock()->reset();
      const ArchiveError error = r != 0 ? operation_result_error(r, cells->password_asked.load(), password.has_value())
                                        : output_write_error(hr, link.name).value_or(archive_error<Message::EntryUnreadable>());
      outcome.warnings.lock()->push_back({link.name, error.message, static_cast<std::uint8_t>(WarningKind::Write)});
      continue;
    }
    finish_pending_output(*cells);
    for (OperationWarning& w : *cells->warnings.lock()) {
      w.subject = link.name;
      outcome.warnings.lock()->push_back(std::move(w));
    }
  }
}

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
    const std::vector<std::string> selected = requested_in_listing(*names, request.entries);
    for (std::uint32_t i = 0; i < names->items.size(); ++i)
      if (item_selected(names->items[i].name, selected)) indices.push_back(i);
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
  const std::optional<std::string> last = pending_name(*outcome);
  finish_pending_output(*outcome);
  if (hr == S_OK && !outcome->canceled.load() && *outcome->last_failure.lock() == 0)
    write_hard_links(a, names, sizes, request.password, *outcome);
  close(a);

  if (outcome->canceled.load()) return OperationReport{"canceled", 0, {}};
  const bool asked = outcome->password_asked.load();
  if (const std::uint32_t r = *outcome->last_failure.lock(); r != 0)
    return std::unexpected(operation_result_error(r, asked, request.password.has_value()));
  if (hr != S_OK) {
    // A file that could not be written stopped the run: the system says why.
    if (auto written = output_write_error(hr, last.value_or(std::string()))) return std::unexpected(std::move(*written));
    if (asked) return std::unexpected(operation_result_error(OP_WRONG_PASSWORD, true, request.password.has_value()));
    return std::unexpected(archive_error<Message::ExtractError>());
  }
  std::vector<OperationWarning> warnings = warnings_from_unsafe_names(*outcome->unsafe_names.lock());
  append_warnings(warnings, std::move(*outcome->warnings.lock()));
  return OperationReport::from_warnings(std::move(warnings));
}

Result<Bytes> SevenZipBackend::read_entry(const std::string& archive, const std::string& entry,
                                          const Password& password) const {
  return read_entry_until(archive, entry, password, nullptr);
}

Result<Bytes> SevenZipBackend::read_entry_until(const std::string& archive, const std::string& entry,
                                                const Password& password, CancelFlag cancel) const {
  std::optional<Result<OpenedItems>> opened;
  if (auto book = book_pages(archive, password))
    if (auto page = book_page(dll_path_, archive, entry, *book, opened)) return Bytes(*page);
  auto o = opened ? std::move(*opened) : open_entry(dll_path_, archive, entry, password);
  if (!o) return std::unexpected(o.error());
  auto buffer = std::make_shared<SharedBuffer>();
  std::optional<std::uint64_t> declared;
  {
    // Sized once from the stated size, so a large member never regrows.
    const ItemSizes sizes = read_item_sizes(o->archive.get(), o->count);
    if (o->index < sizes.size()) declared = sizes[o->index];
    if (declared && *declared <= STREAM_MEMORY_LIMIT) buffer->lock()->reserve(static_cast<std::size_t>(*declared));
  }
  ExtractCallbackConfig config;
  config.memory_index = o->index;
  config.memory_buffer = buffer;
  config.cancel = std::move(cancel);
  ExtractOutcome outcome;
  if (auto done = run_single(*o, std::move(config), password, outcome); !done) return std::unexpected(done.error());
  // Moved out, not copied: the engine has let go of its stream.
  Bytes out = std::move(*buffer->lock());
  // Fewer bytes than the archive states, with no error from the engine, is
  // never a whole entry.
  if (declared && out.size() < *declared) return std::unexpected(archive_error<Message::DamagedOrUnreadable>());
  return out;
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
    return std::unexpected(archive_error<Message::EntryNotPlaced>(w.subject, warning_kind_name(w.kind)));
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
        if (auto st = writer->write_all(std::span(page->data() + at, n)); !st)
          return std::unexpected(write_failed({}, st.error().text));
      }
      return {};
    }
  }
  auto o = opened ? std::move(*opened) : open_entry(dll_path_, archive, entry, password);
  if (!o) return std::unexpected(o.error());
  ExtractCallbackConfig config;
  config.writer_index = o->index;
  auto refused = std::make_shared<PoisonLock<std::optional<IoError>>>();
  if (writer) config.writer = std::make_unique<EntryWriterSink>(std::move(writer), refused);
  ExtractOutcome outcome;
  auto done = run_single(*o, std::move(config), password, outcome);
  // The engine stopped because the writer did: the writer's reason stands.
  if (auto why = *refused->lock(); !done && why) return std::unexpected(write_failed({}, why->text));
  return done;
}

}  // namespace boxhaven
