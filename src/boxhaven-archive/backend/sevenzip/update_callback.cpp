/*
 * Supplies the 7-Zip engine with the items of a new archive and records how the run went. Inputs
 * from disk become a list of update items, and the engine asks about each by its index in that
 * list: whether it is new, its properties, then its data. Those calls arrive through C function
 * tables that forward to one callback object. Cancellation, the first input error and the item
 * result go into cells shared with the caller, who reads them after UpdateItems returns and the
 * callback is released. Only then may the output be finished, which for split volumes requires
 * that no stream still holds them.
 */
#include "update_callback.hpp"

#include <cerrno>
#include <ctime>

#include <fcntl.h>

#include "backend/unzip/create_inputs.hpp"
#include "base/regular_file.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/volumes.hpp"
#include "engine.hpp"
#include "items.hpp"

namespace boxhaven::sz {

namespace {

constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t ATTRIBUTE_ARCHIVE = 0x20;
// The engine reads the high half as a Unix mode when this bit is set.
constexpr std::uint32_t ATTRIBUTE_UNIX_EXTENSION = 0x8000;
// COM's true is -1, with all bits set, not 1.
constexpr std::int16_t VARIANT_TRUE = -1;

// The low 32 bits come first: 0x01D0000080000000 becomes low 0x80000000 and high 0x01D00000.
FileTime as_file_time(std::uint64_t ticks) {
  return FileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

}  // namespace

// Mode 0 means unknown and gives no value. Otherwise the file type and permission bits stay, while
// setuid, setgid and sticky are cleared: 0104755 becomes 0100755.
std::optional<std::uint32_t> item_posix_mode(const UpdateItem& item) {
  if (item.mode == 0) return std::nullopt;
  return item.mode & 0xFFFF & ~07000u;
}

// The mode fits the high half because it is masked to 16 bits. A regular file with mode 0100644
// (0x81A4) gives 0x81A48020: mode, extension bit and archive bit.
std::uint32_t item_attributes(const UpdateItem& item) {
  std::uint32_t attributes = item.is_dir ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE;
  if (auto mode = item_posix_mode(item)) attributes |= ATTRIBUTE_UNIX_EXTENSION | (*mode << 16);
  return attributes;
}

// FILETIME counts steps of 100 nanoseconds, hence the division, and starts in 1601, hence the
// added offset.
std::uint64_t file_time_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FILETIME_UNIX_EPOCH + static_cast<std::uint64_t>(ts.tv_sec) * FILETIME_TICKS_PER_SECOND +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

// Raises times before 1970 to 1970 and cuts the rest down to a whole second, so 2.5 seconds after
// the epoch becomes 2. The comparison is signed, so a value with the top bit set also counts as
// too early instead of as far in the future.
std::uint64_t clamp_file_time(std::uint64_t ticks) {
  if (static_cast<std::int64_t>(ticks) < static_cast<std::int64_t>(FILETIME_UNIX_EPOCH)) return FILETIME_UNIX_EPOCH;
  return FILETIME_UNIX_EPOCH + (ticks - FILETIME_UNIX_EPOCH) / FILETIME_TICKS_PER_SECOND * FILETIME_TICKS_PER_SECOND;
}

// Moves the gathered entries into update items without an old index, which marks them as new. An
// input without a modification time gets the current one.
std::pair<UpdateItems, std::vector<OperationWarning>> updates_from_inputs(const std::vector<std::string>& inputs) {
  InputSet set = gather_inputs(inputs);
  UpdateItems items;
  items.reserve(set.items.size());
  for (InputItem& in : set.items) {
    UpdateItem u;
    u.name = std::move(in.name);
    u.source = std::move(in.source);
    u.size = in.size;
    u.is_dir = in.is_dir;
    u.mode = in.mode;
    u.mtime = clamp_file_time(in.modified ? in.modified->ticks() : file_time_now());
    items.push_back(std::move(u));
  }
  return {std::move(items), std::move(set.warnings)};
}

// Holds copies of the names, so it stays valid after the items are moved elsewhere.
std::set<std::string> update_name_set(const UpdateItems& items) {
  std::set<std::string> names;
  for (const auto& item : items) names.insert(item.name);
  return names;
}

// Adds at the end, so entries already in the list keep the positions by which the engine will
// address them.
void append_updates(UpdateItems& to, UpdateItems&& more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  more.clear();
}

// One object behind two COM interfaces. The item list is constant, so lookups need no lock; the
// total and the current name change during the run and are locked. Results go to cells_, which
// outlives the object.
class UpdateCallback : public ComObject<UpdateCallback, 2> {
 public:
  // Entry i here must be the function table for iids[i], or a query would hand out the wrong
  // interface.
  static const void* const vtbls[2];
  static constexpr Guid iids[2] = {IID_IArchiveUpdateCallback, IID_ICryptoGetTextPassword2};

