/*
 * Answers the archive engine's calls during an extraction pass and decides where an item's bytes
 * go. get_stream picks a mode from the config fields that are set and opens the item's stream;
 * set_operation_result then closes the item's record, so the two calls must alternate item by
 * item. An output file is staged as a temporary and waits in the pending_output cell until the
 * next get_stream, or a direct call to finish_pending_output, commits or drops it. The last item
 * of a pass has no next get_stream, so its file needs that direct call.
 */
#include "extract_callback.hpp"

#include <cerrno>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "boxhaven-archive/extraction.hpp"
#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/paths.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "path_names.hpp"

namespace boxhaven::sz {

namespace fs = std::filesystem;

namespace {

// Carries a tested item from test_stream to record_test. The register is shared with the stream
// that feeds it, and is null when no stream was opened, as for a folder.
struct TestSlot {
  std::string name;
  std::uint32_t stored_presence = 0;
  std::uint32_t stored_crc = 0;
  std::shared_ptr<CrcRegister> reg;
  bool is_dir = false;
};

// Carries a scanned item from scan_stream to record_scan, which reads the buffer the stream has
// filled by then.
struct ScanSlot {
  std::optional<std::uint64_t> declared;
  std::string name;
  std::shared_ptr<SharedBuffer> buffer;
  std::uint32_t index = 0;
};

std::string system_error_text(const std::error_code& ec) {
  return ec.value() ? quillmere::os_error_text(ec.value()) : ec.message();
}

// A temporary file beside the target and the guard that deletes it.
struct Staged {
  UniqueFd fd;
  TempFileGuard guard;
};
// The guard is made as soon as the file exists, so a failure on the way to the commit still
// deletes it. Being beside the target also keeps the later move within one folder.
std::expected<Staged, std::string> stage_beside(const fs::path& target) {
  auto temp = create_temp_beside(target);
  if (!temp) return std::unexpected(std::move(temp.error().message));
  TempFileGuard guard(temp->path, target);
  return Staged{std::move(temp->file), std::move(guard)};
}

}  // namespace

class ExtractCallback : public ComObject<ExtractCallback, 2> {
 public:
  static const void* const vtbls[2];
  static constexpr Guid iids[2] = {IID_IArchiveExtractCallback, IID_ICryptoGetTextPassword};

  ExtractCallback(ExtractCallbackConfig config, ExtractOutcome outcome)
      : cfg_(std::move(config)),
        out_(std::move(outcome)),
        writer_(std::move(cfg_.writer)),
        targets_(ExtractTargets(cfg_.output_dir.string(), cfg_.keep_paths, false)) {}

  HRESULT set_total(std::uint64_t total) {
    *total_.lock() = total;
    return S_OK;
  }

  HRESULT set_completed(const std::uint64_t* completed) {
    // Cancellation sets the flag as well as returning E_ABORT, because get_stream also returns
    // E_ABORT when the read-ahead budget is spent, and there the flag stays unset.
    if (is_canceled(cfg_.cancel)) {
      out_->canceled.exchange(true);
      return E_ABORT;
    }
    if (!cfg_.progress) return S_OK;
    const std::uint64_t done = completed ? *completed : 0;
    // Total and name are copied out, so neither lock is held while the progress callback runs.
    const std::uint64_t total = *total_.lock();
    std::optional<std::string> name = *current_name_.lock();
    cfg_.progress(ProgressInfo::make(std::move(name), done, total));
    return S_OK;
  }

