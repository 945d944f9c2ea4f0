#pragma once

// The desktop's opener (xdg-open) for a web address or a folder, started by
// us without a shell. The toolkit's own call counts as success as soon as the
// opener has started, so a browser or file manager that cannot start would
// never be noticed: here a worker waits for the opener's exit.

#include <expected>
#include <functional>
#include <string>

namespace quillmere {

struct OpenerFailure {
  int code = -1;     // the opener's exit status; -1 when it could not be started or did not exit
  std::string text;  // what went wrong, for the log
};

// Starts the opener on the target. When it cannot be started the reason comes
// back at once; otherwise a worker waits for it and calls `failed` (on that
// worker) when it did not end with status 0.
std::expected<void, OpenerFailure> start_desktop_opener(const std::string& target,
                                                        std::function<void(const OpenerFailure&)> failed);

}  // namespace quillmere