  UpdateCallback(std::shared_ptr<const UpdateItems> items, CancelFlag cancel, EnginePassword password,
                 ProgressCallback progress, UpdateOutcome cells)
      : items_(std::move(items)),
        cancel_(std::move(cancel)),
        password_(std::move(password)),
        progress_(std::move(progress)),
        cells_(std::move(cells)) {}

  HRESULT set_total(std::uint64_t total) {
    *total_.lock() = total;
    return S_OK;
  }

  // Cancellation is tested before the check for a progress callback, so it works without one. The
  // flag is what lets the caller tell a cancel from another failure, and E_ABORT stops the engine.
  HRESULT set_completed(const std::uint64_t* completed) {
    if (is_canceled(cancel_)) {
      cells_->canceled.exchange(true);
      return E_ABORT;
    }
    if (!progress_) return S_OK;
    const std::uint64_t done = completed ? *completed : 0;
    const std::uint64_t total = *total_.lock();
    // Copied in a statement of its own, so the lock is already free when progress_ runs. The name
    // is empty until get_stream() has reached a first file.
    std::optional<std::string> name = *current_name_.lock();
    progress_(ProgressInfo::make(std::move(name), done, total));
    return S_OK;
  }

  // A kept item with old index 2 answers 0, 0, 2: copy data and properties from there. A new one
  // answers 1, 1, 0xFFFFFFFF, meaning no old item. Null out pointers are skipped.
  HRESULT get_update_item_info(std::uint32_t index, std::int32_t* new_data, std::int32_t* new_props,
                               std::uint32_t* index_in_archive) const {
    const UpdateItem* item = at(index);
    const bool kept = item && item->index_in_archive;
    if (new_data) *new_data = kept ? 0 : 1;
    if (new_props) *new_props = kept ? 0 : 1;
    if (index_in_archive) *index_in_archive = kept ? *item->index_in_archive : 0xFFFFFFFFu;
    return S_OK;
  }

  HRESULT get_property(std::uint32_t index, PROPID prop, PropVariant* value) const {
    // The value is emptied before the lookup, so an unknown property or an index out of range
    // answers S_OK with an empty value, not stale content.
    if (!value) return S_OK;
    *value = PropVariant{};
    const UpdateItem* item = at(index);
    if (!item) return S_OK;
    switch (prop) {
      case kpidPath:
        // Gathered names have '/' between folders; the engine keeps a
        // backslash as part of a name, as the file system has it.
        value->vt = VT_BSTR;
        // The string passes to the engine, which frees it with the variant.
        value->bstrVal = utf8_to_bstr(item->name);
        break;
      case kpidIsDir:
        value->vt = VT_BOOL;
        value->boolVal = item->is_dir ? VARIANT_TRUE : 0;
        break;
      case kpidSize:
        value->vt = VT_UI8;
        value->uhVal = item->size;
        break;
      case kpidAttrib:
        value->vt = VT_UI4;
        value->ulVal = item_attributes(*item);
        break;
      // An unknown mode leaves the value empty instead of reporting 0 as a real mode.
      case kpidPosixAttrib:
        // The tar writer takes the mode from here, not from the attributes.
        if (auto mode = item_posix_mode(*item)) {
          value->vt = VT_UI4;
          value->ulVal = *mode;
        }
        break;
      case kpidMTime:
        value->vt = VT_FILETIME;
        value->filetime = as_file_time(item->mtime);
        break;
      default:
        break;
    }
    return S_OK;
  }

