// The session's end and closing actions: one removed by an action that ran before it in the same run does
// not start.
#include "sdk/session_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vanyx {
namespace {

TEST(SessionEndTest, AnActionRemovedByAnEarlierOneDoesNotStart) {
  struct Table {
    const char* name;
    VanyxSessionEndToken (*add)(std::function<void()>);
    void (*remove)(VanyxSessionEndToken);
    void (*run)();
  };
  const Table tables[] = {
      {"end", vanyxsdk_addSessionEndAction, vanyxsdk_removeSessionEndAction, vanyxsdk_endSession},
      {"closing", vanyxsdk_addSessionClosingAction, vanyxsdk_removeSessionClosingAction,
       [] { vanyxsdk_closeSession(nullptr); }},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> ran;
    VanyxSessionEndToken second = 0;
    const VanyxSessionEndToken first = t.add([&] {
      ran.push_back("1");
      t.remove(second);
    });
    second = t.add([&] { ran.push_back("2"); });
    t.run();
    EXPECT_EQ(ran, std::vector<std::string>{"1"});
    t.remove(first);
  }
}

}  // namespace
}  // namespace vanyx