  HRESULT get_stream(std::uint32_t index, void** out, std::int32_t mode) {
    // Cleared before anything else, so that an early S_OK return tells the engine there is no
    // stream for this item.
    if (out) *out = nullptr;
    // The previous item's result has arrived by now, so its file can be settled. This must come
    // before a new output is staged, since emplacing one would destroy the old guard and with it
    // the finished file.
    finish_pending_output(*out_);
    if (is_canceled(cfg_.cancel)) {
      out_->canceled.exchange(true);
      return E_ABORT;
    }
    if (!cfg_.names || index >= cfg_.names->items.size()) return S_OK;
    const ItemName& item = cfg_.names->items[index];
    const std::string& name = item.name;
    *current_name_.lock() = name;

    // The order of these checks is the precedence of the modes: test, scan, memory, target file,
    // writer, and folder extraction when none of the others is set.
    if (cfg_.stored_crcs) return test_stream(index, name, item.is_dir, out, mode);
    if (cfg_.scan_sizes) return scan_stream(index, name, item.is_dir, out, mode);
    if (cfg_.memory_buffer) {
      // Told of skipped items and folders too, so that finish works on the item the engine is
      // really at and not on an earlier one.
      if (cfg_.ahead) cfg_.ahead->begin(index);
      if (mode != ASK_EXTRACT || item.is_dir) return S_OK;
      if (index == cfg_.memory_index)
        return hand_out(OutStream::over_memory(cfg_.memory_buffer, STREAM_MEMORY_LIMIT, cfg_.cancel), out);
      if (!cfg_.ahead) return S_OK;
      auto buffer = std::make_shared<SharedBuffer>();
      const std::optional<std::uint64_t> limit = cfg_.ahead->open(buffer);
      // An absent limit ends the whole pass, while a limit of 0 below only passes over this item.
      if (!limit) return E_ABORT;
      if (*limit == 0) return S_OK;
      return hand_out(OutStream::over_memory(std::move(buffer), *limit), out);
    }
    if (cfg_.target_path) return target_stream(index, item.is_dir, out, mode);
    // Tests the flag and not the slot: the slot is empty once the writer is handed out, and later
    // items would otherwise fall through to folder extraction.
    if (has_writer_) {
      std::unique_ptr<ByteSink> writer;
      {
        // The writer is moved out under the lock, so one stream at most can receive it.
        auto slot = writer_.lock();
        if (*slot && mode == ASK_EXTRACT && index == cfg_.writer_index && !item.is_dir) writer = std::move(*slot);
      }
      if (!writer) return S_OK;
      return hand_out(OutStream::over_writer(std::move(writer)), out);
    }
    return folder_stream(index, item, name, out, mode);
  }

  HRESULT set_operation_result(std::int32_t result) {
    // Keeps the latest failure; a later success does not clear it. Results 3, 0 leave 3, and
    // results 3, 9 leave 9. The call still returns S_OK, so a bad item does not stop the pass.
    if (result != OP_OK) *out_->last_failure.lock() = static_cast<std::uint32_t>(result);
    {
      auto pending = out_->pending_output.lock();
      // Only marks the file. The commit waits for finish_pending_output.
      if (*pending) (*pending)->succeeded = result == OP_OK;
    }
    if (cfg_.ahead) cfg_.ahead->finish(result);
    if (cfg_.stored_crcs) record_test(result);
    if (cfg_.scan_sizes) record_scan(result);
    return S_OK;
  }

  HRESULT crypto_get_text_password(Bstr* out) { return answer_password(cfg_.password, out_->password_asked, out); }

 private:
  friend struct ComObject<ExtractCallback, 2>;

  // Passes the stream's reference to the engine. With no place to put it, the reference is dropped
  // here so that the stream does not leak.
  static HRESULT hand_out(OutStream* stream, void** out) {
    if (out) {
      *out = stream->sequential();
    } else {
      stream->release();
    }
    return S_OK;
  }

  void warn(std::string subject, std::string detail, WarningKind kind) {
    out_->warnings.lock()->push_back({std::move(subject), std::move(detail), static_cast<std::uint8_t>(kind)});
  }

  // An absent size means the commit makes no size check for this item.
  std::optional<std::uint64_t> size_of(std::uint32_t index) const {
    if (!cfg_.sizes || index >= cfg_.sizes->size()) return std::nullopt;
    return (*cfg_.sizes)[index];
  }

