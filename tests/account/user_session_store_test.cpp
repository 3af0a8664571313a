#include "account/user_session_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/sdk_paths.h"
#include "tests/foundation/support/scratch_dir.h"
#include "tests/foundation/support/second_process.h"

namespace vanyx {
namespace {

constexpr std::string_view kKey = "store key";
constexpr std::string_view kInstallation = "0123456789abcdef0123456789abcdef";

VanyxSmartUserRecord alice() {
  VanyxSmartUserRecord record;
  record.uid = "alice-uid";
  record.sid = "session-1";
  record.ecode = "ecode";
  record.partnerIdentity = "p1000000";
  record.email = "alice@example.org";
  record.domain = {{"regionCode", "EU"}, {"mobileApiUrl", "https://api.example"}};
  return record;
}

TEST(UserSessionStoreTest, SealedRecordOpensUnderTheSameKeyAndInstallationOnly) {
  Bytes file = VanyxUserSessionStore::seal(alice(), kKey, kInstallation);
  auto opened = VanyxUserSessionStore::open(file, kKey, kInstallation);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, alice());
  EXPECT_EQ(opened->regionCode(), "EU");
  // The secret parts never appear in the clear.
  std::string text(file.begin(), file.end());
  EXPECT_EQ(text.find("session-1"), std::string::npos);
  EXPECT_EQ(text.find("ecode"), std::string::npos);

  VanyxError error;
  EXPECT_FALSE(VanyxUserSessionStore::open(file, "other key", kInstallation, &error).has_value());
  EXPECT_FALSE(error.message.empty());
  EXPECT_FALSE(VanyxUserSessionStore::open(file, kKey, "another installation").has_value());
  // Two seals of the same record differ (fresh IV).
  EXPECT_NE(VanyxUserSessionStore::seal(alice(), kKey, kInstallation), file);
}

TEST(UserSessionStoreTest, EveryChangedOrMissingByteIsRefused) {
  const Bytes file = VanyxUserSessionStore::seal(alice(), kKey, kInstallation);
  for (size_t at = 0; at < file.size(); ++at) {
    Bytes changed = file;
    changed[at] ^= 0x01;
    EXPECT_FALSE(VanyxUserSessionStore::open(changed, kKey, kInstallation).has_value()) << "byte " << at;
  }
  for (size_t length = 0; length < file.size(); ++length) {
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(VanyxUserSessionStore::open(cut, kKey, kInstallation).has_value()) << "length " << length;
  }
  Bytes longer = file;
  longer.push_back(0);
  EXPECT_FALSE(VanyxUserSessionStore::open(longer, kKey, kInstallation).has_value());
  // A uid length beyond the file.
  Bytes oversized = file;
  oversized[5] = 0xFF;
  oversized[6] = 0xFF;
  EXPECT_FALSE(VanyxUserSessionStore::open(oversized, kKey, kInstallation).has_value());
}

TEST(UserRecordTest, UnusableRecordsAreRefused) {
  struct Case {
    const char* name;
    Value json;
  } cases[] = {
      {"not a dictionary", Value::array()},
      {"no uid", {{"sid", "s"}}},
      {"uid not text", {{"uid", 12}, {"sid", "s"}}},
      {"uid with a path", {{"uid", "../x"}, {"sid", "s"}}},
      {"uid with a wildcard", {{"uid", "a+b"}, {"sid", "s"}}},
      {"uid with a blank", {{"uid", "a b"}, {"sid", "s"}}},
      {"no sid", {{"uid", "u"}}},
      {"partner identity with a slash", {{"uid", "u"}, {"sid", "s"}, {"partnerIdentity", "a/b"}}},
      {"domain entry not text", {{"uid", "u"}, {"sid", "s"}, {"domain", {{"mobileApiUrl", 1}}}}},
  };
  for (const auto& c : cases) {
    VanyxError error;
    EXPECT_FALSE(VanyxSmartUserRecord::fromJson(c.json, &error).has_value()) << c.name;
    EXPECT_FALSE(error.message.empty()) << c.name;
  }
  auto minimal = VanyxSmartUserRecord::fromJson({{"uid", "u"}, {"sid", "s"}});
  ASSERT_TRUE(minimal.has_value());
  EXPECT_TRUE(minimal->domain.is_object());
  EXPECT_EQ(minimal->regionCode(), "");
}

// A process refused the data directory leaves the stored session of the one that holds it where it is. The
// holder here is a second hold of the folder's lock file, taken by this test as another process takes it
// (a lock of the open file: the SDK's own open of the file is refused as another process's would be).
TEST(UserSessionStoreTest, AProcessRefusedTheDataDirectoryCannotClearTheHoldersSession) {
  foundation_test::ScratchDir folder;
  const auto session = folder.path() / "account" / "user_session";
  std::filesystem::create_directories(session.parent_path());
  std::ofstream(session) << "the holder's session";
  const int holder = ::open((folder.path() / kVanyxDataDirectoryLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);

  VanyxSDKPaths::setDataDirectory(folder.path());
  ASSERT_EQ(VanyxUserSessionStore::filePath(), session);
  VanyxUserSessionStore::clear();
  EXPECT_EQ(foundation_test::outputOf(session), "the holder's session");

  ::close(holder);
  VanyxSDKPaths::setDataDirectory(folder.path());  // asked again: the folder is free now
  VanyxUserSessionStore::clear();
  EXPECT_FALSE(std::filesystem::exists(session)) << "the holder clears its own session";
  VanyxSDKPaths::setDataDirectory({});
}

}  // namespace
}  // namespace vanyx
