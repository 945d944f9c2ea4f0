/*
 * Keeps the key tree as nested JSON nodes and runs operations as small lambdas on it. read_op and
 * write_op split the path, take the lock, load the file and call the lambda; write_op stores the
 * tree if the lambda reports a change. While a Batch is open on the thread, both use its tree and
 * the lock it already holds, and storing waits for the commit. Errors travel back as RegResult
 * values.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/file_rewrite.hpp"
#include "base/user_dirs.hpp"

namespace quillmere::registry {
namespace {

using nlohmann::json;

RegError os_error(int code) { return RegError{code, std::strerror(code)}; }
// A failure of the file or its folder, naming where.
RegError os_error(int code, const std::filesystem::path& where) {
  return RegError{code, std::string(std::strerror(code)) + ": " + where.string()};
}

// Empty when the user has no folder to write in.
std::filesystem::path registry_dir() {
  const auto config = user_dir(UserDir::Config);
  return config ? *config / "quillmere" : std::filesystem::path();
}

// Splits "A\B\C" into its components; an empty component is refused.
RegResult<std::vector<std::string>> split_path(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Catches leading, doubled and trailing backslashes: "A\" gives "A", then an empty part, and
    // fails with EINVAL.
    if (part.empty()) return std::unexpected(os_error(EINVAL));
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Gives a node the three members that well_formed demands and the lookups index without checking.
json new_key(std::string_view name) {
  return json{{"name", std::string(name)}, {"values", json::array()}, {"keys", json::array()}};
}

// The returned pointer aims into the key's array, so adding or erasing siblings may invalidate it.
json* find_child(json& key, std::string_view name) {
  for (auto& child : key["keys"])
    if (equal_ascii_nocase(child["name"].get_ref<const std::string&>(), name)) return &child;
  return nullptr;
}

json* find_value(json& key, std::string_view name) {
  for (auto& value : key["values"])
    if (equal_ascii_nocase(value["name"].get_ref<const std::string&>(), name)) return &value;
  return nullptr;
}

// Follows the parts down from the root; an empty list returns the root itself. With `create`,
// missing keys are added on the way, otherwise the first missing one gives null.
json* walk(json& root, const std::vector<std::string>& parts, bool create) {
  json* key = &root;
  for (const auto& part : parts) {
    json* child = find_child(*key, part);
    if (!child) {
      if (!create) return nullptr;
      (*key)["keys"].push_back(new_key(part));
      // Fetched after push_back, which may move the siblings; `key` itself sits outside that array
      // and stays valid.
      child = &(*key)["keys"].back();
    }
    key = child;
  }
  return key;
}

// Checks the whole tree recursively before use, because get_ref on a wrong type would throw.
bool well_formed(const json& key) {
  if (!key.is_object() || !key.contains("name") || !key["name"].is_string()) return false;
  if (!key.contains("values") || !key["values"].is_array()) return false;
  if (!key.contains("keys") || !key["keys"].is_array()) return false;
  for (const auto& v : key["values"])
    if (!v.is_object() || !v.contains("name") || !v["name"].is_string() || !v.contains("data") ||
        !v["data"].is_string())
      return false;
  for (const auto& k : key["keys"])
    if (!well_formed(k)) return false;
  return true;
}

// Holds the lock file for the duration of one operation.
class Lock {
 public:
  // A failed open or lock is not thrown: the reason lands in error_, and callers must test error()
  // before touching the registry file.
  explicit Lock(bool exclusive) {
    if (registry_dir().empty()) {
      error_ = NO_USER_DIR;
      return;
    }
    std::error_code made;
    std::filesystem::create_directories(registry_dir(), made);
    // A file of its own, since registry.json is replaced by rename: a lock on that would stay with
    // the old inode while others lock the new one.
    const auto path = registry_dir() / "registry.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      // A folder that could not be made is why the lock is missing: its
      // reason (a read-only parent) is the one to report.
      error_ = errno == ENOENT && made ? made.value() : errno;
      return;
    }
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        return;
      }
    }
  }
  ~Lock() {
    if (fd_ < 0) return;
    // Explicitly: a child forked meanwhile shares the descriptor.
    if (!error_) ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  int error() const { return error_; }
  RegError failure() const {
    if (error_ == NO_USER_DIR) return RegError{error_, "no home folder to write in"};
    return os_error(error_, registry_dir());
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// A missing file is an empty tree; a file that cannot be understood is an
// error, so no change ever replaces it.
RegResult<json> load() {
  const auto path = registry_file();
  std::error_code ec;
  // exists is also false when the check itself fails. Without the look at `ec`, that would pass
  // for an empty tree, and the next change could replace the real file.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return std::unexpected(os_error(ec.value()));
    return new_key("HKEY_CURRENT_USER");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error(errno ? errno : EIO));
  std::stringstream text;
  text << in.rdbuf();
  json root = json::parse(text.str(), nullptr, false);
  if (root.is_discarded() || !well_formed(root)) return std::unexpected(os_error(EBADMSG));
  return root;
}

// The caller must hold the exclusive lock: the temporary name differs between processes, not
// between threads.
RegResult<void> store(const json& root) {
  RewriteOptions options;
  options.new_mode = 0600;
  options.make_folders = false;  // the lock made the folder
  options.tmp_suffix = ".tmp." + std::to_string(::getpid());  // one writer at a time: the lock is held
  if (auto written = rewrite_file(registry_file(), root.dump(1, '\t'), options); !written)
    return std::unexpected(os_error(written.error().code, written.error().path));
  return {};
}

// The open batch of this thread: the lock, the tree and whether it changed.
struct BatchState {
  std::unique_ptr<Lock> lock;
  // An error until loaded; a failed load stays here and is what the batch's calls return.
  RegResult<json> root = std::unexpected(RegError{});
  bool dirty = false;
};
// Set while this thread's outermost Batch lives. Other threads have their own pointer, so their
// calls take a separate Lock and wait until this batch ends.
thread_local BatchState* active_batch = nullptr;

RegResult<json> load_locked(Lock& lock) {
  if (lock.error()) return std::unexpected(lock.failure());
  return load();
}

// Outside a batch the tree dies on return, so `f` must return copies, not references into the key.
template <typename T, typename F>
RegResult<T> read_op(std::string_view path, F&& f) {
  auto parts = split_path(path);
  if (!parts) return std::unexpected(parts.error());
  // A second Lock here would open the lock file again, and flock would then wait forever on this
  // thread's own batch.
  if (BatchState* batch = active_batch) {
    if (!batch->root) return std::unexpected(batch->root.error());
    json* key = walk(*batch->root, *parts, false);
    if (!key) return std::unexpected(os_error(ENOENT));
    return f(*key);
  }
  Lock lock(false);
  if (lock.error()) return std::unexpected(lock.failure());
  auto root = load();
  if (!root) return std::unexpected(root.error());
  json* key = walk(*root, *parts, false);
  if (!key) return std::unexpected(os_error(ENOENT));
  return f(*key);
}

// f edits the tree and says whether anything changed.
template <typename F>
RegResult<void> write_op(std::string_view path, F&& f) {
  auto parts = split_path(path);
  if (!parts) return std::unexpected(parts.error());
  if (BatchState* batch = active_batch) {
    if (!batch->root) return std::unexpected(batch->root.error());
    // An `f` that fails must leave the tree as it was: edits made before the error would stay in
    // the batch without marking it dirty.
    RegResult<bool> changed = f(*batch->root, *parts);
    if (!changed) return std::unexpected(changed.error());
    batch->dirty = batch->dirty || *changed;
    return {};
  }
  Lock lock(true);
  if (lock.error()) return std::unexpected(lock.failure());
  auto root = load();
  if (!root) return std::unexpected(root.error());
  RegResult<bool> changed = f(*root, *parts);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return {};
  return store(*root);
}

}  // namespace

std::filesystem::path registry_file() {
  const auto dir = registry_dir();
  // Appending to an empty folder would give a relative path in the current directory.
  return dir.empty() ? dir : dir / "registry.json";
}

Batch::Batch() {
  if (active_batch) return;
  outermost_ = true;
  auto* batch = new BatchState;
  // Exclusive from the start, even if the batch only reads, because a later change must build on
  // the tree loaded here.
  batch->lock = std::make_unique<Lock>(true);
  batch->root = load_locked(*batch->lock);
  active_batch = batch;
}

// A failure of this last commit is dropped, so callers who need the outcome call commit()
// themselves first. Deleting the state releases the lock, so it has to follow the store.
Batch::~Batch() {
  if (!outermost_) return;
  (void)commit();
  delete active_batch;
  active_batch = nullptr;
}

RegResult<void> Batch::commit() {
  BatchState* batch = active_batch;
  // write_op sets dirty only after finding a loaded tree, so past this test `root` holds a value.
  if (!outermost_ || !batch || !batch->dirty) return {};
  batch->dirty = false;
  auto stored = store(*batch->root);
  // The lock is still held, so this reads the last stored state; if that fails too, later calls in
  // the batch return its error.
  if (!stored) batch->root = load_locked(*batch->lock);
  return stored;
}

void Batch::discard() {
  BatchState* batch = active_batch;
  if (!outermost_ || !batch || !batch->dirty) return;
  batch->dirty = false;
  batch->root = load_locked(*batch->lock);
}

RegResult<void> create_key(std::string_view path) {
  return write_op(path, [](json& root, const std::vector<std::string>& parts) -> RegResult<bool> {
    // An existing key reports no change and skips the write. For "A\B" with only A present, this
    // walk gives null and the next adds just B.
    if (walk(root, parts, false)) return false;
    walk(root, parts, true);
    return true;
  });
}

RegResult<void> open_key(std::string_view path) {
  return read_op<void>(path, [](json&) -> RegResult<void> { return {}; });
}

RegResult<std::optional<std::string>> get_string(std::string_view path, std::string_view name) {
  return read_op<std::optional<std::string>>(path, [&](json& key) -> RegResult<std::optional<std::string>> {
    json* value = find_value(key, name);
    if (!value) return std::optional<std::string>{};
    return std::optional<std::string>((*value)["data"].get<std::string>());
  });
}

RegResult<void> set_string(std::string_view path, std::string_view name, std::string_view data) {
  return write_op(path, [&](json& root, const std::vector<std::string>& parts) -> RegResult<bool> {
    json* key = walk(root, parts, false);
    if (!key) return std::unexpected(os_error(ENOENT));
    if (json* value = find_value(*key, name)) {
      // Setting the same text again causes no file write; a new text keeps the entry's place and
      // the case of its name.
      if ((*value)["data"].get_ref<const std::string&>() == data) return false;
      (*value)["data"] = std::string(data);
    } else {
      (*key)["values"].push_back(json{{"name", std::string(name)}, {"data", std::string(data)}});
    }
    return true;
  });
}

RegResult<void> delete_value(std::string_view path, std::string_view name) {
  return write_op(path, [&](json& root, const std::vector<std::string>& parts) -> RegResult<bool> {
    json* key = walk(root, parts, false);
    if (!key) return std::unexpected(os_error(ENOENT));
    auto& values = (*key)["values"];
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (equal_ascii_nocase((*it)["name"].get_ref<const std::string&>(), name)) {
        values.erase(it);
        return true;
      }
    }
    return std::unexpected(os_error(ENOENT));
  });
}

namespace {

// Erasing needs the array that holds the key, so the walk stops at the parent: "A\B\C" walks to
// A\B and removes C there, while "A" leaves no parent parts and is removed from the root.
RegResult<void> remove_key(std::string_view path, bool tree) {
  return write_op(path, [&](json& root, const std::vector<std::string>& parts) -> RegResult<bool> {
    if (parts.empty()) return std::unexpected(os_error(EINVAL));  // the root stays
    std::vector<std::string> parent_parts(parts.begin(), parts.end() - 1);
    json* parent = walk(root, parent_parts, false);
    if (!parent) return std::unexpected(os_error(ENOENT));
    auto& keys = (*parent)["keys"];
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (!equal_ascii_nocase((*it)["name"].get_ref<const std::string&>(), parts.back())) continue;
      if (!tree && !(*it)["keys"].empty()) return std::unexpected(os_error(ENOTEMPTY));
      keys.erase(it);
      return true;
    }
    return std::unexpected(os_error(ENOENT));
  });
}

}  // namespace

RegResult<void> delete_key(std::string_view path) { return remove_key(path, false); }

RegResult<void> delete_tree(std::string_view path) { return remove_key(path, true); }

RegResult<std::vector<std::string>> enum_values(std::string_view path) {
  return read_op<std::vector<std::string>>(path, [](json& key) -> RegResult<std::vector<std::string>> {
    std::vector<std::string> names;
    for (const auto& value : key["values"]) names.push_back(value["name"].get<std::string>());
    return names;
  });
}

RegResult<std::optional<std::string>> first_subkey(std::string_view path) {
  return read_op<std::optional<std::string>>(path, [](json& key) -> RegResult<std::optional<std::string>> {
    // An existing key without subkeys is a success with no name, unlike a missing key, for which
    // read_op returns ENOENT.
    if (key["keys"].empty()) return std::optional<std::string>{};
    return std::optional<std::string>(key["keys"].front()["name"].get<std::string>());
  });
}

}  // namespace quillmere::registry