  HRESULT folder_stream(std::uint32_t index, const ItemName& item, const std::string& name, void** out,
                        std::int32_t mode) {
    if (mode == ASK_SKIP || cfg_.no_folder_extraction) return S_OK;
    ConflictPolicy policy = cfg_.on_conflict;
    // A policy given for this exact listed name wins over the general one.
    if (auto it = cfg_.conflict_overrides.find(name); it != cfg_.conflict_overrides.end()) policy = it->second;
    // Names have '/' between folders by now; a backslash left is the name's own.
    Result<ExtractTargets::Placed> placed = targets_.lock()->place(name, item.is_dir, policy);
    // A refused name costs only that item: it is recorded for a later warning and the pass goes
    // on.
    if (!placed) {
      out_->unsafe_names.lock()->push_back(name);
      return S_OK;
    }
    if (placed->skip) return S_OK;
    fs::path target = std::move(placed->path);
    std::error_code ec;
    if (item.is_dir) {
      fs::create_directories(target, ec);
      if (ec) warn(name, system_error_text(ec), WarningKind::CreateDir);
      return S_OK;
    }
    // Written under its own listed name, so no item is lost; the user is
    // told the name is not the stored one.
    if (item.clashed) warn(name, *item.clashed, WarningKind::NameClash);
    if (placed->clash) out_->warnings.lock()->push_back(std::move(*placed->clash));
    if (target.has_parent_path()) {
      fs::create_directories(target.parent_path(), ec);
      if (ec) {
        warn(name, system_error_text(ec), WarningKind::CreateDir);
        return S_OK;
      }
    }
    if (item.hard_link) {
      // Its bytes are another item's: written from that item after the pass.
      if (item.link_to) {
        out_->links.lock()->push_back({*item.link_to, std::move(target), name});
      } else {
        warn(name, message_text<Message::LinkTargetMissing>(name), WarningKind::Link);
      }
      return S_OK;
    }
    auto staged = stage_beside(target);
    if (!staged) {
      warn(name, std::move(staged.error()), WarningKind::CreateFile);
      return S_OK;
    }
    // Ownership splits here: the stream takes the descriptor, while the pending cell keeps the
    // guard and so decides whether the file survives. It starts as not succeeded, so a pass that
    // breaks off mid-item drops the file.
    out_->pending_output.lock()->emplace(PendingOutput{size_of(index), std::move(staged->guard), name, false});
    return hand_out(OutStream::over_file(OwnedFd(staged->fd.release())), out);
  }

  HRESULT target_stream(std::uint32_t index, bool is_dir, void** out, std::int32_t mode) {
    if (mode != ASK_EXTRACT || index != cfg_.target_index || is_dir) return S_OK;
    auto staged = stage_beside(*cfg_.target_path);
    if (!staged) {
      // Kept for the operation, which says why the file could not be made.
      warn(cfg_.target_path->string(), std::move(staged.error()), WarningKind::CreateFile);
      // Folder extraction carries on after such a failure, but here this is the only output, so
      // the pass is stopped.
      return E_FAIL;
    }
    out_->pending_output.lock()->emplace(
        PendingOutput{size_of(index), std::move(staged->guard), cfg_.target_path->string(), false});
    return hand_out(OutStream::over_file(OwnedFd(staged->fd.release())), out);
  }

  HRESULT test_stream(std::uint32_t index, const std::string& name, bool is_dir, void** out, std::int32_t mode) {
    TestSlot slot{name, 0, 0, nullptr, is_dir};
    // An index past the list keeps presence 0, which record_test reports as no expected CRC.
    if (index < cfg_.stored_crcs->size()) std::tie(slot.stored_presence, slot.stored_crc) = (*cfg_.stored_crcs)[index];
    if (mode != ASK_EXTRACT || is_dir) {
      *test_slot_.lock() = std::move(slot);
      return S_OK;
    }
    auto reg = CrcSink::new_register();
    slot.reg = reg;
    slot.is_dir = false;
    *test_slot_.lock() = std::move(slot);
    return hand_out(OutStream::over_writer(std::make_unique<CrcSink>(std::move(reg))), out);
  }

  void record_test(std::int32_t result) {
    auto slot = test_slot_.lock();
    if (!*slot) return;
    TestSlot s = std::move(**slot);
    // Emptied so that a second result without a new get_stream adds no duplicate entry.
    slot->reset();
    TestItem t;
    t.name = std::move(s.name);
    if (s.stored_presence) t.expected_crc = s.stored_crc;
    if (s.reg) t.actual_crc = CrcSink::value(*s.reg);
    t.is_dir = s.is_dir;
    t.ok = result == OP_OK;
    if (cfg_.test_results) cfg_.test_results->lock()->push_back(std::move(t));
  }

  HRESULT scan_stream(std::uint32_t index, const std::string& name, bool is_dir, void** out, std::int32_t mode) {
    if (is_dir) return S_OK;
    std::optional<std::uint64_t> declared;
    if (index < cfg_.scan_sizes->size()) declared = (*cfg_.scan_sizes)[index];
    // The limit itself is already too large: with a limit of 100, a declared 100 is skipped and 99
    // is scanned. An item with no declared size goes ahead, and the stream's own limit bounds it.
    if (mode != ASK_EXTRACT || (declared && *declared >= cfg_.scan_limit)) {
      if (cfg_.scan_results) cfg_.scan_results->lock()->push_back({name, "skipped", declared.value_or(0)});
      if (cfg_.scanned) cfg_.scanned->lock()->insert(index);
      scan_slot_.lock()->reset();
      return S_OK;
    }
    auto buffer = std::make_shared<SharedBuffer>();
    *scan_slot_.lock() = ScanSlot{declared, name, buffer, index};
    return hand_out(OutStream::over_memory(std::move(buffer), std::min(cfg_.scan_limit, STREAM_MEMORY_LIMIT)), out);
  }

