#pragma once

// The current user's registry: a tree of keys holding text values, kept in
// one JSON file under the configuration folder. Paths use backslashes
// ("Software\Classes\.jpg"); key and value names compare ASCII
// case-insensitively and keep the case they were first written with; the
// empty value name is the key's default value. Every call reads the file
// anew, and every change is a locked read-modify-write replaced by rename,
// so two processes never lose each other's changes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::registry {

// errno value with its system text.
struct RegError {
  int code = 0;
  std::string message;
};

template <typename T>
using RegResult = std::expected<T, RegError>;

// ${XDG_CONFIG_HOME:-~/.config}/quillmere/registry.json, by the one rule of
// base/user_dirs.hpp; empty when there is no home (every call then fails
// with NO_USER_DIR and nothing is written).
std::filesystem::path registry_file();

// While one is alive, every call on this thread works on one copy of the
// tree, read once under the lock (held meanwhile) and written when
// committed, so a run of changes costs one read and one write. Batches
// nest: an inner one only joins the outermost. A file that cannot be read
// fails every call of the batch, as it fails them one by one.
class Batch {
 public:
  Batch();
  ~Batch();  // the outermost commits what is left, then lets go
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Writes the changes so far (inner batches succeed at once). After a
  // failed write the batch reads the file again, so it never shows what
  // was not stored.
  RegResult<void> commit();
  // Drops the changes not written yet (inner batches drop nothing): the
  // batch holds the file's state again.
  void discard();

 private:
  bool outermost_ = false;
};

// Creates the key and any missing parents; an existing key is kept.
RegResult<void> create_key(std::string_view path);
// Succeeds when the key exists (ENOENT otherwise).
RegResult<void> open_key(std::string_view path);
// The value's text; none when the key exists but the value does not.
RegResult<std::optional<std::string>> get_string(std::string_view path, std::string_view name);
// The key must exist.
RegResult<void> set_string(std::string_view path, std::string_view name, std::string_view data);
RegResult<void> delete_value(std::string_view path, std::string_view name);
// Deletes a key without subkeys (ENOTEMPTY otherwise), with its values.
RegResult<void> delete_key(std::string_view path);
// Deletes a key with everything below it.
RegResult<void> delete_tree(std::string_view path);
// Value names in the order they were first written.
RegResult<std::vector<std::string>> enum_values(std::string_view path);
// The first subkey's name; none when the key has no subkeys.
RegResult<std::optional<std::string>> first_subkey(std::string_view path);

}  // namespace quillmere::registry
