#pragma once

// Writing archives through the engine: the items of the new archive, the
// update callback that serves them, and the output the engine writes into.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "boxhaven-archive/archive.hpp"
#include "boxhaven-archive/outfile.hpp"
#include "com.hpp"
#include "open_callback.hpp"
#include "streams.hpp"

namespace boxhaven::sz {

struct ArchiveUpdateCallbackVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*SetTotal)(void* self, std::uint64_t total);
  HRESULT (*SetCompleted)(void* self, const std::uint64_t* completed);
  HRESULT (*GetUpdateItemInfo)(void* self, std::uint32_t index, std::int32_t* new_data, std::int32_t* new_props,
                               std::uint32_t* index_in_archive);
  HRESULT (*GetProperty)(void* self, std::uint32_t index, PROPID prop, PropVariant* value);
  HRESULT (*GetStream)(void* self, std::uint32_t index, void** in_stream);
  HRESULT (*SetOperationResult)(void* self, std::int32_t result);
};

// What GetStream answers for a source that cannot be opened (file not found).
inline constexpr HRESULT HRESULT_INPUT_MISSING = static_cast<HRESULT>(0x80070002u);
inline constexpr std::uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;
inline constexpr std::uint64_t FILETIME_TICKS_PER_SECOND = 10000000ull;

struct UpdateItem {
  std::string name;
  std::optional<std::filesystem::path> source;
  std::optional<std::uint32_t> index_in_archive;  // copied unchanged from the archive being edited
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // FILETIME ticks
  bool is_dir = false;
  std::uint32_t mode = 0;  // the source's st_mode; 0 when unknown
};
using UpdateItems = std::vector<UpdateItem>;

// kpidAttrib of an item: the Windows bits, and with a known mode the Unix
// extension that carries it (without setuid, setgid and sticky).
std::uint32_t item_attributes(const UpdateItem& item);
// The mode alone, as the tar writer asks for it; absent when unknown.
std::optional<std::uint32_t> item_posix_mode(const UpdateItem& item);

// The current time as FILETIME ticks.
std::uint64_t file_time_now();
// Times before 1970 become 1970; every time is cut to a whole second.
std::uint64_t clamp_file_time(std::uint64_t ticks);

// Gathers the paths and turns the gathered items into update items.
std::pair<UpdateItems, std::vector<OperationWarning>> updates_from_inputs(const std::vector<std::string>& inputs);
std::set<std::string> update_name_set(const UpdateItems& items);
void append_updates(UpdateItems& to, UpdateItems&& more);

struct UpdateCells {
  PoisonLock<std::uint32_t> update_result;
  PoisonLock<std::optional<ArchiveError>> input_error;
  std::atomic<bool> canceled{false};
};
using UpdateOutcome = std::shared_ptr<UpdateCells>;

// The callback's IArchiveUpdateCallback pointer (one reference, the
// caller's) and the cells it reports into.
std::pair<ComPtr, UpdateOutcome> build_update_callback(std::shared_ptr<const UpdateItems> items, CancelFlag cancel,
                                                       const Password& password, ProgressCallback progress);

// Where the new archive goes: one temporary file, or volumes shared with
// the stream the engine writes into.
using ArchiveOutput = std::variant<AtomicOutputFile, std::shared_ptr<SharedVolumes>>;

// Commits the file or renames every volume into place.
Status finish_archive_output(ArchiveOutput output);
// Deletes the temporary file, or gives up the operation's share of the volumes.
void drop_archive_output(ArchiveOutput output);

// One writer property: its name in engine form and its value.
struct HandlerProperty {
  std::vector<wchar_t> name;
  PropVariant value;
};
// The properties a creation sets on the writer, in order; empty when none applies.
std::vector<HandlerProperty> handler_properties(const CreateRequest& request);
// Whether the request's password is used at all.
bool password_takes_part(const CreateRequest& request);

}  // namespace boxhaven::sz
