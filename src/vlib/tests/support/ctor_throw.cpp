// A library whose static initialiser throws: nothing catches it inside the
// loader, so the runtime terminates the process.

#include <stdexcept>

namespace {

struct Throws {
  Throws() { throw std::runtime_error("ctor_throw: broken at load"); }
};

const Throws g_throws;

}  // namespace

extern "C" int ctor_throw_never_reached() { return 7; }
