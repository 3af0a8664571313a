// The demo world's settings file, which the demo script waits for and then sources: it appears under its
// name only whole, by a rename of a file written under another name, also when it is written again.
#include "testbed/demo/demo_world.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/sdk_fixture.h"

namespace vanyx::testbed {
namespace {

// The inotify events of one folder, by file name.
struct FolderEvents {
  explicit FolderEvents(const std::filesystem::path& folder) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd >= 0) inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~FolderEvents() {
    if (fd >= 0) close(fd);
  }
  // The masks of the events so far that name `name`, in order.
  std::vector<uint32_t> of(const std::string& name) {
    std::vector<uint32_t> masks;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name == event->name) masks.push_back(event->mask);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return masks;
  }
  int fd;
};

TEST(DemoWorldSettingsTest, TheSettingsFileAppearsOnlyWholeUnderItsName) {
  TempDir dir("demo-world-settings");
  DemoWorld world(dir.path());
  FolderEvents events(dir.path());
  ASSERT_GE(events.fd, 0);
  const auto file = dir.path() / "demo.env";
  world.writeSettings(file);
  world.writeSettings(file);  // over the first one, as a reader may be waiting for it again
  EXPECT_EQ(events.of("demo.env"), (std::vector<uint32_t>{IN_MOVED_TO, IN_MOVED_TO}))
      << "demo.env was opened, created or written under its own name";
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  for (const auto& [name, value] : world.settings()) {
    EXPECT_NE(text.str().find(name + "='" + value + "'\n"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace vanyx::testbed
