// Testing and scanning archives through the 7-Zip engine: every item is
// decoded, nothing is written to disk.

#include <fmt/format.h>

#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "engine.hpp"
#include "extract_callback.hpp"
#include "items.hpp"

namespace boxhaven {

using namespace sz;

namespace {

// Given to Extract as the item count along with a null index list, it selects the whole archive.
constexpr std::uint32_t ALL_ITEMS = 0xFFFFFFFFu;

// An open archive with its item count. counted separates an archive with no items from one whose
// count could not be read, since count is 0 in both cases.
struct Opened {
  ComPtr archive;
  std::uint32_t count = 0;
  bool counted = false;
};

// An unreadable count is not an error here. Each caller decides: virus_scan refuses such an
// archive, while the two tests go on and let Extract give the answer.
Result<Opened> open_counted(const std::filesystem::path& dll, const std::string& archive, const Password& password) {
  auto engine = load_sevenzip_engine(dll);
  if (!engine) return std::unexpected(engine.error());
  auto opened = open_archive(*engine, archive, password);
  if (!opened) return std::unexpected(opened.error());
  Opened o;
  o.archive = std::move(*opened);
  o.counted = in_archive(o.archive).GetNumberOfItems(o.archive.get(), &o.count) == S_OK;
  // A failed call may have left something in count, and the callers' loops rely on it.
  if (!o.counted) o.count = 0;
  return o;
}

// Runs Extract over every item and closes the archive.
HRESULT extract_all(Opened& o, ExtractCallbackConfig config, std::int32_t test_mode, ExtractOutcome& outcome) {
  auto [callback, cells] = build_extract_callback(std::move(config));
  // The outcome shares its cells with the callback, so the flags and the last failure can still be
  // read after the callback is released.
  outcome = cells;
  const HRESULT hr = in_archive(o.archive).Extract(o.archive.get(), nullptr, ALL_ITEMS, test_mode, callback.get());
  // Our reference to the callback is dropped before the archive is closed, and callers read the
  // results only after both.
  callback.reset();
  in_archive(o.archive).Close(o.archive.get());
  return hr;
}

// What every check hands the callback besides its mode's own fields.
ExtractCallbackConfig check_config(std::shared_ptr<const ItemNameList> names, const ProgressCallback& progress,
                                   CancelFlag cancel, const Password& password) {
  ExtractCallbackConfig config;
  config.names = std::move(names);
  // Left empty for every check; the scan hands its real sizes over separately in scan_sizes.
  config.sizes = std::make_shared<ItemSizes>();
  config.progress = progress;
  config.cancel = std::move(cancel);
  config.password = engine_password(password);
  return config;
}

// The password rule shared by the report and the scan; none when no question came.
std::optional<ArchiveError> password_failure(OutcomeCells& out, HRESULT hr, const Password& password) {
  // When the engine never asked for a password, the failure has another cause, and the caller goes
  // on to its own checks.
  if (!out.password_asked.load()) return std::nullopt;
  // The guard is a temporary, so the lock is released as soon as the value is copied. An item's
  // recorded result is more exact than hr and is therefore tried first.
  if (const std::uint32_t r = *out.last_failure.lock(); r != 0)
    return operation_result_error(r, true, password.has_value());
  // After a password question, a failed run with no recorded item result is taken as a wrong
  // password.
  if (hr != S_OK) return operation_result_error(OP_WRONG_PASSWORD, true, password.has_value());
  return std::nullopt;
}

}  // namespace

// Gives a single verdict without item details or progress. The cancel flag is a fresh one that
// nobody else holds, so this run cannot be canceled from outside.
Status SevenZipBackend::test(const std::string& archive, const Password& password) const {
  auto o = open_counted(dll_path_, archive, password);
  if (!o) return std::unexpected(o.error());
  ExtractCallbackConfig config =
      check_config(std::make_shared<ItemNameList>(read_item_names(o->archive.get(), archive, o->count)), {},
                   make_cancel_flag(), password);
  config.no_folder_extraction = true;
  ExtractOutcome out;
  const HRESULT hr = extract_all(*o, std::move(config), 1, out);
  // The recorded item failure goes first because it names a cause; the general TestFailed is left
  // for a run that failed without one.
  if (const std::uint32_t r = *out->last_failure.lock(); r != 0)
    return std::unexpected(operation_result_error(r, out->password_asked.load(), password.has_value()));
  if (hr != S_OK) return std::unexpected(archive_error<Message::TestFailed>());
  return {};
}

Result<std::vector<TestItem>> SevenZipBackend::test_report(const std::string& archive, const Password& password,
                                                           const ProgressCallback& progress, CancelFlag cancel) const {
  auto o = open_counted(dll_path_, archive, password);
  if (!o) return std::unexpected(o.error());
  auto names = std::make_shared<ItemNameList>(read_item_names(o->archive.get(), archive, o->count));
  auto crcs = std::make_shared<StoredCrcs>();
  crcs->reserve(o->count);
  for (std::uint32_t i = 0; i < o->count; ++i) {
    PropVariant v;
    in_archive(o->archive).GetProperty(o->archive.get(), i, kpidCRC, &v);
    // Stored by item index as a presence mark and a value, so a real CRC of 0 becomes (1, 0) and a
    // missing one (0, 0). Items without a CRC must still get their pair, or later indices would
    // shift.
    crcs->emplace_back(v.vt == VT_UI4 ? 1u : 0u, v.vt == VT_UI4 ? v.ulVal : 0u);
    prop_variant_clear(&v);
  }
  auto results = std::make_shared<PoisonLock<std::vector<TestItem>>>();
  ExtractCallbackConfig config = check_config(names, progress, std::move(cancel), password);
  config.stored_crcs = crcs;
  config.test_results = results;
  ExtractOutcome out;
  const HRESULT hr = extract_all(*o, std::move(config), 0, out);

  // Checked before hr and the password rule, so that a run the user stopped is not reported as a
  // wrong password or as unfinished.
  if (out->canceled.load()) return std::unexpected(archive_error<Message::TestCanceled>());
  if (auto failed = password_failure(*out, hr, password)) return std::unexpected(std::move(*failed));
  if (hr != S_OK) return std::unexpected(archive_error<Message::TestUnfinished>());
  std::vector<TestItem> items = std::move(*results->lock());
  // Extract can succeed without giving a result for every item. With 7 results for 10 names this
  // reports SomeUntested(7, 10) instead of returning a short list that looks complete.
  if (items.size() < names->items.size())
    return std::unexpected(archive_error<Message::SomeUntested>(items.size(), names->items.size()));
  return items;
}

Result<std::vector<ScanItem>> SevenZipBackend::virus_scan(const std::string& archive, const Password& password,
                                                          std::uint64_t max_bytes, ScannerCallback scanner,
                                                          const ProgressCallback& progress, CancelFlag cancel) const {
  auto o = open_counted(dll_path_, archive, password);
  if (!o) return std::unexpected(o.error());
  if (!o->counted) {
    // extract_all normally closes the archive, but this path returns before reaching it.
    in_archive(o->archive).Close(o->archive.get());
    return std::unexpected(archive_error<Message::ListUnreadableForScan>());
  }
  auto names = std::make_shared<ItemNameList>(read_item_names(o->archive.get(), archive, o->count));
  auto sizes = std::make_shared<ItemSizes>(read_item_sizes(o->archive.get(), o->count));
  auto results = std::make_shared<PoisonLock<std::vector<ScanItem>>>();
  // Holds the item indices the callback has dealt with. It is kept apart from the results so that
  // the pass after extraction can find the files that were missed.
  auto scanned = std::make_shared<PoisonLock<std::set<std::uint32_t>>>();
  ExtractCallbackConfig config = check_config(names, progress, std::move(cancel), password);
  config.scan_sizes = sizes;
  config.scanner = std::make_shared<ScannerCallback>(std::move(scanner));
  config.scan_results = results;
  config.scanned = scanned;
  // The caller's max_bytes reaches the callback here; nothing in this method compares sizes with
  // it.
  config.scan_limit = max_bytes;
  ExtractOutcome out;
  const HRESULT hr = extract_all(*o, std::move(config), 0, out);

  if (out->canceled.load()) return std::unexpected(archive_error<Message::CheckCanceled>());
  if (auto failed = password_failure(*out, hr, password)) return std::unexpected(std::move(*failed));

  std::vector<ScanItem> items = *results->lock();
  {
    auto seen = scanned->lock();
    for (std::uint32_t i = 0; i < names->items.size(); ++i) {
      const ItemName& item = names->items[i];
      // Folders have no content to scan, so their absence from the set is no gap.
      if (item.is_dir || seen->contains(i)) continue;
      // A file the run never got to is added as an error row instead of being left out silently;
      // an unknown size is given as 0.
      items.push_back({item.name, "error", (*sizes)[i].value_or(0)});
    }
  }
  // A run that broke off still returns the rows it has, plus one saying that it stopped. Only when
  // there is neither a result nor a missed file does the whole scan fail.
  if (*out->last_failure.lock() != 0 || hr != S_OK) {
    if (items.empty()) return std::unexpected(archive_error<Message::ArchiveUnreadableForScan>());
    items.push_back({message_text<Message::ScanStoppedItem>(archive), "error", 0});
  }
  // Items with unreadable names share one row that carries their number, added even when the
  // extraction itself succeeded.
  if (!names->unreadable.empty())
    items.push_back({message_text<Message::ScanUnreadableItem>(archive, names->unreadable.size()), "error", 0});
  return items;
}

}  // namespace boxhaven