  // Opens an input only when the engine asks for it, so a long list does not hold all its files
  // open. Directories and items without a source return S_OK with no stream.
  HRESULT get_stream(std::uint32_t index, void** out) {
    // Cleared first, so each early return leaves a null pointer behind.
    if (out) *out = nullptr;
    if (is_canceled(cancel_)) {
      cells_->canceled.exchange(true);
      return E_ABORT;
    }
    const UpdateItem* item = at(index);
    if (!item || item->is_dir) return S_OK;
    *current_name_.lock() = item->name;
    if (!item->source) return S_OK;
    auto opened = quillmere::open_regular_file(*item->source);
    if (!opened) {
      const IoError error = IoError::from_errno(opened.error().code);
      {
        // The first failure is kept and later ones do not overwrite it. The inner block frees this
        // lock before the next one is taken.
        auto slot = cells_->input_error.lock();
        if (!*slot) *slot = archive_error<Message::InputOpenFailed>(error.text);
      }
      *cells_->update_result.lock() = 2;
      // The engine sees a failure code, but the caller reports input_error, which it checks before
      // the result and the HRESULT.
      return HRESULT_INPUT_MISSING;
    }
    // release() gives up the descriptor so that only the stream closes it. Without that it would
    // be closed twice.
    InStream* stream = InStream::create(ArchiveSource{FileSource{OwnedFd(opened->release())}});
    if (out) {
      *out = stream->sequential();
    } else {
      // With nowhere to hand the stream, its reference is dropped here so that it does not leak.
      stream->release();
    }
    return S_OK;
  }

  // Zero is not stored, so a later item that succeeds cannot hide an earlier failure.
  HRESULT set_operation_result(std::int32_t result) {
    if (result != 0) *cells_->update_result.lock() = static_cast<std::uint32_t>(result);
    return S_OK;
  }

  HRESULT crypto_get_text_password2(std::int32_t* defined, Bstr* out) const {
    return answer_password2(password_, defined, out);
  }

 private:
  friend struct ComObject<UpdateCallback, 2>;

  // Null for an index past the end: with three items, index 3 gives null. The pointer stays valid
  // because the list is constant and shared.
  const UpdateItem* at(std::uint32_t index) const { return index < items_->size() ? &(*items_)[index] : nullptr; }