  void record_scan(std::int32_t result) {
    auto slot = scan_slot_.lock();
    if (!*slot) return;
    ScanSlot s = std::move(**slot);
    slot->reset();
    std::uint64_t n = 0;
    // Stays "error" when extraction failed or no scanner is set; partial data is not given to the
    // scanner.
    std::string verdict = "error";
    {
      auto bytes = s.buffer->lock();
      n = bytes->size();
      if (result == OP_OK && cfg_.scanner) {
        // Held across the call, so the scanner runs for one item at a time within this callback.
        auto scanner = scanner_lock_.lock();
        verdict = (*cfg_.scanner)(s.name, std::span<const std::uint8_t>(*bytes));
      }
    }
    if (cfg_.scanned) cfg_.scanned->lock()->insert(s.index);
    if (cfg_.scan_results) cfg_.scan_results->lock()->push_back({std::move(s.name), std::move(verdict), s.declared.value_or(n)});
  }

  // Declaration order matters: writer_ and targets_ are initialised from cfg_, and has_writer_
  // from writer_, so each must follow its source.
  ExtractCallbackConfig cfg_;
  ExtractOutcome out_;
  PoisonLock<std::unique_ptr<ByteSink>> writer_;
  PoisonLock<ExtractTargets> targets_;
  const bool has_writer_ = static_cast<bool>(*writer_.lock());
  PoisonLock<std::uint64_t> total_;
  PoisonLock<std::optional<std::string>> current_name_;
  PoisonLock<std::optional<TestSlot>> test_slot_;
  PoisonLock<std::optional<ScanSlot>> scan_slot_;
  PoisonLock<bool> scanner_lock_;
};

namespace {

// These wrappers turn the interface pointer back into the object. The number given to from must
// match the one in the vtable below: 1 for the extract interface, 2 for the password one. Being
// noexcept, they end the process rather than let an exception reach the engine.
HRESULT cb_set_total(void* self, std::uint64_t total) noexcept { return ExtractCallback::from<1>(self)->set_total(total); }
HRESULT cb_set_completed(void* self, const std::uint64_t* completed) noexcept {
  return ExtractCallback::from<1>(self)->set_completed(completed);
}
HRESULT cb_get_stream(void* self, std::uint32_t index, void** out, std::int32_t mode) noexcept {
  return ExtractCallback::from<1>(self)->get_stream(index, out, mode);
}
// Nothing to prepare, since get_stream was already given the mode.
HRESULT cb_prepare(void*, std::int32_t) noexcept { return S_OK; }
HRESULT cb_result(void* self, std::int32_t result) noexcept {
  return ExtractCallback::from<1>(self)->set_operation_result(result);
}
HRESULT cb_password(void* self, Bstr* out) noexcept {
  return ExtractCallback::from<2>(self)->crypto_get_text_password(out);
}

// The engine calls by position, so the entries must keep the order of the struct's members.
constexpr ArchiveExtractCallbackVtbl extract_vtbl{BOXHAVEN_SZ_UNKNOWN(ExtractCallback, 1), &cb_set_total,
                                                  &cb_set_completed, &cb_get_stream, &cb_prepare, &cb_result};
constexpr CryptoGetTextPasswordVtbl extract_password_vtbl{BOXHAVEN_SZ_UNKNOWN(ExtractCallback, 2), &cb_password};

}  // namespace

// Same order as iids, so that an interface id and its vtable share an index.
const void* const ExtractCallback::vtbls[2] = {&extract_vtbl, &extract_password_vtbl};

void ReadAhead::begin(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  current_ = index;
  // The asked item has its buffer from the start. Others have none until open accepts them, and
  // finish takes a missing buffer to mean the item was not wanted.
  current_buffer_ = index == asked_ ? asked_buffer_ : nullptr;
}

std::optional<std::uint64_t> ReadAhead::open(std::shared_ptr<SharedBuffer> buffer) {
  std::lock_guard lock(mutex_);
  if (!current_ || !wanted_.contains(*current_)) return 0;
  const std::uint64_t room = budget_ - used_;
  const std::optional<std::uint64_t> declared = *current_ < sizes_->size() ? (*sizes_)[*current_] : std::nullopt;
  // With a budget of 100 and 60 used, room is 40: a declared 50 is refused, and an undeclared size
  // gets a stream limited to 40. No room must give an absent value, because 0 would read as not
  // wanted and the pass would run on.
  if (room == 0 || (declared && *declared > room)) return std::nullopt;
  current_buffer_ = std::move(buffer);
  return room;
}

void ReadAhead::finish(std::int32_t result) {
  std::uint32_t index = 0;
  std::shared_ptr<SharedBuffer> bytes;
  {
    std::lock_guard lock(mutex_);
    if (!current_ || (*current_ != asked_ && !current_buffer_)) return;
    index = *current_;
    bytes = std::move(current_buffer_);
    // The asked item is not charged to the budget. Others are charged the bytes actually received,
    // even when their result is a failure.
    if (index != asked_) used_ += bytes->lock()->size();
    current_.reset();
  }
  // Called after the lock is released, so the receiver may take its time or call back into this
  // object without a deadlock.
  done_(index, result, std::move(bytes));
}

std::pair<ComPtr, ExtractOutcome> build_extract_callback(ExtractCallbackConfig config) {
  auto outcome = std::make_shared<OutcomeCells>();
  auto* cb = new ExtractCallback(std::move(config), outcome);
  return {ComPtr(cb->interface_ptr(0)), std::move(outcome)};
}

void finish_pending_output(OutcomeCells& outcome) {
  std::optional<PendingOutput> taken;
  {
    auto pending = outcome.pending_output.lock();
    if (!*pending) return;
    // Taken out under the lock and settled outside it, so the file work does not hold up other
    // users of the cell.
    taken.emplace(std::move(**pending));
    pending->reset();
  }
  PendingOutput& p = *taken;
  if (!p.succeeded) return;  // the guard deletes the temporary file
  if (p.expected_size) {
    struct stat st{};
    const std::uint64_t got =
        ::stat(p.guard.temp_path().c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // A short file is dropped with a warning such as "40 / 100"; a longer one is accepted. A
    // failed stat counts as 0 bytes.
    if (got < *p.expected_size) {
      outcome.warnings.lock()->push_back({p.name, fmt::format("{} / {}", got, *p.expected_size),
                                          static_cast<std::uint8_t>(WarningKind::SizeMismatch)});
      return;
    }
  }
  auto placed = std::move(p.guard).persist();
  if (!placed)
    outcome.warnings.lock()->push_back(
        {p.name, std::move(placed.error().message), static_cast<std::uint8_t>(WarningKind::Commit)});
}

std::vector<OperationWarning> warnings_from_unsafe_names(const std::vector<std::string>& names) {
  std::vector<OperationWarning> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back({n, std::nullopt, static_cast<std::uint8_t>(WarningKind::UnsafePath)});
  return out;
}

void append_warnings(std::vector<OperationWarning>& to, std::vector<OperationWarning>&& more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  // The elements left behind are moved-from, so they are removed.
  more.clear();
}

std::optional<ArchiveError> output_write_error(HRESULT hr, std::string_view subject) {
  const auto value = static_cast<std::uint32_t>(hr);
  // Accepts only failure codes of the Win32 facility with a non-zero error in the low half.
  // 0x80070070 passes; E_FAIL, 0x80004005, has another upper half and gives nothing, as does
  // 0x80070000.
  if ((value & 0xFFFF0000u) != 0x80070000u || (value & 0xFFFFu) == 0) return std::nullopt;
  return write_failed(subject, hresult_text(hr));
}

std::optional<std::string> pending_name(OutcomeCells& outcome) {
  auto pending = outcome.pending_output.lock();
  if (!*pending) return std::nullopt;
  return (*pending)->name;
}

ArchiveError operation_result_error(std::uint32_t r, bool password_asked, bool password_given) {
  // A wrong key can show up merely as garbled data, so data and CRC errors count as password
  // trouble once a password was asked for. A CRC error with a password asked but not given yields
  // PasswordRequired; if none was asked, it yields DamagedOrUnreadable.
  if (r == OP_WRONG_PASSWORD || ((r == OP_DATA_ERROR || r == OP_CRC_ERROR) && password_asked)) {
    if (password_given) return archive_error<Message::WrongPassword>();
    return archive_error<Message::PasswordRequired>();
  }
  if (r == OP_UNSUPPORTED_METHOD || r == OP_IS_NOT_ARC)
    return archive_error<Message::NotAnArchive>();
  if (r == OP_UNAVAILABLE) return archive_error<Message::DataInMissingVolume>();
  return archive_error<Message::DamagedOrUnreadable>();
}

}  // namespace boxhaven::sz
