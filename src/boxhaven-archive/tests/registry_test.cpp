#include "boxhaven-archive/registry.hpp"

#include <gtest/gtest.h>

#include "stand_in.hpp"

namespace boxhaven {
namespace {

using testing::StandInBackend;

TEST(LowercaseExtension, Table) {
  const struct {
    std::string_view path, ext;
  } cases[] = {
      {"C:\\books\\Vol.1.CBZ", "cbz"},
      {"/books/Vol.1.CBZ", "cbz"},
      {"book.tar.gz", "gz"},
      {"archive", ""},
      {".zip", ""},
      {"dir.d/archive", ""},
      {"a.", ""},
      {"ZİP.ZİP", "zİp"},
      {"bad.\xFF\xFE", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
}

BackendRegistry standard_registry() {
  std::vector<std::unique_ptr<ArchiveBackend>> engines;
  engines.push_back(std::make_unique<StandInBackend>(
      "unzip", std::vector<std::string_view>{"zip", "zipx", "jar", "cbz"}));
  engines.push_back(
      std::make_unique<StandInBackend>("sevenzip", std::vector<std::string_view>{"7z", "gz"}, true));
  engines.push_back(
      std::make_unique<StandInBackend>("unegg", std::vector<std::string_view>{"egg", "alz", "zip"}));
  return BackendRegistry(std::move(engines));
}

TEST(FindBackend, PicksByExtensionThenCatchAll) {
  const BackendRegistry registry = standard_registry();
  const struct {
    std::string_view path, engine;
  } cases[] = {
      {"/books/Vol.1.CBZ", "unzip"},  {"x.zip", "unzip"},     // earlier engine wins
      {"book.tar.gz", "sevenzip"},    {"archive", "sevenzip"},
      {".zip", "sevenzip"},           {"x.ZİP", "sevenzip"},
      {"a.ALZ", "unegg"},             {"x.rar", "sevenzip"},
      {"x.zi", "sevenzip"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_backend(registry, c.path).name(), c.engine) << c.path;
}

TEST(FindBackend, WithoutCatchAllFallsToNoneBackend) {
  std::vector<std::unique_ptr<ArchiveBackend>> engines;
  engines.push_back(std::make_unique<StandInBackend>("unzip", std::vector<std::string_view>{"zip"}));
  const BackendRegistry registry(std::move(engines));
  const ArchiveBackend& chosen = find_backend(registry, "x.rar");
  EXPECT_EQ(chosen.name(), "none");
  EXPECT_EQ(&chosen, &registry.none());
  const auto listed = chosen.list("x.rar", std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), ArchiveError("unsupported", "이 형식을 처리할 압축 엔진이 없습니다."));
  EXPECT_EQ(find_backend(BackendRegistry{}, "x.zip").name(), "none");
}

}  // namespace
}  // namespace boxhaven