  std::shared_ptr<const UpdateItems> items_;
  CancelFlag cancel_;
  EnginePassword password_;
  ProgressCallback progress_;
  UpdateOutcome cells_;
  PoisonLock<std::uint64_t> total_;
  PoisonLock<std::optional<std::string>> current_name_;
};

namespace {

// These functions turn the engine's interface pointer back into the object. The number in from<>
// counts from 1 and must match the table the function is placed in. Being noexcept, they end the
// process if an exception escapes, as it must not unwind into the engine.
HRESULT up_set_total(void* self, std::uint64_t total) noexcept { return UpdateCallback::from<1>(self)->set_total(total); }
HRESULT up_set_completed(void* self, const std::uint64_t* completed) noexcept {
  return UpdateCallback::from<1>(self)->set_completed(completed);
}
HRESULT up_item_info(void* self, std::uint32_t index, std::int32_t* new_data, std::int32_t* new_props,
                     std::uint32_t* index_in_archive) noexcept {
  return UpdateCallback::from<1>(self)->get_update_item_info(index, new_data, new_props, index_in_archive);
}
HRESULT up_property(void* self, std::uint32_t index, PROPID prop, PropVariant* value) noexcept {
  return UpdateCallback::from<1>(self)->get_property(index, prop, value);
}
HRESULT up_stream(void* self, std::uint32_t index, void** out) noexcept {
  return UpdateCallback::from<1>(self)->get_stream(index, out);
}
HRESULT up_result(void* self, std::int32_t result) noexcept {
  return UpdateCallback::from<1>(self)->set_operation_result(result);
}
// This one is called with the second interface's pointer, hence from<2>.
HRESULT up_password2(void* self, std::int32_t* defined, Bstr* out) noexcept {
  return UpdateCallback::from<2>(self)->crypto_get_text_password2(defined, out);
}

// The engine calls by position, so the entries follow the interface's method order after the three
// IUnknown methods.
constexpr ArchiveUpdateCallbackVtbl update_vtbl{BOXHAVEN_SZ_UNKNOWN(UpdateCallback, 1),
                                                &up_set_total,
                                                &up_set_completed,
                                                &up_item_info,
                                                &up_property,
                                                &up_stream,
                                                &up_result};
constexpr CryptoGetTextPassword2Vtbl update_password_vtbl{BOXHAVEN_SZ_UNKNOWN(UpdateCallback, 2), &up_password2};

}  // namespace

const void* const UpdateCallback::vtbls[2] = {&update_vtbl, &update_password_vtbl};

// The cells are owned by both the callback and the caller, so the outcome can be read after the
// callback is released. Interface 0 is the update interface, the first table in vtbls.
std::pair<ComPtr, UpdateOutcome> build_update_callback(std::shared_ptr<const UpdateItems> items, CancelFlag cancel,
                                                       const Password& password, ProgressCallback progress) {
  auto cells = std::make_shared<UpdateCells>();
  auto* cb = new UpdateCallback(std::move(items), std::move(cancel), engine_password(password), std::move(progress),
                                cells);
  return {ComPtr(cb->interface_ptr(0)), std::move(cells)};
}

Status finish_archive_output(ArchiveOutput output) {
  if (auto* file = std::get_if<AtomicOutputFile>(&output)) return std::move(*file).commit();
  auto volumes = std::move(std::get<std::shared_ptr<SharedVolumes>>(output));
  // Another owner could still write to volumes that are being finished. A stream not yet released
  // makes the count 2 and ends here with an error.
  if (volumes.use_count() != 1)
    return std::unexpected(archive_error<Message::SplitOutputBusy>());
  // The lock lasts only for this statement, so it is free before the shared object is destroyed
  // below.
  VolumeWriter writer = std::move(*volumes->lock());
  volumes.reset();
  auto finished = std::move(writer).finish();
  if (!finished) return std::unexpected(std::move(finished.error()));
  return {};
}

// Taking the output by value is the whole effect: it is destroyed on return without being
// committed.
void drop_archive_output(ArchiveOutput output) { (void)output; }

// Format 2 is tar, which takes no password. An empty password counts as none.
bool password_takes_part(const CreateRequest& request) {
  return request.password && !request.password->empty() && request.format != 2;
}

std::vector<HandlerProperty> handler_properties(const CreateRequest& request) {
  std::vector<HandlerProperty> props;
  auto ui4 = [](std::uint32_t v) {
    PropVariant p;
    p.vt = VT_UI4;
    p.ulVal = v;
    return p;
  };
  if (request.format != 2) {
    const std::uint8_t l = request.level;
    // Rounds the level down to the odd steps used here: 0 stays 0, 2 gives 1, 4 gives 3, 6 gives
    // 5, 8 gives 7, and 9 or more gives 9.
    const std::uint32_t x = l == 0 ? 0 : l <= 2 ? 1 : l <= 4 ? 3 : l <= 6 ? 5 : l <= 8 ? 7 : 9;
    props.push_back({to_engine_wide("x"), ui4(x)});
  }
  // Name encryption is requested just for 7z, format 0, and only with a usable password, since
  // there would be no key otherwise.
  if (request.format == 0 && request.encrypt_names && password_takes_part(request)) {
    PropVariant on;
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    props.push_back({to_engine_wide("he"), on});
  }
  // Applies to tar as well. A count of 0 is raised to 1, and an unset count leaves the choice to
  // the engine.
  if (request.threads) props.push_back({to_engine_wide("mt"), ui4(std::max<std::uint32_t>(*request.threads, 1))});
  return props;
}

}  // namespace boxhaven::sz
