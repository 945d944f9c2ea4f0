// Creating and editing archives through the 7-Zip engine.

#include <unistd.h>

#include <fmt/format.h>

#include "boxhaven-archive/messages.hpp"
#include "boxhaven-archive/registry.hpp"
#include "boxhaven-archive/sevenzip.hpp"
#include "boxhaven-archive/volumes.hpp"
#include "engine.hpp"
#include "extract_callback.hpp"
#include "items.hpp"
#include "update_callback.hpp"

namespace boxhaven {

using namespace sz;

namespace {

// Indexed by CreateRequest::format, so the order has to match the names in create_formats(). The
// format tests in handler_properties() and password_takes_part() count on the same positions.
constexpr FormatId WRITER_IDS[] = {0x07, 0x01, 0xEE};

const OutArchiveVtbl& out_archive(const ComPtr& a) { return a.vt<OutArchiveVtbl>(); }

// The stream the engine writes into, over a second handle to the temporary file.
Result<ComPtr> file_stream(AtomicOutputFile& output) {
  // The stream gets a duplicate descriptor, so closing it leaves the handle inside output open for
  // the later commit. An output without a file takes the same error path as a failed dup().
  const int fd = output.file() ? ::dup(output.file()->get()) : -1;
  if (fd < 0) return std::unexpected(archive_error<Message::TempHandleFailed>());
  return ComPtr(OutStream::over_file(OwnedFd(fd))->out_stream());
}

// An empty list returns before the handler is asked for ISetProperties. A tar request without a
// thread count produces no properties, so it needs no such interface.
Status set_writer_properties(const ComPtr& writer, const CreateRequest& request) {
  std::vector<HandlerProperty> props = handler_properties(request);
  if (props.empty()) return {};
  ComPtr setter;
  HRESULT hr = writer.vt<UnknownVtbl>().QueryInterface(writer.get(), &IID_ISetProperties, setter.out());
  // S_OK with a null pointer counts as a failure, since the call below goes through setter's
  // table.
  if (hr == S_OK && !setter) hr = E_POINTER;
  if (hr != S_OK)
    return std::unexpected(archive_error<Message::OptionsInterfaceFailed>(hresult_text(hr)));
  // Two parallel arrays: names[i] belongs to values[i]. The name pointers refer to buffers owned
  // by props, so props must stay alive and unchanged until SetProperties returns.
  std::vector<const wchar_t*> names;
  std::vector<PropVariant> values;
  for (const auto& p : props) {
    names.push_back(p.name.data());
    values.push_back(p.value);
  }
  hr = setter.vt<SetPropertiesVtbl>().SetProperties(setter.get(), names.data(), values.data(),
                                                     static_cast<std::uint32_t>(props.size()));
  if (hr != S_OK)
    return std::unexpected(
        archive_error<Message::OptionsFailed>(hresult_text(hr)));
  return {};
}

}  // namespace

std::span<const std::string_view> SevenZipBackend::create_formats() const {
  static constexpr std::string_view formats[] = {"7z", "zip", "tar"};
  return formats;
}

// Gathers the inputs, opens the output, configures a writer, runs UpdateItems and only then
// commits. Every return before finish_archive_output() leaves the output uncommitted. Missing or
// unreadable inputs that the gathering step reported as warnings go into the report of a
// successful run.
Result<OperationReport> SevenZipBackend::create(const CreateRequest& request, const ProgressCallback& progress,
                                                CancelFlag cancel) const {
  const ArchiveError nothing = archive_error<Message::NothingToCreate>();
  if (request.inputs.empty()) return std::unexpected(nothing);
  auto [gathered, warnings] = updates_from_inputs(request.inputs);
  if (gathered.empty()) return std::unexpected(nothing);
  // Shared and const because the callback keeps its own reference while the engine addresses
  // entries by index. The list must not change once the item count is handed over.
  auto items = std::make_shared<const UpdateItems>(std::move(gathered));

  std::optional<ArchiveOutput> output;
  if (request.split_size) {
    // A zero part size is refused before a VolumeWriter is built with it.
    if (*request.split_size == 0) return std::unexpected(archive_error<Message::ZeroSplit>());
    output.emplace(std::make_shared<SharedVolumes>(VolumeWriter(request.output, *request.split_size)));
  } else {
    auto file = AtomicOutputFile::create(request.output);
    if (!file) return std::unexpected(file.error());
    output.emplace(std::move(*file));
  }

  auto engine = load_sevenzip_engine(dll_path_);
  if (!engine) return std::unexpected(engine.error());
  ComPtr writer;
  // The range check protects the table lookup: format 3 would read past its end. An unknown format
  // and a failed create_object both leave writer null, so one test below handles both.
  if (request.format < std::size(WRITER_IDS)) {
    const Guid cls = handler_class_id(WRITER_IDS[request.format]);
    if (engine->create_object(&cls, &IID_IOutArchive, writer.out()) != S_OK) writer.reset();
  }
  if (!writer) return std::unexpected(archive_error<Message::NoWriteHandler>());
  if (auto set = set_writer_properties(writer, request); !set) return std::unexpected(set.error());

  ComPtr stream;
  // A single file is written through a duplicate handle, while a split output is shared with the
  // stream. That second reference has to be gone before finish_archive_output() is called.
  if (auto* file = std::get_if<AtomicOutputFile>(&*output)) {
    auto s = file_stream(*file);
    if (!s) return std::unexpected(s.error());
    stream = std::move(*s);
  } else {
    stream = ComPtr(OutStream::over_volumes(std::get<std::shared_ptr<SharedVolumes>>(*output))->out_stream());
  }

  // Kept for the error text as well. For a tar request with a password this is false while
  // request.password has a value, so operation_result_error() can tell a password that was ignored
  // from one that was never given.
  const bool with_password = password_takes_part(request);
  auto [callback, cells] =
      build_update_callback(items, std::move(cancel), with_password ? request.password : std::nullopt, progress);
  const HRESULT hr = out_archive(writer).UpdateItems(writer.get(), stream.get(),
                                                     static_cast<std::uint32_t>(items->size()), callback.get());
  // Released before the output is finished: the stream holds a share of the split volumes, and
  // finish_archive_output() refuses them while any other owner exists. Dropping the callback is
  // harmless to the checks below because cells is owned here too.
  stream.reset();
  callback.reset();
  writer.reset();

  // The order of the checks matters. Cancelling also makes the callback return E_ABORT, so it is
  // tested before any error. An input that failed to open sets both input_error and result 2, and
  // the first carries the more exact message. The plain HRESULT comes last.
  if (cells->canceled.load()) return OperationReport{"canceled", 0, {}};
  if (auto error = *cells->input_error.lock()) return std::unexpected(std::move(*error));
  if (const std::uint32_t r = *cells->update_result.lock(); r != 0)
    return std::unexpected(operation_result_error(r, with_password, request.password.has_value()));
  if (hr != S_OK) {
    // The volume writer's own message says more than the HRESULT that the engine passed back, so
    // it is preferred when present.
    if (auto* volumes = std::get_if<std::shared_ptr<SharedVolumes>>(&*output)) {
      if (auto text = (*volumes)->lock()->last_error())
        return std::unexpected(
            archive_error<Message::OutputWriteFailed>(*text));
    }
    return std::unexpected(
        archive_error<Message::CompressFailed>(hresult_text(hr)));
  }
  // Moving the variant transfers the shared pointer without raising its count, so finished stays
  // the sole owner.
  ArchiveOutput finished = std::move(*output);
  output.reset();
  if (auto done = finish_archive_output(std::move(finished)); !done) return std::unexpected(done.error());
  return OperationReport::from_warnings(std::move(warnings));
}

// Writes a complete new archive and commits it over the old path. Kept items are named by their
// old index, and new inputs are read from disk. An input whose name is already in the archive
// replaces that item.
Result<OperationReport> SevenZipBackend::edit(const EditRequest& request, const ProgressCallback& progress,
                                              CancelFlag cancel) const {
  const ArchiveError unsupported = archive_error<Message::EditUnsupported>();
  const std::string ext = lowercase_extension(request.archive);
  if (ext != "7z" && ext != "zip" && ext != "tar") return std::unexpected(unsupported);
  if (request.inputs.empty() && request.deletes.empty())
    return std::unexpected(archive_error<Message::NothingToEdit>());

  auto engine = load_sevenzip_engine(dll_path_);
  if (!engine) return std::unexpected(engine.error());
  auto opened = open_archive(*engine, request.archive, request.password);
  if (!opened) return std::unexpected(opened.error());
  ComPtr source = std::move(*opened);
  // Close comes before the last release. Calling this twice does no harm, because source is null
  // after the first call. Once the archive is open, each return path has to run it, after writer
  // is released.
  auto close_source = [&] {
    if (source) in_archive(source).Close(source.get());
    source.reset();
  };

  auto listed = list_item_names(source.get(), request.archive);
  ItemNameList names = listed ? std::move(listed->second) : ItemNameList{};
  const std::vector<std::string> removed = requested_in_listing(names, request.deletes);
  auto [added, warnings] = updates_from_inputs(request.inputs);
  // Taken before append_updates() moves the added items away and leaves that list empty.
  const std::set<std::string> replaced = update_name_set(added);

  UpdateItems merged;
  // i is the position in the old archive and is stored for the engine, so the list must follow
  // archive order without gaps. With a, b and c listed and b deleted, the kept items carry indexes
  // 0 and 2 but sit at 0 and 1 in merged, and the first new input sits at 2.
  for (std::uint32_t i = 0; i < names.items.size(); ++i) {
    const ItemName& item = names.items[i];
    // Matched by listed names: a new "back\\slash.txt" is not "back/slash.txt".
    if (replaced.contains(item.name) || item_selected(item.name, removed)) continue;
    // No size, mode or time is filled in, because get_update_item_info() reports neither new data
    // nor new properties for an item with an old index.
    UpdateItem kept;
    kept.name = item.name;
    kept.index_in_archive = i;
    kept.is_dir = item.is_dir;
    merged.push_back(std::move(kept));
  }
  append_updates(merged, std::move(added));
  auto items = std::make_shared<const UpdateItems>(std::move(merged));

  ComPtr writer;
  // The writer is another interface of the open archive, not a fresh handler, since the old
  // indexes mean something only to the object that read them. A handler without it cannot edit.
  if (source.vt<UnknownVtbl>().QueryInterface(source.get(), &IID_IOutArchive, writer.out()) != S_OK || !writer) {
    writer.reset();
    close_source();
    return std::unexpected(unsupported);
  }

  auto output = AtomicOutputFile::create(request.archive);
  if (!output) {
    writer.reset();
    close_source();
    return std::unexpected(output.error());
  }
  auto stream = file_stream(*output);
  if (!stream) {
    writer.reset();
    close_source();
    return std::unexpected(stream.error());
  }

  // An empty password counts as none.
  const bool with_password = request.password && !request.password->empty();
  auto [callback, cells] =
      build_update_callback(items, std::move(cancel), with_password ? request.password : std::nullopt, progress);
  const HRESULT hr = out_archive(writer).UpdateItems(writer.get(), stream->get(),
                                                     static_cast<std::uint32_t>(items->size()), callback.get());
  // The writer belongs to the same object as source, so it is released before that object is
  // closed.
  stream->reset();
  callback.reset();
  writer.reset();
  // The source file must be closed before the new one replaces it.
  close_source();

  // Same order of checks as in create(): cancel, input error, item result, HRESULT. The old
  // archive stays in place until commit().
  if (cells->canceled.load()) return OperationReport{"canceled", 0, {}};
  if (auto error = *cells->input_error.lock()) return std::unexpected(std::move(*error));
  const std::uint32_t r = *cells->update_result.lock();
  if (r != 0) return std::unexpected(operation_result_error(r, with_password, request.password.has_value()));
  if (hr != S_OK)
    return std::unexpected(
        archive_error<Message::EditFailed>(hresult_text(hr)));
  if (auto done = std::move(*output).commit(); !done) return std::unexpected(done.error());
  return OperationReport::from_warnings(std::move(warnings));
}

}  // namespace boxhaven
