#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "foundation/sdk_file.h"
#include "foundation/sdk_paths.h"
#include "home/build/home_service.h"
#include "home/build/home_utils.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

class HomeCacheFileTest : public ::testing::Test {
 protected:
  HomeCacheFileTest() : oldDataDir_(VanyxSDKPaths::dataDirectory()) {
    VanyxSDKPaths::setDataDirectory((dir_.path() / "data").string());
  }
  ~HomeCacheFileTest() override { VanyxSDKPaths::setDataDirectory(oldDataDir_); }

  static std::filesystem::path documents(const std::string& relative) {
    return VanyxSDKFile::sharedInstance().vanyxsdk_getAtDocumentPath(relative);
  }

  // The file opened under the home file key and read back as a dictionary; null when any step fails.
  static Value readBack(const std::string& relative) {
    auto data = vanyxsdk_readFile(documents(relative));
    if (!data) return Value();
    auto plain = VanyxHomeUtils::openHomeFile(*data, relative);
    if (!plain) return Value();
    Value json = Value::parse(plain->begin(), plain->end(), nullptr, false);
    return json.is_discarded() ? Value() : json;
  }

  // Every regular file below the temporary folder, but for the SDK's own settings file.
  std::vector<std::string> allFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = entry.path().lexically_relative(dir_.path()).string();
      // The settings and the data folder's lock file are not the home cache's.
      const bool others = name == "data/settings.json" || name == "data/" + std::string(kVanyxDataDirectoryLockFile);
      if (entry.is_regular_file() && !others) files.push_back(name);
    }
    return files;
  }

  testbed::TempDir dir_{"vanyx-home-file"};
  std::string oldDataDir_;
  std::shared_ptr<VanyxHomeService> service = std::make_shared<VanyxHomeService>();
};

TEST_F(HomeCacheFileTest, WritesTheEncryptedDictionaryAndReplacesItOnTheNextWrite) {
  const Value value = {{"rooms", {1, 2, 3}}, {"name", "Flat"}};
  ASSERT_TRUE(service->updateCacheInFolder("homecache", "homecache/state", "home", value));
  EXPECT_TRUE(std::filesystem::is_directory(documents("homecache")));
  // Stored encrypted: the clear text does not appear in the file.
  auto raw = vanyxsdk_readFile(documents("homecache/state"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::string(raw->begin(), raw->end()).find("Flat"), std::string::npos);
  EXPECT_EQ(readBack("homecache/state"), (Value{{"home", value}}));

  ASSERT_TRUE(service->updateCacheInFolder("homecache", "homecache/state", "other", 5));
  EXPECT_EQ(readBack("homecache/state"), (Value{{"other", 5}}));
  EXPECT_EQ(allFiles(), std::vector<std::string>{"data/Documents/homecache/state"});  // no temporary left
}

TEST_F(HomeCacheFileTest, ACacheFileOpensOnlyUnchangedAndUnderItsOwnName) {
  ASSERT_TRUE(service->updateCacheInFolder("c", "c/a", "key", 1));
  const Bytes file = *vanyxsdk_readFile(documents("c/a"));
  EXPECT_TRUE(VanyxHomeUtils::openHomeFile(file, "c/a"));
  EXPECT_FALSE(VanyxHomeUtils::openHomeFile(file, "c/b"));  // moved to another name
  for (size_t at : {size_t{0}, size_t{4}, size_t{8}, file.size() / 2, file.size() - 1}) {
    Bytes changed = file;
    changed[at] ^= 0x01;
    EXPECT_FALSE(VanyxHomeUtils::openHomeFile(changed, "c/a")) << "byte " << at;
  }
}

TEST_F(HomeCacheFileTest, NullValueStoresAnEmptyDictionary) {
  ASSERT_TRUE(service->updateCacheInFolder("c", "c/empty", "key", Value()));
  EXPECT_EQ(readBack("c/empty"), Value::object());
}

TEST_F(HomeCacheFileTest, PathsLeavingTheDocumentsFolderAreRefused) {
  struct Case {
    const char* folder;
    const char* file;
  };
  const Case cases[] = {
      {"c", "../../escaped"},     {"c", "c/../../../escaped"}, {"../../out", "c/file"},
      {"c", "/tmp/vanyx-escaped"}, {"/tmp/vanyx-out", "c/f"},   {"c", ""},
      {"c", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(service->updateCacheInFolder(c.folder, c.file, "k", "v")) << c.folder << " " << c.file;
  }
  EXPECT_TRUE(allFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/vanyx-escaped"));
  // A "." component and a name merely containing dots stay inside.
  EXPECT_TRUE(service->updateCacheInFolder("./c", "c/..name", "k", "v"));
  EXPECT_EQ(readBack("c/..name"), (Value{{"k", "v"}}));
}

}  // namespace
}  // namespace vanyx
